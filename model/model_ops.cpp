// Model records: creation, the string pool, node and animation tables, freeing.
#include "model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

// Allocates, indexes and frees model records, sending every allocation through zero-filling calloc
// wrappers that call an optional failure handler. CreateModel sets defaults and interns the
// command string into a per-model pool, where equal texts share one pointer. The node tree under
// m_RootNode is flattened by BuildNodeTables, which has to run before BuildDeformingTable,
// AllocNodeMatrices and BuildAnimTables because they size their arrays from m_nNodes or
// m_nDeformNodes. A hash set over the pool is built lazily and is dropped when memory runs out,
// leaving a linear search. FreeModel releases the anims, the node tree, the pool, the index and
// the tables.
const char g_EmptyString[] = "";

// Variable-length entry: the block is sized from offsetof(CPooledString, m_Text) plus the text, so
// m_Text runs past its declared size. Entries form a singly linked list with the newest at the
// head.
struct CPooledString {
    CPooledString* m_pNext;
    char m_Text[1]; // the text and its terminator follow
};

// The pool's texts (entries never move). Without it every new string would
// be compared with all before it: quadratic on a file with many strings.
struct CStringIndex {
    // Each view points into a pool entry, and entries live until FreeModel, so the views stay
    // valid as long as the index does.
    std::unordered_set<std::string_view> texts;
};

namespace {
ModelAllocFailHandler g_AllocFail = nullptr;
ModelAssertHandler g_AssertFail = nullptr;
} // namespace

void SetModelAllocFailHandler(ModelAllocFailHandler handler) {
    g_AllocFail = handler;
}

void* ModelAlloc(size_t size) {
    // A zero size becomes one byte, so a successful call never returns null, and calloc zeroes
    // every field that callers do not set.
    void* p = calloc(1, size ? size : 1);
    if (!p && g_AllocFail) g_AllocFail();
    return p;
}

void* ModelAllocArray(size_t count, size_t size) {
    // Rejects products that would wrap: with size 4, a count of SIZE_MAX/4 + 1 fails here. A size
    // of 0 skips the check and gets a one-byte block.
    if (size && count > SIZE_MAX / size) {
        if (g_AllocFail) g_AllocFail();
        return nullptr;
    }
    return ModelAlloc(count * size);
}

void ModelFree(void* p) {
    free(p);
}

void SetModelAssertHandler(ModelAssertHandler handler) {
    g_AssertFail = handler;
}

bool ModelCheck(bool cond, const char* expr, const char* module, int line) {
    // The handler runs only when the condition fails; returning cond lets callers test the result
    // directly.
    if (!cond && g_AssertFail) g_AssertFail(expr, module, line);
    return cond;
}

CModel* CreateModel() {
    auto* model = static_cast<CModel*>(ModelAlloc(sizeof(CModel)));
    if (!model) return nullptr;
    // The box starts inverted, with the minimum at 200 and the maximum at -200 on every axis.
    for (int i = 0; i < 3; i++) {
        model->m_Box.m_vMin[i] = 200.0f;
        model->m_Box.m_vMax[i] = -200.0f;
    }
    model->m_RootNode.m_pName = g_EmptyString;
    model->m_LODStartDist = 200.0f;
    model->m_LODIncrement = 7.0f;
    model->m_LODMaxDist = 200000.0f;
    model->m_MipMapDistAdd = 0.0f;
    model->m_DrawIndexedDist = 500.0f;
    // The first intern on a model also builds its empty string index.
    model->m_CommandString = InternString(model, "");
    return model;
}

// Children's contents are freed before the array that holds them, and the fields are reset so a
// second call does nothing. Names are not freed here because they point into the pool or at
// g_EmptyString.
void FreeNodeContents(CModelNode* node) {
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        FreeNodeContents(&node->m_pChildren[i]);
    ModelFree(node->m_pChildren);
    ModelFree(node->m_pVertexList);
    node->m_pChildren = nullptr;
    node->m_nChildren = 0;
    node->m_pVertexList = nullptr;
    node->m_nVertexList = 0;
}

void FreeAnimNodeContents(CAnimNode* animNode) {
    if (animNode->m_pChildren) {
        for (uint32_t i = 0; i < animNode->m_nChildren; i++)
            FreeAnimNodeContents(&animNode->m_pChildren[i]);
    }
    ModelFree(animNode->m_pChildren);
    ModelFree(animNode->m_pKeyFrames);
    ModelFree(animNode->m_pVertData);
    ModelFree(animNode->m_TempVertices);
    animNode->m_pChildren = nullptr;
    animNode->m_nChildren = 0;
    animNode->m_pKeyFrames = nullptr;
    animNode->m_pVertData = nullptr;
    animNode->m_TempVertices = nullptr;
}

