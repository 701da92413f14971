// Model records: creation defaults, the string pool, the node and animation
// tables, freeing and the allocator's failure policy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
// Set only when AddressSanitizer is on and its leak interface header exists; the FreeModel test
// then runs a leak check, and otherwise it skips after freeing.
#define TALV_HAVE_LEAK_CHECK 1
#else
#define TALV_HAVE_LEAK_CHECK 0
#endif

namespace {

// root -> (a -> grandchild), b
CModel* MakeTree(uint8_t grandchildFlags, uint8_t secondFlags) {
    CModel* m = CreateModel();
    m->m_RootNode.m_pName = InternString(m, "root");
    m->m_RootNode.m_nChildren = 2;
    // Children come zeroed with the shared empty name; m_nChildren must match each array's length,
    // because MirrorAnimNodes walks exactly that many entries.
    m->m_RootNode.m_pChildren = NewNodes(2);
    CModelNode* a = &m->m_RootNode.m_pChildren[0];
    CModelNode* b = &m->m_RootNode.m_pChildren[1];
    a->m_pName = InternString(m, "a");
    b->m_pName = InternString(m, "b");
    b->m_Flags = secondFlags;
    a->m_nChildren = 1;
    a->m_pChildren = NewNodes(1);
    a->m_pChildren[0].m_pName = InternString(m, "grandchild");
    a->m_pChildren[0].m_Flags = grandchildFlags;
    // The builders run only after all four nodes exist, so the node, deforming and matrix tables
    // cover the whole tree.
    BuildNodeTables(m);
    BuildDeformingTable(m);
    AllocNodeMatrices(m);
    return m;
}

// An anim-node tree mirroring the model's nodes, as the importers build it.
void MirrorAnimNodes(CModel* m, CModelAnim* anim, CModelNode* node, CAnimNode* an) {
    // anim->m_nKeyFrames must be set before the call: each anim node gets one CNodeKeyFrame per
    // keyframe, and a deforming node also gets three bytes per keyframe, so two keyframes give six
    // bytes.
    an->m_pNode = node;
    an->m_pAnim = anim;
    an->m_pKeyFrames =
        static_cast<CNodeKeyFrame*>(ModelAllocArray(anim->m_nKeyFrames, sizeof(CNodeKeyFrame)));
    if (node->m_Flags & kNodeDeforming)
        an->m_pVertData = static_cast<uint8_t*>(ModelAlloc(anim->m_nKeyFrames * 3));
    an->m_nChildren = node->m_nChildren;
    an->m_pChildren =
        static_cast<CAnimNode*>(ModelAllocArray(node->m_nChildren, sizeof(CAnimNode)));
    // Child i of the anim node mirrors child i of the model node, so both trees have the same
    // shape and pre-order.
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        MirrorAnimNodes(m, anim, &node->m_pChildren[i], &an->m_pChildren[i]);
}

TEST(CreateModel, StartsEmptyWithDefaults) {
    CModel* m = CreateModel();
    EXPECT_EQ(m->m_RootNode.m_nChildren, 0u);
    EXPECT_EQ(m->m_nAnims, 0u);
    for (int i = 0; i < 3; i++) {
        // An empty box starts with every minimum (200) above its maximum (-200).
        EXPECT_EQ(m->m_Box.m_vMin[i], 200.0f);
        EXPECT_EQ(m->m_Box.m_vMax[i], -200.0f);
    }
    EXPECT_EQ(m->m_LODStartDist, 200.0f);
    EXPECT_EQ(m->m_LODIncrement, 7.0f);
    EXPECT_EQ(m->m_LODMaxDist, 200000.0f);
    EXPECT_EQ(m->m_MipMapDistAdd, 0.0f);
    EXPECT_EQ(m->m_DrawIndexedDist, 500.0f);
    // The command string is the model's pooled empty string, not the shared g_EmptyString.
    ASSERT_NE(m->m_CommandString, nullptr);
    EXPECT_STREQ(m->m_CommandString, "");
    EXPECT_EQ(m->m_nLODs, 0u);
    FreeModel(m);
}

TEST(InternString, SharesEqualTextAndPoolsTheEmptyString) {
    CModel* m = CreateModel();
    // A writable array, so the test can change the text after interning it.
    char text[] = "Idle";
    const char* first = InternString(m, text);
    text[0] = 'X'; // the pool keeps its own copy
    EXPECT_STREQ(first, "Idle");
    EXPECT_EQ(InternString(m, "Idle"), first);
    EXPECT_NE(InternString(m, "idle"), first); // exact byte comparison
    const char* empty = InternString(m, "");
    EXPECT_STREQ(empty, "");
    // The empty text is pooled per model and is a separate block from g_EmptyString, which new
    // records share.
    EXPECT_NE(empty, g_EmptyString);
    EXPECT_EQ(empty, m->m_CommandString);
    FreeModel(m);
}

// Files carry one string per keyframe; every one of many must still find
// its own entry, whether it was pooled first or last.
TEST(InternString, ManyTextsEachKeepTheirOwnEntry) {
    CModel* m = CreateModel();
    std::vector<const char*> pooled;
    // Twenty thousand distinct texts are pooled in order, then looked up in reverse, so both the
    // earliest and the latest entries are checked.
    for (int i = 0; i < 20000; i++)
        pooled.push_back(InternString(m, ("key " + std::to_string(i)).c_str()));
    for (int i = 19999; i >= 0; i--) {
        std::string text = "key " + std::to_string(i);
        ASSERT_EQ(InternString(m, text.c_str()), pooled[size_t(i)]) << text;
        ASSERT_STREQ(pooled[size_t(i)], text.c_str());
    }
    // After all that growth, "" still resolves to the command string's entry.
    EXPECT_EQ(InternString(m, ""), m->m_CommandString);
    FreeModel(m);
}

TEST(NewRecords, AreZeroedWithTheSharedEmptyString) {
    // These arrays belong to no model, so each one is released with ModelFree.
    CModelNode* nodes = NewNodes(3);
    CModelAnim* anims = NewAnims(2);
    CAnimKeyFrame* keys = NewKeyFrames(4);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(nodes[i].m_pName, g_EmptyString);
        EXPECT_EQ(nodes[i].m_nChildren, 0u);
        EXPECT_EQ(nodes[i].m_Flags, 0);
    }
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(anims[i].m_pName, g_EmptyString);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(keys[i].m_pString, g_EmptyString);
        EXPECT_EQ(keys[i].m_Time, 0u);
    }
    ModelFree(nodes);
    ModelFree(anims);
    ModelFree(keys);
}

