// Editing a model as a whole: pruning, animations, keyframes, texture
// coordinates, extra vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model_fixture.h"

using namespace fixture;

namespace {

// By the expectations, a node with flags 0x01 goes unless a child survives, even with a vertex
// list ("drop"). Nodes with 0x05 or 0x02 stay, and "parent" stays because "keep" does. The return
// value is 1 only when the root itself is prunable.
TEST(PruneNodes, RemovesOnlyChildlessEmptyNodes) {
    ModelPtr m(CreateModel());
    CModelNode* root = &m->m_RootNode;
    root->m_Flags = 0x02;
    CModelNode* kids = AddChildren(m.get(), root, {"empty", "deforming", "parent", "last"});
    kids[0].m_Flags = 0x01;
    kids[1].m_Flags = 0x05;
    kids[2].m_Flags = 0x01;
    kids[3].m_Flags = 0x01;
    CModelNode* grand = AddChildren(m.get(), &kids[2], {"keep", "drop"});
    grand[0].m_Flags = 0x02;
    grand[1].m_Flags = 0x01;
    SetVertexList(&grand[1], {1, 2});

    EXPECT_EQ(PruneNodes(root), 0);
    ASSERT_EQ(root->m_nChildren, 2u);
    EXPECT_STREQ(root->m_pChildren[0].m_pName, "deforming");
    EXPECT_STREQ(root->m_pChildren[1].m_pName, "parent");
    ASSERT_EQ(root->m_pChildren[1].m_nChildren, 1u);
    EXPECT_STREQ(root->m_pChildren[1].m_pChildren[0].m_pName, "keep");

    // A tree of empty nodes prunes away entirely, and the root says so.
    ModelPtr e(CreateModel());
    e->m_RootNode.m_Flags = 0x01;
    // The [1] sets node "b"'s flags; "a" is set on the next line.
    AddChildren(e.get(), &e->m_RootNode, {"a", "b"})[1].m_Flags = 0x01;
    e->m_RootNode.m_pChildren[0].m_Flags = 0x01;
    EXPECT_EQ(PruneNodes(&e->m_RootNode), 1);
    EXPECT_EQ(e->m_RootNode.m_nChildren, 0u);
    EXPECT_EQ(e->m_RootNode.m_pChildren, nullptr);
}

// Matching ignores case but must cover the whole name, so "Idl" finds nothing.
TEST(FindAnim, IgnoresCase) {
    ModelPtr m = MakeRichModel();
    EXPECT_EQ(FindAnim(m.get(), "IDLE"), &m->m_pAnims[1]);
    EXPECT_EQ(FindAnim(m.get(), "walk"), &m->m_pAnims[0]);
    EXPECT_EQ(FindAnim(m.get(), "Run"), nullptr);
    EXPECT_EQ(FindAnim(m.get(), "Idl"), nullptr);
}

// A section's body in the model's file.
Bytes SectionBody(CModel* m, const char* name) {
    Bytes all = SaveToBytes(m);
    return BodyOf(all, *FindIn(ReadSections(all), name));
}

// Appending reallocates the animation array, so old pointers go stale, but existing animations and
// their bytes are kept.
TEST(AppendAnim, KeepsExistingAnimationsAndMirrorsTheTree) {
    ModelPtr m = MakeRichModel();
    m->m_pAnims[1].m_Radius = 7.5f;
    Bytes anims = SectionBody(m.get(), "Animation");
    Bytes dims = SectionBody(m.get(), "AnimDims");
    CModelAnim* oldFirst = &m->m_pAnims[0];

    CModelAnim* anim = AppendAnim(m.get(), 4, "Run");
    ASSERT_NE(anim, nullptr);
    ASSERT_EQ(m->m_nAnims, 3u);
    EXPECT_EQ(anim, &m->m_pAnims[2]);
    EXPECT_NE(&m->m_pAnims[0], oldFirst);
    EXPECT_EQ(m->m_pAnims[1].m_Radius, 7.5f);
    // The first two records are unchanged, byte for byte, after the count.
    Bytes after = SectionBody(m.get(), "Animation");
    ASSERT_GT(after.size(), anims.size());
    // Skips the 4-byte animation count, which changes from 2 to 3.
    EXPECT_TRUE(std::equal(anims.begin() + 4, anims.end(), after.begin() + 4));
    Bytes afterDims = SectionBody(m.get(), "AnimDims");
    // The 24 bytes for the first two animations must come first; the new one adds 12 more.
    EXPECT_TRUE(std::equal(dims.begin(), dims.end(), afterDims.begin()));
    // Copies refer to their new home.
    const CModelAnim& walk = m->m_pAnims[0];
    EXPECT_EQ(walk.m_RootNode.m_pAnim, &walk);
    EXPECT_EQ(walk.m_RootNode.m_pChildren[1].m_pChildren[0].m_pAnim, &walk);
    ASSERT_NE(walk.m_pDeformNodes, nullptr);
    EXPECT_EQ(walk.m_pDeformNodes[1], &walk.m_RootNode.m_pChildren[1].m_pChildren[0]);
}

// Keyframe times step by 100, so 3 keys give times 0, 100 and 200 and a length of 200. Vertex data
// is zeroed: 3 keys × 3 vertices × 3 bytes = 27.
TEST(AppendAnim, NewAnimationLayout) {
    ModelPtr m = MakeRichModel();
    CModelAnim* anim = AppendAnim(m.get(), 3, "Run");
    ASSERT_NE(anim, nullptr);
    EXPECT_STREQ(anim->m_pName, "Run");
    ASSERT_EQ(anim->m_nKeyFrames, 3u);
    for (uint32_t k = 0; k < 3; k++)
        EXPECT_EQ(anim->m_pKeyFrames[k].m_Time, k * 100);
    EXPECT_EQ(anim->m_Length, 200u);
    EXPECT_EQ(anim->m_pDeformNodes, nullptr); // left for the caller

    const CAnimNode& root = anim->m_RootNode;
    EXPECT_EQ(root.m_pNode, &m->m_RootNode);
    EXPECT_EQ(root.m_pAnim, anim);
    EXPECT_EQ(root.m_pVertData, nullptr);
    ASSERT_EQ(root.m_nChildren, 2u);
    const CAnimNode& body = root.m_pChildren[0];
    EXPECT_EQ(body.m_pNode, &m->m_RootNode.m_pChildren[0]);
    ASSERT_NE(body.m_pVertData, nullptr);
    ASSERT_NE(body.m_TempVertices, nullptr);
    for (int i = 0; i < 3 * 3 * 3; i++)
        EXPECT_EQ(body.m_pVertData[i], 0);
    const CAnimNode& hand = root.m_pChildren[1].m_pChildren[0];
    EXPECT_EQ(hand.m_pNode, &m->m_RootNode.m_pChildren[1].m_pChildren[0]);
    EXPECT_NE(hand.m_pVertData, nullptr);

    ModelPtr fresh(CreateModel());
    // With zero keyframes the length is 0.
    CModelAnim* first = AppendAnim(fresh.get(), 0, "Still");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fresh->m_nAnims, 1u);
    EXPECT_EQ(first->m_Length, 0u);
}