// Frees only what the anim owns, not the struct itself, which lives inside m_pAnims.
void FreeAnim(CModelAnim* anim) {
    if (!anim) return;
    ModelFree(anim->m_pKeyFrames);
    anim->m_pKeyFrames = nullptr;
    ModelFree(anim->m_pDeformNodes);
    anim->m_pDeformNodes = nullptr;
    ModelFree(anim->m_pAllNodes);
    anim->m_pAllNodes = nullptr;
    FreeAnimNodeContents(&anim->m_RootNode);
}

void FreeModel(CModel* model) {
    if (!model) return;
    for (uint32_t i = 0; i < model->m_nAnims; i++)
        FreeAnim(&model->m_pAnims[i]);
    ModelFree(model->m_pAnims);
    FreeNodeContents(&model->m_RootNode);
    for (CPooledString* s = model->m_pStringPool; s;) {
        // The next link is read before the entry is freed.
        CPooledString* next = s->m_pNext;
        ModelFree(s);
        s = next;
    }
    delete model->m_pStringIndex;
    ModelFree(model->m_pNodes);
    ModelFree(model->m_pDeformNodes);
    ModelFree(model->m_pVerts);
    ModelFree(model->m_pTris);
    ModelFree(model->m_pTriUVs);
    ModelFree(model->m_pProjUVs);
    ModelFree(model->m_pLODTable);
    ModelFree(model->m_pNodeMatrices);
    ModelFree(model->m_pStripWords);
    ModelFree(model->m_pStripShorts);
    ModelFree(model->m_pStripTris);
    ModelFree(model);
}

namespace {

// The index over the pool, built when first needed; null when memory for it
// runs out (interning then falls back to walking the pool).
CStringIndex* StringIndex(CModel* model) {
    if (model->m_pStringIndex) return model->m_pStringIndex;
    try {
        auto* index = new CStringIndex;
        // The index is stored before it is filled, so the catch block can delete a partly built
        // set.
        model->m_pStringIndex = index;
        for (CPooledString* s = model->m_pStringPool; s; s = s->m_pNext)
            index->texts.insert(s->m_Text);
    } catch (const std::bad_alloc&) {
        delete model->m_pStringIndex;
        model->m_pStringIndex = nullptr;
    }
    return model->m_pStringIndex;
}

} // namespace

const char* InternString(CModel* model, const char* text) {
    CStringIndex* index = StringIndex(model);
    if (index) {
        auto found = index->texts.find(text);
        // Returns the existing entry's text, so equal strings always give the same pointer.
        if (found != index->texts.end()) return found->data();
    } else {
        for (CPooledString* s = model->m_pStringPool; s; s = s->m_pNext)
            if (strcmp(s->m_Text, text) == 0) return s->m_Text;
    }
    size_t len = strlen(text);
    auto* entry =
        static_cast<CPooledString*>(ModelAlloc(offsetof(CPooledString, m_Text) + len + 1));
    // On failure the pool is unchanged and the caller gets null.
    if (!entry) return nullptr;
    memcpy(entry->m_Text, text, len + 1);
    entry->m_pNext = model->m_pStringPool;
    model->m_pStringPool = entry;
    if (index) {
        try {
            index->texts.insert(entry->m_Text);
        } catch (const std::bad_alloc&) {
            // The next InternString call tries to rebuild the index from the whole pool.
            delete index; // the pool is complete without it
            model->m_pStringIndex = nullptr;
        }
    }
    return entry->m_Text;
}

// Names start as the shared empty string rather than null, and all other fields are zeroed; a
// count of 0 still returns a one-byte block.
CModelNode* NewNodes(uint32_t count) {
    auto* nodes = static_cast<CModelNode*>(ModelAllocArray(count, sizeof(CModelNode)));
    if (!nodes) return nullptr;
    for (uint32_t i = 0; i < count; i++)
        nodes[i].m_pName = g_EmptyString;
    return nodes;
}

CModelAnim* NewAnims(uint32_t count) {
    auto* anims = static_cast<CModelAnim*>(ModelAllocArray(count, sizeof(CModelAnim)));
    if (!anims) return nullptr;
    for (uint32_t i = 0; i < count; i++)
        anims[i].m_pName = g_EmptyString;
    return anims;
}

