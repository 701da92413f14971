// Editing a model as a whole: pruning empty nodes, adding, copying, finding,
// shortening and thinning animations, moving texture coordinates between
// models, dropping the extra vertices.
#include "model.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

void* CopyOf(const void* src, size_t bytes) {
    // Allocates zero-filled memory and copies src into it when both src and a size are given, so a
    // null src yields a zeroed buffer; the result is null only when allocation fails.
    void* p = ModelAlloc(bytes);
    if (p && src && bytes) memcpy(p, src, bytes);
    return p;
}

// Builds the anim-node tree of a new animation, mirroring the node tree.
bool NewAnimNode(CModelAnim* anim, CAnimNode* an, CModelNode* node, uint32_t nKeys) {
    // On a false return, whatever was already allocated stays hung in the tree so the caller's
    // FreeAnim can release it.
    an->m_pNode = node;
    an->m_pAnim = anim;
    an->m_pKeyFrames = static_cast<CNodeKeyFrame*>(ModelAllocArray(nKeys, sizeof(CNodeKeyFrame)));
    if (!an->m_pKeyFrames) return false;
    // A deforming node gets keyframes x list length x 3 zeroed bytes and as many floats: 10
    // keyframes over 50 listed vertices give 1500 of each. Its scale stays zero, while other nodes
    // get a unit scale.
    if (node->m_Flags & kNodeDeforming) {
        size_t values = static_cast<size_t>(nKeys) * node->m_nVertexList * 3;
        an->m_pVertData = static_cast<uint8_t*>(ModelAlloc(values));
        an->m_TempVertices = static_cast<float*>(ModelAllocArray(values, sizeof(float)));
        if (!an->m_pVertData || !an->m_TempVertices) return false;
    } else {
        for (int i = 0; i < 3; i++)
            an->m_vScale[i] = 1.0f;
    }
    if (node->m_nChildren == 0) return true;
    an->m_pChildren =
        static_cast<CAnimNode*>(ModelAllocArray(node->m_nChildren, sizeof(CAnimNode)));
    if (!an->m_pChildren) return false;
    // The count is set only after the array exists, and child i animates node child i, so the tree
    // mirrors the node tree index for index.
    an->m_nChildren = node->m_nChildren;
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        if (!NewAnimNode(anim, &an->m_pChildren[i], &node->m_pChildren[i], nKeys)) return false;
    return true;
}

// Copies pSrcNode into dst, which animates pDestModelNode. The buffers are
// sized by the destination's node, so the copy can always be written out.
bool CopyAnimNode(CModelAnim* dstAnim, CAnimNode* dst, CModelNode* pDestModelNode,
                  const CAnimNode* pSrcNode, uint32_t nKeys) {
    // The source tree must have the destination's shape: equal child counts are checked (and
    // reported) at each level, and enough child records must be present to recurse into.
    if (!pSrcNode->m_pNode) return false;
    if (!MODEL_CHECK(pDestModelNode->m_nChildren == pSrcNode->m_pNode->m_nChildren, "model_ops"))
        return false;
    if (pSrcNode->m_nChildren < pDestModelNode->m_nChildren) return false;

    dst->m_pNode = pDestModelNode;
    dst->m_pAnim = dstAnim;
    for (int i = 0; i < 3; i++) {
        dst->m_vScale[i] = pSrcNode->m_vScale[i];
        dst->m_vTranslation[i] = pSrcNode->m_vTranslation[i];
    }
    dst->m_pKeyFrames = static_cast<CNodeKeyFrame*>(
        CopyOf(pSrcNode->m_pKeyFrames, static_cast<size_t>(nKeys) * sizeof(CNodeKeyFrame)));
    if (!dst->m_pKeyFrames) return false;

    // The two nodes' vertex lists may differ in length, so only the shorter flat prefix is copied
    // and any rest of the destination stays zero: with 2 keyframes, 4 destination vertices (24
    // values) and 3 source vertices (18), the first 18 are copied.
    size_t dstValues = static_cast<size_t>(nKeys) * pDestModelNode->m_nVertexList * 3;
    size_t srcValues = static_cast<size_t>(nKeys) * pSrcNode->m_pNode->m_nVertexList * 3;
    size_t common = dstValues < srcValues ? dstValues : srcValues;
    if (pSrcNode->m_pVertData) {
        dst->m_pVertData = static_cast<uint8_t*>(ModelAlloc(dstValues));
        if (!dst->m_pVertData) return false;
        memcpy(dst->m_pVertData, pSrcNode->m_pVertData, common);
    }
    // Unquantized positions exist only during an import; they travel with the copy.
    if (pSrcNode->m_TempVertices) {
        dst->m_TempVertices = static_cast<float*>(ModelAllocArray(dstValues, sizeof(float)));
        if (!dst->m_TempVertices) return false;
        memcpy(dst->m_TempVertices, pSrcNode->m_TempVertices, common * sizeof(float));
    }

    if (pDestModelNode->m_nChildren == 0) return true;
    dst->m_pChildren =
        static_cast<CAnimNode*>(ModelAllocArray(pDestModelNode->m_nChildren, sizeof(CAnimNode)));
    if (!dst->m_pChildren) return false;
    dst->m_nChildren = pDestModelNode->m_nChildren;
    for (uint32_t i = 0; i < pDestModelNode->m_nChildren; i++)
        if (!CopyAnimNode(dstAnim, &dst->m_pChildren[i], &pDestModelNode->m_pChildren[i],
                          &pSrcNode->m_pChildren[i], nKeys))
            return false;
    return true;
}