TEST(CopyAnim, MismatchedTreesAreRefusedWithTheCheck) {
    ModelPtr m = MakeRichModel();
    ModelPtr other(CreateModel());
    AddChildren(other.get(), &other->m_RootNode, {"only"});
    FinishNodes(other.get());
    CModelAnim* dst = AppendAnim(other.get(), 1, "x");
    ASSERT_NE(dst, nullptr);

    // Static so that the capture-free lambda, which the handler needs as a plain function, can
    // still write them.
    static std::string expr, module;
    SetModelAssertHandler([](const char* e, const char* mod, int) {
        expr = e;
        module = mod;
    });
    EXPECT_EQ(CopyAnim(other.get(), dst, &m->m_pAnims[0]), 0);
    // Clears the handler so later tests see the default behaviour.
    SetModelAssertHandler(nullptr);
    EXPECT_EQ(expr, "pDestModelNode->m_nChildren == pSrcNode->m_pNode->m_nChildren");
    EXPECT_EQ(module, "model_ops");
}

TEST(CopyAnim, CopiesWithinAModel) {
    ModelPtr m = MakeRichModel();
    // The copy gets its own vertex buffers with equal contents, and its anim nodes point at their
    // new animation.
    EXPECT_EQ(CopyAnim(m.get(), &m->m_pAnims[1], &m->m_pAnims[0]), 1);
    EXPECT_STREQ(m->m_pAnims[1].m_pName, "Walk");
    EXPECT_EQ(m->m_pAnims[1].m_nKeyFrames, 3u);
    const CAnimNode& a = m->m_pAnims[0].m_RootNode.m_pChildren[0];
    const CAnimNode& b = m->m_pAnims[1].m_RootNode.m_pChildren[0];
    EXPECT_NE(a.m_pVertData, b.m_pVertData);
    EXPECT_EQ(memcmp(a.m_pVertData, b.m_pVertData, 3 * 3 * 3), 0);
    EXPECT_EQ(memcmp(a.m_pKeyFrames, b.m_pKeyFrames, 3 * sizeof(CNodeKeyFrame)), 0);
    EXPECT_EQ(b.m_pAnim, &m->m_pAnims[1]);
    // Copying an animation onto itself succeeds and leaves it unchanged.
    EXPECT_EQ(CopyAnim(m.get(), &m->m_pAnims[0], &m->m_pAnims[0]), 1); // onto itself
    EXPECT_EQ(m->m_pAnims[0].m_nKeyFrames, 3u);
}