CAnimKeyFrame* NewKeyFrames(uint32_t count) {
    auto* keys = static_cast<CAnimKeyFrame*>(ModelAllocArray(count, sizeof(CAnimKeyFrame)));
    if (!keys) return nullptr;
    for (uint32_t i = 0; i < count; i++)
        keys[i].m_pString = g_EmptyString;
    return keys;
}

namespace {

// Counts the node and all of its descendants: a root with two leaf children gives 3.
uint32_t CountNodes(const CModelNode* node) {
    uint32_t n = 1;
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        n += CountNodes(&node->m_pChildren[i]);
    return n;
}

void FillNodeTable(CModel* model, CModelNode* node, uint32_t* next) {
    // Preorder numbering: for a root with child A (which has child A1) and child B, the indices
    // are root 0, A 1, A1 2, B 3. Each index is narrowed to int16_t.
    node->m_iIndex = static_cast<int16_t>(*next);
    model->m_pNodes[(*next)++] = node;
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        FillNodeTable(model, &node->m_pChildren[i], next);
}

void FillAnimTables(CModel* model, CModelAnim* anim, CAnimNode* an, uint32_t* nDeform,
                    uint32_t* nAll) {
    // nAll counts every node but writes only below m_nNodes, and deforming nodes are capped at
    // m_nDeformNodes in the same way.
    if (anim->m_pAllNodes && *nAll < model->m_nNodes) anim->m_pAllNodes[*nAll] = an;
    (*nAll)++;
    if (an->m_pNode && (an->m_pNode->m_Flags & kNodeDeforming) && *nDeform < model->m_nDeformNodes)
        anim->m_pDeformNodes[(*nDeform)++] = an;
    for (uint32_t i = 0; i < an->m_nChildren; i++) {
        // Parent links are set during the walk, before each child is visited.
        an->m_pChildren[i].m_pParent = an;
        FillAnimTables(model, anim, &an->m_pChildren[i], nDeform, nAll);
    }
}

} // namespace

int BuildNodeTables(CModel* model) {
    uint32_t count = CountNodes(&model->m_RootNode);
    // The old table is freed and the count is zeroed first, so a failed allocation leaves an empty
    // table.
    ModelFree(model->m_pNodes);
    model->m_nNodes = 0;
    model->m_pNodes = static_cast<CModelNode**>(ModelAllocArray(count, sizeof(CModelNode*)));
    if (!model->m_pNodes) return 0;
    uint32_t next = 0;
    FillNodeTable(model, &model->m_RootNode, &next);
    model->m_nNodes = next;
    return 1;
}

int BuildDeformingTable(CModel* model) {
    ModelFree(model->m_pDeformNodes);
    model->m_nDeformNodes = 0;
    // This needs m_pNodes from BuildNodeTables. It reserves a slot for every node, but fills only
    // the deforming ones, in table order.
    model->m_pDeformNodes =
        static_cast<CModelNode**>(ModelAllocArray(model->m_nNodes, sizeof(CModelNode*)));
    if (!model->m_pDeformNodes) return 0;
    for (uint32_t i = 0; i < model->m_nNodes; i++)
        if (model->m_pNodes[i]->m_Flags & kNodeDeforming)
            model->m_pDeformNodes[model->m_nDeformNodes++] = model->m_pNodes[i];
    return 1;
}

int AllocNodeMatrices(CModel* model) {
    ModelFree(model->m_pNodeMatrices);
    model->m_nMatrices = 0;
    model->m_pNodeMatrices =
        static_cast<Matrix4*>(ModelAllocArray(model->m_nNodes, sizeof(Matrix4)));
    if (!model->m_pNodeMatrices) return 0;
    // One zero-filled matrix for each entry in the node table.
    model->m_nMatrices = model->m_nNodes;
    return 1;
}

int BuildAnimTables(CModel* model, CModelAnim* anim) {
    ModelFree(anim->m_pDeformNodes);
    anim->m_pDeformNodes =
        static_cast<CAnimNode**>(ModelAllocArray(model->m_nDeformNodes, sizeof(CAnimNode*)));
    if (!anim->m_pDeformNodes) return 0;
    ModelFree(anim->m_pAllNodes);
    anim->m_pAllNodes =
        static_cast<CAnimNode**>(ModelAllocArray(model->m_nNodes, sizeof(CAnimNode*)));
    if (!anim->m_pAllNodes) return 0;
    // The root has no parent; FillAnimTables links every other node to its parent.
    anim->m_RootNode.m_pParent = nullptr;
    uint32_t nDeform = 0, nAll = 0;
    FillAnimTables(model, anim, &anim->m_RootNode, &nDeform, &nAll);
    return 1;
}