TEST(BuildNodeTables, GivesPreOrderIndices) {
    CModel* m = MakeTree(0, 0);
    // Pre-order gives root 0, a 1, grandchild 2, b 3, and there is one matrix per node.
    ASSERT_EQ(m->m_nNodes, 4u);
    const char* expectNames[] = {"root", "a", "grandchild", "b"};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(m->m_pNodes[i]->m_pName, expectNames[i]);
        EXPECT_EQ(m->m_pNodes[i]->m_iIndex, i);
    }
    EXPECT_EQ(m->m_pNodes[0], &m->m_RootNode);
    EXPECT_EQ(m->m_nMatrices, 4u);
    FreeModel(m);
}

TEST(BuildDeformingTable, ListsDeformingNodesInPreOrderAndAnimTablesFollow) {
    // Only grandchild (index 2) and b (index 3) are deforming, so the deforming table lists
    // grandchild first and then b.
    CModel* m = MakeTree(kNodeDeforming, kNodeDeforming | kNodeOwnsVerts);
    ASSERT_EQ(m->m_nDeformNodes, 2u);
    EXPECT_STREQ(m->m_pDeformNodes[0]->m_pName, "grandchild");
    EXPECT_STREQ(m->m_pDeformNodes[1]->m_pName, "b");

    m->m_nAnims = 2;
    m->m_pAnims = NewAnims(2);
    for (uint32_t a = 0; a < 2; a++) {
        CModelAnim* anim = &m->m_pAnims[a];
        anim->m_nKeyFrames = 2;
        anim->m_pKeyFrames = NewKeyFrames(2);
        MirrorAnimNodes(m, anim, &m->m_RootNode, &anim->m_RootNode);
        // Needs the mirrored anim tree already in place; 1 means the tables were built.
        ASSERT_EQ(BuildAnimTables(m, anim), 1);
        EXPECT_EQ(anim->m_pDeformNodes[0]->m_pNode, m->m_pDeformNodes[0]);
        EXPECT_EQ(anim->m_pDeformNodes[1]->m_pNode, m->m_pDeformNodes[1]);
        // Every anim node in node-table order, each knowing its parent.
        ASSERT_NE(anim->m_pAllNodes, nullptr);
        for (uint32_t i = 0; i < m->m_nNodes; i++)
            EXPECT_EQ(anim->m_pAllNodes[i]->m_pNode, m->m_pNodes[i]);
        // The parent links follow the tree: root has none, a and b point to root, and grandchild
        // points to a.
        EXPECT_EQ(anim->m_pAllNodes[0]->m_pParent, nullptr);
        EXPECT_EQ(anim->m_pAllNodes[1]->m_pParent, anim->m_pAllNodes[0]);
        EXPECT_EQ(anim->m_pAllNodes[2]->m_pParent, anim->m_pAllNodes[1]);
        EXPECT_EQ(anim->m_pAllNodes[3]->m_pParent, anim->m_pAllNodes[0]);
    }
    FreeModel(m); // the sanitizer checks that every anim node was released
}