// Removing key 1 of 3 moves key 2's node keyframe and its 9-byte vertex block (3 vertices × 3
// bytes) into slot 1; the length does not change.
TEST(RemoveKeyFrame, ShiftsEveryPerKeyframeArray) {
    ModelPtr m = MakeRichModel();
    CModelAnim* walk = &m->m_pAnims[0];
    const CAnimNode* hand = &walk->m_RootNode.m_pChildren[1].m_pChildren[0];
    CAnimKeyFrame keep2 = walk->m_pKeyFrames[2];
    CNodeKeyFrame t0 = hand->m_pKeyFrames[0], t2 = hand->m_pKeyFrames[2];
    std::vector<uint8_t> v0(hand->m_pVertData, hand->m_pVertData + 9);
    std::vector<uint8_t> v2(hand->m_pVertData + 18, hand->m_pVertData + 27);
    uint32_t length = walk->m_Length;

    RemoveKeyFrame(m.get(), 0, 1);
    ASSERT_EQ(walk->m_nKeyFrames, 2u);
    EXPECT_EQ(walk->m_pKeyFrames[1].m_Time, keep2.m_Time);
    EXPECT_EQ(walk->m_Length, length);
    EXPECT_EQ(memcmp(&hand->m_pKeyFrames[0], &t0, sizeof t0), 0);
    EXPECT_EQ(memcmp(&hand->m_pKeyFrames[1], &t2, sizeof t2), 0);
    EXPECT_EQ(std::vector<uint8_t>(hand->m_pVertData, hand->m_pVertData + 9), v0);
    EXPECT_EQ(std::vector<uint8_t>(hand->m_pVertData + 9, hand->m_pVertData + 18), v2);

    // Out-of-range keyframe and animation indices are both ignored.
    RemoveKeyFrame(m.get(), 0, 2); // past the end: ignored
    RemoveKeyFrame(m.get(), 5, 0); // no such animation: ignored
    EXPECT_EQ(walk->m_nKeyFrames, 2u);
}

// Appends a test animation as index 2 with the given times, thins it and returns the times that
// remain.
std::vector<uint32_t> Thin(std::vector<uint32_t> times, float seconds) {
    ModelPtr m = MakeRichModel();
    CModelAnim* anim = AppendAnim(m.get(), static_cast<uint32_t>(times.size()), "T");
    for (size_t i = 0; i < times.size(); i++)
        anim->m_pKeyFrames[i].m_Time = times[i];
    ThinKeyFrames(m.get(), 2, seconds);
    std::vector<uint32_t> out;
    for (uint32_t k = 0; k < m->m_pAnims[2].m_nKeyFrames; k++)
        out.push_back(m->m_pAnims[2].m_pKeyFrames[k].m_Time);
    return out;
}