// Walks an anim-node tree, calling fn on every node.
template <class Fn> void ForEachAnimNode(CAnimNode* an, Fn fn) {
    // Pre-order: a parent is visited before its children.
    fn(an);
    if (!an->m_pChildren) return;
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        ForEachAnimNode(&an->m_pChildren[i], fn);
}

// Removes keyframe i from a per-keyframe array of `stride` bytes per keyframe.
void RemoveSlice(void* array, uint32_t count, uint32_t i, size_t stride) {
    // Shifts every later slice down by one. With count 5, i 1 and stride 28, it moves 84 bytes
    // from offset 56 to offset 28; the last slot keeps stale bytes until the caller lowers the
    // count. i must be below count, and a null array or zero stride is a no-op.
    if (!array || stride == 0) return;
    uint8_t* base = static_cast<uint8_t*>(array);
    memmove(base + i * stride, base + (i + 1) * stride, (count - 1 - i) * stride);
}

// Positions of every vertex in model space at keyframe 0 of anim, x y z each.
float* ModelSpaceVerts(CModel* model, CModelAnim* anim) {
    // Evaluating keyframe 0 overwrites the model's node matrices. A vertex whose node has no
    // matrix is transformed by identity. The caller frees the result with ModelFree.
    auto* out = static_cast<float*>(
        ModelAllocArray(static_cast<size_t>(model->m_nVerts) * 3, sizeof(float)));
    if (!out) return nullptr;
    EvalNodeMatrices(model, anim, anim, 0, 0, 0.0f);
    const Matrix4 identity = IdentityMatrix();
    for (uint32_t v = 0; v < model->m_nVerts; v++) {
        const CModelVert& vert = model->m_pVerts[v];
        const float* m = vert.m_iNode < model->m_nMatrices && model->m_pNodeMatrices
                             ? model->m_pNodeMatrices[vert.m_iNode].m
                             : identity.m;
        float p[4];
        for (int r = 0; r < 4; r++)
            p[r] = m[r * 4] * vert.m_vPos[0] + m[r * 4 + 1] * vert.m_vPos[1] +
                   m[r * 4 + 2] * vert.m_vPos[2] + m[r * 4 + 3];
        // A homogeneous w of exactly 0 is treated as 1, so the divide cannot produce infinities.
        float w = p[3] != 0.0f ? p[3] : 1.0f;
        for (int c = 0; c < 3; c++)
            out[v * 3 + c] = p[c] / w;
    }
    return out;
}

bool Near(const float* a, const float* b) {
    // Per-axis tolerance of 0.001; the negated comparison makes a NaN count as not near.
    for (int c = 0; c < 3; c++)
        if (!(std::fabs(a[c] - b[c]) <= 0.001f)) return false;
    return true;
}

bool CornersInRange(const CModel* model, const CModelTri& tri) {
    // Rejects triangles whose corners would index past the position arrays.
    for (int c = 0; c < 3; c++)
        if (tri.m_Corners[c] >= model->m_nVerts) return false;
    return true;
}

} // namespace

// Depth first: each child reports whether it may go, and one that may has its contents freed and
// is dropped. Survivors are compacted in their original order.
int PruneNodes(CModelNode* node) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < node->m_nChildren; i++) {
        CModelNode* child = &node->m_pChildren[i];
        if (PruneNodes(child)) {
            FreeNodeContents(child);
            continue;
        }
        // The struct copy hands the child's owned pointers to the new slot; the old slot lies past
        // the new count and is not freed.
        if (kept != i) node->m_pChildren[kept] = *child;
        kept++;
    }
    node->m_nChildren = kept;
    // An empty child list is always freed and set to null, so a zero count never pairs with a
    // dangling array.
    if (kept == 0) {
        ModelFree(node->m_pChildren);
        node->m_pChildren = nullptr;
    }
    // Only a childless node whose flags are exactly kNodeEmpty qualifies; an empty node that also
    // carries another flag stays.
    return node->m_nChildren == 0 && node->m_Flags == kNodeEmpty;
}