// Everything a model holds goes with it: the leak checker finds no block
// left unreachable once the model is freed.
TEST(FreeModel, WithoutAnimationsFreesTreeAndPool) {
    CModel* m = MakeTree(kNodeDeforming, 0);
    // b gets a vertex list, and the model gets an animation table of length zero with m_nAnims
    // left at 0; FreeModel must release both.
    m->m_RootNode.m_pChildren[1].m_nVertexList = 2;
    m->m_RootNode.m_pChildren[1].m_pVertexList =
        static_cast<uint16_t*>(ModelAllocArray(2, sizeof(uint16_t)));
    m->m_pAnims = NewAnims(0);
    FreeModel(m);
    // A null model must be accepted and do nothing.
    FreeModel(nullptr);
#if TALV_HAVE_LEAK_CHECK
    // The recoverable check reports leaked blocks and returns nonzero without stopping the run.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see the leak report above";
#else
    GTEST_SKIP() << "freed without a crash; checking for leaks needs the sanitizer build";
#endif
}

TEST(FreeAnim, NullsWhatItFrees) {
    CModel* m = MakeTree(kNodeDeforming, 0);
    m->m_nAnims = 1;
    m->m_pAnims = NewAnims(1);
    CModelAnim* anim = &m->m_pAnims[0];
    anim->m_nKeyFrames = 1;
    anim->m_pKeyFrames = NewKeyFrames(1);
    MirrorAnimNodes(m, anim, &m->m_RootNode, &anim->m_RootNode);
    BuildAnimTables(m, anim);
    // With one keyframe and a deforming grandchild, the anim tree holds keyframe, vertex and child
    // arrays; FreeAnim must release them and null every pointer.
    FreeAnim(anim);
    EXPECT_EQ(anim->m_pKeyFrames, nullptr);
    EXPECT_EQ(anim->m_pDeformNodes, nullptr);
    EXPECT_EQ(anim->m_RootNode.m_pChildren, nullptr);
    EXPECT_EQ(anim->m_RootNode.m_pKeyFrames, nullptr);
    // The second call can only be harmless because the first left those pointers null.
    FreeAnim(anim); // a second free finds nothing left
    FreeModel(m);
}

// Counts calls to the failure handler.
int g_failures = 0;
void CountFailure() {
    g_failures++;
}

TEST(ModelAlloc, FailurePolicyIsTheProgramsChoice) {
    // An impossible size: null by default, and the handler is told when set.
    g_failures = 0;
    // SIZE_MAX / 2 items of 4 bytes is more than SIZE_MAX bytes, so the call can only return null.
    EXPECT_EQ(ModelAllocArray(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(g_failures, 0);
    SetModelAllocFailHandler(CountFailure);
    EXPECT_EQ(ModelAllocArray(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(g_failures, 1);
    // The handler is global state, so it is cleared for the tests that follow.
    SetModelAllocFailHandler(nullptr);

    // ModelAlloc returns zero-filled memory, as checked over 64 bytes.
    auto* p = static_cast<uint8_t*>(ModelAlloc(64));
    bool zero = true;
    for (int i = 0; i < 64; i++)
        zero &= p[i] == 0;
    EXPECT_TRUE(zero);
    ModelFree(p);
}

const char* g_lastExpr = nullptr;
const char* g_lastModule = nullptr;
// Keeps the expression text and module name of the last report; the line number is ignored.
void RecordAssert(const char* expr, const char* module, int) {
    g_lastExpr = expr;
    g_lastModule = module;
}

TEST(ModelCheck, ReportsThroughTheHandlerOnlyWhenInstalled) {
    g_lastExpr = nullptr;
    int nAnims = 0;
    // MODEL_CHECK yields the condition's value; with no handler installed, a failure only returns
    // false.
    EXPECT_FALSE(MODEL_CHECK(0 < nAnims, "model_load"));
    EXPECT_EQ(g_lastExpr, nullptr);
    SetModelAssertHandler(RecordAssert);
    EXPECT_TRUE(MODEL_CHECK(nAnims == 0, "model_load"));
    EXPECT_EQ(g_lastExpr, nullptr);
    EXPECT_FALSE(MODEL_CHECK(0 < nAnims, "model_load"));
    // The handler receives the condition's source text exactly as written, together with the
    // module name.
    EXPECT_STREQ(g_lastExpr, "0 < nAnims");
    EXPECT_STREQ(g_lastModule, "model_load");
    // Cleared so the handler does not outlive this test.
    SetModelAssertHandler(nullptr);
}

} // namespace