// The cases fit this rule: a key stays when it is at least seconds × 1000 past the last kept key,
// and the first and last keys always stay. For example, 0.15 gives 150: 100 goes, 200 stays, 300
// is last. 0.025 gives 25: 10 and 20 go, 30 stays, 40 goes, 50 is last.
TEST(ThinKeyFrames, KeepsFirstAndLast) {
    using V = std::vector<uint32_t>;
    const struct {
        V times;
        float seconds;
        V expected;
    } cases[] = {
        {{0, 100, 200, 300}, 0.15f, {0, 200, 300}},
        {{0, 100, 200, 300}, 10.0f, {0, 300}},
        {{0, 100, 200, 300}, 0.0004f, {0, 100, 200, 300}},
        {{0, 100, 200, 300}, 0.1f, {0, 100, 200, 300}},
        {{0, 10, 20, 30, 40, 50}, 0.025f, {0, 30, 50}},
        {{0, 50}, 5.0f, {0, 50}},
        {{7}, 1.0f, {7}},
        {{}, 1.0f, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Thin(c.times, c.seconds), c.expected) << c.seconds;
}

TEST(CopyTriUVs, NeedsEqualTriangleCounts) {
    ModelPtr a = MakeRichModel(), b = MakeRichModel(), c = MakeExampleModel();
    b->m_pTriUVs[3].m_uv[2][1] = 0.375f;
    // Equal triangle counts copy and return 1; the example model's count differs, so the second
    // copy returns 0.
    EXPECT_EQ(CopyTriUVs(a.get(), b.get()), 1);
    EXPECT_EQ(a->m_pTriUVs[3].m_uv[2][1], 0.375f);
    EXPECT_EQ(CopyTriUVs(a.get(), c.get()), 0);
}

// Corners (1,2,0) mean dst corner 0 takes src corner 1's UV and dst corner 2 takes src corner 0's.
// Moving vertex 5 by 50 leaves triangles 2 and 3 with their cleared UVs.
TEST(TransferUVs, MatchesRotatedCornersAtKeyframeZero) {
    ModelPtr src = MakeRichModel(), dst = MakeRichModel();
    // dst's triangle 0 lists the corners of src's triangle 0 rotated by one.
    CModelTri& t = dst->m_pTris[0];
    t.m_Corners[0] = 1;
    t.m_Corners[1] = 2;
    t.m_Corners[2] = 0;
    for (uint32_t i = 0; i < dst->m_nTris; i++)
        dst->m_pTriUVs[i] = CTriUVs{};
    // Triangle 3 moves away from everything in src.
    dst->m_pVerts[5].m_vPos[0] += 50.0f;

    uint32_t matched = TransferUVs(dst.get(), src.get(), &dst->m_pAnims[0], &src->m_pAnims[0]);
    EXPECT_EQ(matched, 2u); // triangles 0 and 1; 2 and 3 use the moved vertex
    EXPECT_EQ(dst->m_pTriUVs[0].m_uv[0][0], src->m_pTriUVs[0].m_uv[1][0]);
    EXPECT_EQ(dst->m_pTriUVs[0].m_uv[2][1], src->m_pTriUVs[0].m_uv[0][1]);
    EXPECT_EQ(dst->m_pTriUVs[3].m_uv[0][0], 0.0f);
}

TEST(DropExtraVerts, CutsToTheBaseAndClearsLODs) {
    ModelPtr m = MakeRichModel();
    m->m_nBaseVerts = 4;
    DropExtraVerts(m.get());
    EXPECT_EQ(m->m_nVerts, 4u);
    EXPECT_EQ(m->m_nLODs, 0u);
    Bytes b = SaveToBytes(m.get());
    // Offset trace: body + box 24 + LOD count 4 + the single LOD-table entry for 0 LODs, 2 +
    // triangle count 4 + 4 triangles × 33 gives the vertex count.
    EXPECT_EQ(GetU32(b, FindIn(ReadSections(b), "Geometry")->body + 24 + 4 + 2 + 4 + 4 * 33), 4u);

    ModelPtr bad = MakeRichModel();
    // The base count is pulled down to the 6 existing vertices instead.
    bad->m_nBaseVerts = 9; // never extends the list
    DropExtraVerts(bad.get());
    EXPECT_EQ(bad->m_nVerts, 6u);
    EXPECT_EQ(bad->m_nBaseVerts, 6u);
}

} // namespace