CModelAnim* AppendAnim(CModel* model, uint32_t nKeyFrames, const char* name) {
    // A fresh array of n + 1 animations is built, with the old ones copied through CopyAnim,
    // rather than growing the old array in place.
    uint32_t n = model->m_nAnims;
    CModelAnim* anims = NewAnims(n + 1);
    if (!anims) return nullptr;
    // The existing animations are copied first; on failure the model is left as it was.
    uint32_t copied = 0;
    for (; copied < n; copied++)
        if (!CopyAnim(model, &anims[copied], &model->m_pAnims[copied])) break;

    CModelAnim* anim = &anims[n];
    bool ok = copied == n;
    if (ok) {
        anim->m_pName = InternString(model, name ? name : "");
        anim->m_pKeyFrames = NewKeyFrames(nKeyFrames);
        ok = anim->m_pName && anim->m_pKeyFrames;
    }
    if (ok) {
        anim->m_nKeyFrames = nKeyFrames;
        for (uint32_t i = 0; i < nKeyFrames; i++)
            anim->m_pKeyFrames[i].m_Time = i * 100;
        // Four keyframes get times 0, 100, 200 and 300 and a length of 300; zero keyframes give a
        // length of 0.
        anim->m_Length = nKeyFrames ? (nKeyFrames - 1) * 100 : 0;
        ok = NewAnimNode(anim, &anim->m_RootNode, &model->m_RootNode, nKeyFrames);
    }
    if (!ok) {
        // Every slot of the new array is freed, partly built ones included, and the model's own
        // animations are left untouched.
        for (uint32_t i = 0; i <= n; i++)
            FreeAnim(&anims[i]);
        ModelFree(anims);
        return nullptr;
    }
    // The old animations are freed only once the new array is complete, so no failure can leave
    // the model half-replaced.
    for (uint32_t i = 0; i < n; i++)
        FreeAnim(&model->m_pAnims[i]);
    ModelFree(model->m_pAnims);
    model->m_pAnims = anims;
    model->m_nAnims = n + 1;
    return anim;
}

int CopyAnim(CModel* model, CModelAnim* dst, CModelAnim* src) {
    // Copying onto itself is a no-op. Otherwise dst's old contents are freed first and its
    // keyframe count is zeroed before any failure return, so a half-built dst reports no
    // keyframes.
    if (!model || !dst || !src) return 0;
    if (dst == src) return 1;
    FreeAnim(dst);
    dst->m_nKeyFrames = 0;
    // Names are interned into this model's pool, so src may belong to another model.
    dst->m_pName = InternString(model, src->m_pName ? src->m_pName : "");
    if (!dst->m_pName) return 0;
    dst->m_Length = src->m_Length;
    dst->m_Box = src->m_Box;
    dst->m_Radius = src->m_Radius;
    for (int i = 0; i < 3; i++)
        dst->m_vDims[i] = src->m_vDims[i];

    uint32_t nKeys = src->m_nKeyFrames;
    dst->m_pKeyFrames = NewKeyFrames(nKeys);
    if (!dst->m_pKeyFrames) return 0;
    dst->m_nKeyFrames = nKeys;
    for (uint32_t k = 0; k < nKeys; k++) {
        const CAnimKeyFrame& s = src->m_pKeyFrames[k];
        CAnimKeyFrame& d = dst->m_pKeyFrames[k];
        d.m_Time = s.m_Time;
        d.m_Box = s.m_Box;
        d.m_pString = InternString(model, s.m_pString ? s.m_pString : "");
        if (!d.m_pString) return 0;
    }
    // The anim-node tree is rebuilt against this model's own node tree, and BuildAnimTables then
    // restores the tables and parent links; its result is the return value.
    if (!CopyAnimNode(dst, &dst->m_RootNode, &model->m_RootNode, &src->m_RootNode, nKeys)) return 0;
    return BuildAnimTables(model, dst);
}

CModelAnim* FindAnim(CModel* model, const char* name) {
    if (!model || !name) return nullptr;
    for (uint32_t i = 0; i < model->m_nAnims; i++)
        if (strcasecmp(model->m_pAnims[i].m_pName, name) == 0) return &model->m_pAnims[i];
    return nullptr;
}

void RemoveKeyFrame(CModel* model, uint32_t animIndex, uint32_t keyFrame) {
    // The animation's length is left as it was; only the keyframe lists shrink.
    if (animIndex >= model->m_nAnims) return;
    CModelAnim* anim = &model->m_pAnims[animIndex];
    uint32_t count = anim->m_nKeyFrames;
    if (keyFrame >= count) return;
    RemoveSlice(anim->m_pKeyFrames, count, keyFrame, sizeof(CAnimKeyFrame));
    ForEachAnimNode(&anim->m_RootNode, [&](CAnimNode* an) {
        // The stride is computed per node; nodes without vertex data pass null arrays, which
        // RemoveSlice skips.
        size_t values = an->m_pNode ? static_cast<size_t>(an->m_pNode->m_nVertexList) * 3 : 0;
        RemoveSlice(an->m_pKeyFrames, count, keyFrame, sizeof(CNodeKeyFrame));
        RemoveSlice(an->m_pVertData, count, keyFrame, values);
        RemoveSlice(an->m_TempVertices, count, keyFrame, values * sizeof(float));
    });
    anim->m_nKeyFrames = count - 1;
}

void ThinKeyFrames(CModel* model, uint32_t animIndex, float seconds) {
    if (animIndex >= model->m_nAnims) return;
    // Seconds become milliseconds, clamped to plus or minus 1e12 so the int64_t cast stays
    // defined; non-finite input is ignored.
    float ms = seconds * 1000.0f;
    if (!std::isfinite(ms)) return;
    if (ms > 1e12f) ms = 1e12f;
    if (ms < -1e12f) ms = -1e12f;
    int64_t d = static_cast<int64_t>(ms);
    CModelAnim* anim = &model->m_pAnims[animIndex];
    if (d == 0 || anim->m_nKeyFrames == 0) return;
    // The first and last keyframes are always kept. A removal shifts the next keyframe into slot
    // i, so i advances only when a keyframe is kept. With times 0, 100, 200, 300, 400 and 0.15
    // seconds (d = 150), 100 and 300 go, leaving 0, 200, 400.
    int64_t lastKept = anim->m_pKeyFrames[0].m_Time;
    for (uint32_t i = 1; i + 1 < anim->m_nKeyFrames;) {
        int64_t t = anim->m_pKeyFrames[i].m_Time;
        if (t < lastKept + d) {
            RemoveKeyFrame(model, animIndex, i);
        } else {
            lastKept = t;
            i++;
        }
    }
}

int CopyTriUVs(CModel* dst, CModel* src) {
    // The triangle counts must match. Zero triangles succeed even without coordinate arrays, and
    // the copy is done in plain triangle order.
    if (!dst || !src || dst->m_nTris != src->m_nTris) return 0;
    if (dst->m_nTris == 0) return 1;
    if (!dst->m_pTriUVs || !src->m_pTriUVs) return 0;
    memcpy(dst->m_pTriUVs, src->m_pTriUVs, dst->m_nTris * sizeof(CTriUVs));
    return 1;
}

uint32_t TransferUVs(CModel* dst, CModel* src, CModelAnim* dstAnim, CModelAnim* srcAnim) {
    if (!dst || !src || !dstAnim || !srcAnim) return 0;
    if (dstAnim->m_nKeyFrames == 0 || srcAnim->m_nKeyFrames == 0) return 0;
    if (!dst->m_pTriUVs || !src->m_pTriUVs) return 0;
    // Both models are posed at keyframe 0 of their animations, which overwrites their node
    // matrices. For each destination triangle, source triangles are searched in order for one
    // whose corners lie within 0.001 per axis; triangles with no match keep their coordinates.
    float* dp = ModelSpaceVerts(dst, dstAnim);
    float* sp = ModelSpaceVerts(src, srcAnim);
    uint32_t matched = 0;
    if (dp && sp) {
        for (uint32_t d = 0; d < dst->m_nTris; d++) {
            const CModelTri& dt = dst->m_pTris[d];
            if (!CornersInRange(dst, dt)) continue;
            bool found = false;
            for (uint32_t s = 0; s < src->m_nTris && !found; s++) {
                const CModelTri& st = src->m_pTris[s];
                if (!CornersInRange(src, st)) continue;
                for (int j = 0; j < 3 && !found; j++) {
                    bool all = true;
                    for (int c = 0; c < 3 && all; c++)
                        all = Near(&sp[st.m_Corners[(j + c) % 3] * 3], &dp[dt.m_Corners[c] * 3]);
                    if (!all) continue;
                    for (int c = 0; c < 3; c++)
                        for (int k = 0; k < 2; k++)
                            dst->m_pTriUVs[d].m_uv[c][k] = src->m_pTriUVs[s].m_uv[(j + c) % 3][k];
                    found = true;
                }
            }
            if (found) matched++;
        }
    }
    // Both buffers are freed even when one allocation failed; the count is then 0.
    ModelFree(dp);
    ModelFree(sp);
    return matched;
}

void DropExtraVerts(CModel* model) {
    // The vertex list is only ever cut, never extended past what it holds.
    if (model->m_nBaseVerts < model->m_nVerts) model->m_nVerts = model->m_nBaseVerts;
    model->m_nBaseVerts = model->m_nVerts;
    model->m_nLODs = 0;
}
