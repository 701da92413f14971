// Model definitions built from models of the model library, the checks that
// refuse broken ones, and instances posed between keyframes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_models.h"
#include "model.h"
#include "sample_model.h"
#include "scratch.h"

namespace {

// Two nodes (root and "part"), four vertices, two triangles, and one level
// of detail that removes vertex 3 into vertex 2. No animation.
CModel* SmallModel() {
    CModel* m = CreateModel();
    m->m_RootNode.m_pName = InternString(m, "root");
    // The root gets one child, so the model has two nodes, which the definition reports as
    // nodeCount 2.
    m->m_RootNode.m_nChildren = 1;
    m->m_RootNode.m_pChildren = NewNodes(1);
    m->m_RootNode.m_pChildren[0].m_pName = InternString(m, "part");
    // The vertex count and the base vertex count are set together; the large-count test below also
    // changes both at once.
    m->m_nVerts = m->m_nBaseVerts = 4;
    m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(4, sizeof(CModelVert)));
    m->m_nTris = 2;
    m->m_pTris = static_cast<CModelTri*>(ModelAllocArray(2, sizeof(CModelTri)));
    m->m_pTriUVs = static_cast<CTriUVs*>(ModelAllocArray(2, sizeof(CTriUVs)));
    const float pos[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int v = 0; v < 4; ++v) {
        // Positions make a unit square in z = 0; vertex 2 at (1, 1, 0) is the one later checked
        // for position[1] == 1.
        std::memcpy(m->m_pVerts[v].m_vPos, pos[v], sizeof(pos[v]));
        // u steps by 0.25 and v falls from 1, so vertex 3 gets u 0.75 and v 0.25, the values the
        // first test expects.
        m->m_pVerts[v].m_u = 0.25f * v;
        m->m_pVerts[v].m_v = 1.0f - 0.25f * v;
        m->m_pVerts[v].m_Normal[2] = -127;
        // Vertices 0 and 1 hang from the root (node 0), vertices 2 and 3 from "part" (node 1).
        m->m_pVerts[v].m_iNode = v < 2 ? 0 : 1;
    }
    // Only vertex 3 names a replacement: when level 1 drops it, its corners fall onto vertex 2.
    // Vertices 0 to 2 keep whatever replacement the allocator left, which is never read because no
    // level removes them.
    m->m_pVerts[3].m_iReplacement = 2;
    const uint16_t corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t) {
        for (int c = 0; c < 3; ++c) {
            m->m_pTris[t].m_Corners[c] = corners[t][c];
            // Corner uvs count up through the six corners: triangle 1 corner 2 is corner 5, so its
            // uv is (0.5, 0.25).
            m->m_pTriUVs[t].m_uv[c][0] = 0.1f * (t * 3 + c);
            m->m_pTriUVs[t].m_uv[c][1] = 0.05f * (t * 3 + c);
        }
        // Triangle t belongs to node t, so triangle 1 names node 1, the last valid node.
        m->m_pTris[t].m_iNode = t;
    }
    // The LOD table CreateModel made is released before a two-entry one replaces it.
    ModelFree(m->m_pLODTable);
    // One level beyond level 0; the definition reports m_nLODs + 1 levels, 2 here and 1 when a
    // test sets m_nLODs to 0.
    m->m_nLODs = 1;
    m->m_pLODTable = static_cast<uint16_t*>(ModelAllocArray(2, sizeof(uint16_t)));
    // Entry 1 is the first vertex level 1 removes, so vertex 3 and above (only vertex 3) collapse;
    // the builder checks this entry against the vertex count.
    m->m_pLODTable[1] = 3;
    m->m_LODStartDist = 100.0f;
    m->m_LODIncrement = 50.0f;
    m->m_LODMaxDist = 900.0f;
    m->m_MipMapDistAdd = 12.5f;
    // Node tables and matrices are made only after the node tree and vertices are complete, as the
    // last steps before the model is handed out.
    BuildNodeTables(m);
    AllocNodeMatrices(m);
    return m;
}

TEST(EngineModel, DefinitionCarriesTheModel) {
    std::string error;
    // The builder takes the hand-made CModel and fills error only when it refuses; the error is
    // printed if the assertion fails.
    auto model = EngineBuildModel(SmallModel(), "small.abc", &error);
    ASSERT_NE(model, nullptr) << error;
    const RenderModelDefinition& d = model->definition;
    EXPECT_EQ(d.vertexCount, 4u);
    EXPECT_EQ(d.triangleCount, 2u);
    EXPECT_EQ(d.nodeCount, 2u);
    EXPECT_EQ(d.vertices[2].position[1], 1.0f);
    EXPECT_EQ(d.vertices[3].u, 0.75f);
    EXPECT_EQ(d.vertices[3].v, 0.25f);
    EXPECT_EQ(d.vertices[1].normal[2], -127);
    EXPECT_EQ(d.vertices[1].node, 0);
    EXPECT_EQ(d.vertices[2].node, 1);
    EXPECT_EQ(d.triangles[1].vertices[2], 3);
    EXPECT_EQ(d.triangles[1].node, 1);
    EXPECT_FLOAT_EQ(d.triangleUVs[1].uv[2][0], 0.5f);
    EXPECT_FLOAT_EQ(d.triangleUVs[1].uv[2][1], 0.25f);
    // Level 0 keeps every vertex; level 1 removes vertex 3 into vertex 2.
    ASSERT_EQ(d.lodCount, 2u);
    // Level 0's first removed vertex equals the vertex count (4), so it removes nothing; level 1
    // starts at the table's entry, 3.
    EXPECT_EQ(d.lodFirstRemoved[0], 4);
    EXPECT_EQ(d.lodFirstRemoved[1], 3);
    // Replacements are resolved per vertex: removed vertex 3 points at 2, the others point at
    // themselves.
    EXPECT_EQ(std::vector<uint16_t>(d.replacements, d.replacements + 4),
              (std::vector<uint16_t>{0, 1, 2, 2}));
    EXPECT_EQ(d.lodStartDistance, 100.0f);
    EXPECT_EQ(d.lodDistancePerLevel, 50.0f);
    EXPECT_EQ(d.lodMaxDistance, 900.0f);
    EXPECT_EQ(d.lightingDistance, 12.5f);
    // A model without animations is not deforming.
    EXPECT_FALSE(model->deforming);

    // Without an animation an instance keeps every node at the origin.
    EngineModelInstance inst;
    // The third argument is null and the instance's skin stays null; without deformation there is
    // no per-instance vertex array either.
    EngineInitInstance(&inst, model.get(), nullptr);
    EXPECT_EQ(inst.instance.object.type, RENDER_TYPE_MODEL);
    EXPECT_EQ(inst.instance.object.flags, static_cast<uint32_t>(RENDER_OBJECT_VISIBLE));
    EXPECT_EQ(inst.instance.object.alpha, 255);
    EXPECT_EQ(inst.instance.model, &model->definition);
    EXPECT_EQ(inst.instance.skin, nullptr);
    EXPECT_EQ(inst.instance.vertexPositions, nullptr);
    ASSERT_NE(inst.instance.nodeMatrices, nullptr);
    // Node matrices are 3x4 row-major with translation in m[3], m[7] and m[11], as Place below
    // reads them; here m[0] is 1 and the x offset 0.
    EXPECT_EQ(inst.instance.nodeMatrices[1].m[0], 1.0f);
    EXPECT_EQ(inst.instance.nodeMatrices[1].m[3], 0.0f);
    // Posing fails because the model has no animation 0.
    EXPECT_FALSE(EnginePoseInstance(&inst, 0, 0.0f));

    // Hidden flags are given per node; the instance's array ends with 0xFF after the last node's
    // entry.
    EngineSetHiddenNodes(&inst, {1, 0});
    ASSERT_NE(inst.instance.hiddenNodes, nullptr);
    EXPECT_EQ(inst.instance.hiddenNodes[0], 1);
    EXPECT_EQ(inst.instance.hiddenNodes[1], 0);
    EXPECT_EQ(inst.instance.hiddenNodes[2], 0xFF);
    // An empty list drops the array and leaves the pointer null.
    EngineSetHiddenNodes(&inst, {});
    EXPECT_EQ(inst.instance.hiddenNodes, nullptr);
}

TEST(EngineModel, BrokenIndicesAreRefusedWithTheFileAndReason) {
    struct Case {
        const char* what;
        std::function<void(CModel*)> breakIt;
        std::string reason;
    } cases[] = {
        {"corner", [](CModel* m) { m->m_pTris[1].m_Corners[2] = 4; },
         "triangle 1 names vertex 4 of 4"},
        {"triangle node", [](CModel* m) { m->m_pTris[0].m_iNode = 2; },
         "triangle 0 names node 2 of 2"},
        {"vertex node", [](CModel* m) { m->m_pVerts[3].m_iNode = 200; },
         "vertex 3 names node 200 of 2"},
        {"level", [](CModel* m) { m->m_pLODTable[1] = 5; },
         "level of detail 1 starts at vertex 5 of 4"},
        {"collapse", [](CModel* m) { m->m_pVerts[3].m_iReplacement = 4; },
         "vertex 3 collapses into vertex 4 of 4"},
        {"no table",
         [](CModel* m) {
             ModelFree(m->m_pLODTable);
             m->m_pLODTable = nullptr;
         },
         "the model has no LOD table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model per case, so each refusal comes from the one broken field alone.
        CModel* m = SmallModel();
        c.breakIt(m);
        std::string error;
        EXPECT_EQ(EngineBuildModel(m, "bad.abc", &error), nullptr);
        // Each reason carries the bound it broke, e.g. corner 4 against 4 vertices, since valid
        // indices run from 0 to the count minus 1.
        EXPECT_EQ(error, "Error loading bad.abc: " + c.reason);
    }
    // A vertex no level removes may name any replacement: it is never read.
    CModel* m = SmallModel();
    // Vertex 1 lies below level 1's first removed vertex (3), so its replacement is never followed
    // and the definition maps it to itself.
    m->m_pVerts[1].m_iReplacement = 999;
    std::string error;
    auto ok = EngineBuildModel(m, "fine.abc", &error);
    ASSERT_NE(ok, nullptr) << error;
    EXPECT_EQ(ok->definition.replacements[1], 1);
}

// 65536 vertices are as many as 16-bit corners can name: level 0's entry
// then names the last vertex, which must keep its own place.
TEST(EngineModel, AsManyVerticesAsCornersCanName) {
    // 65536 is the largest count accepted; 65537 is one past it and must be refused.
    for (uint32_t count : {65536u, 65537u}) {
        SCOPED_TRACE(count);
        CModel* m = SmallModel();
        ModelFree(m->m_pVerts);
        // The four-vertex array is replaced; the triangles still name vertices 0 to 3, which stay
        // in range.
        m->m_nVerts = m->m_nBaseVerts = count;
        m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(count, sizeof(CModelVert)));
        // With no extra levels only level 0 remains, so lodCount is 1.
        m->m_nLODs = 0;
        // A bogus replacement on the last vertex: level 0 removes nothing, so it is ignored and
        // vertex 65535 maps to itself.
        m->m_pVerts[count - 1].m_iReplacement = 7;
        std::string error;
        auto model = EngineBuildModel(m, "big.abc", &error);
        if (count > 65536) {
            EXPECT_EQ(model, nullptr);
            // The message gives the count and the limit.
            EXPECT_EQ(error, "Error loading big.abc: 65537 vertices, at most 65536");
            continue;
        }
        ASSERT_NE(model, nullptr) << error;
        EXPECT_EQ(model->definition.lodCount, 1u);
        EXPECT_EQ(model->definition.replacements[65535], 65535);
    }
}

TEST(EngineModel, FilesThatDoNotLoadSayWhy) {
    std::string error;
    EXPECT_EQ(EngineLoadModelFile("missing.abc", &error), nullptr);
    // rfind from position 0 matches only at the start, so this checks the prefix while the reason
    // may vary.
    EXPECT_EQ(error.rfind("Error loading missing.abc: ", 0), 0u) << error;
    // Writes plain text into the working directory; it must load as no model.
    FILE* f = std::fopen("junk.abc", "wb");
    std::fputs("not a model at all", f);
    std::fclose(f);
    EXPECT_EQ(EngineLoadModelFile("junk.abc", &error), nullptr);
    EXPECT_EQ(error.rfind("Error loading junk.abc: ", 0), 0u) << error;
}

TEST(EngineModel, KeyframesOfATime) {
    CModel* m = CreateModel();
    CModelAnim* anim = NewAnims(1);
    // Keyframes at 0, 100 and 300 ms; keyframe 0 keeps the time NewKeyFrames gave it, which the
    // cases treat as 0.
    anim->m_nKeyFrames = 3;
    anim->m_pKeyFrames = NewKeyFrames(3);
    anim->m_pKeyFrames[1].m_Time = 100;
    anim->m_pKeyFrames[2].m_Time = 300;
    // Each case is a time and the expected pair of keys with the fraction t between them.
    struct Case {
        float time;
        uint32_t kA, kB;
        float t;
    } cases[] = {
        {0, 0, 1, 0},        {50, 0, 1, 0.5f},   {100, 1, 2, 0}, {200, 1, 2, 0.5f},
        {299, 1, 2, 0.995f}, {300, 1, 2, 1},     {600, 1, 2, 1}, {350, 0, 1, 0.5f},
        {-300, 0, 1, 0},     {-50, 1, 2, 0.75f}, {NAN, 0, 0, 0}, {INFINITY, 0, 0, 0},
    };
    // Times outside 0..300 are brought into range by the length 300: 350 reads as 50 (keys 0 and
    // 1, t 0.5), -50 as 250 (keys 1 and 2, t 0.75), and 600 lands on 300, the end of the last span
    // with t 1. NaN and infinity give keys 0, 0 and t 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // Outputs start at impossible values so the checks see what the call wrote.
        uint32_t kA = 9, kB = 9;
        float t = -1;
        ASSERT_TRUE(EngineFrameAt(anim, c.time, &kA, &kB, &t));
        EXPECT_EQ(kA, c.kA);
        EXPECT_EQ(kB, c.kB);
        EXPECT_NEAR(t, c.t, 1e-4f);
    }
    uint32_t kA, kB;
    float t;
    // With one keyframe both keys are 0 at any time.
    anim->m_nKeyFrames = 1;
    ASSERT_TRUE(EngineFrameAt(anim, 70, &kA, &kB, &t));
    EXPECT_EQ(kA + kB, 0u);
    // Zero keyframes and a null animation are both refused.
    anim->m_nKeyFrames = 0;
    EXPECT_FALSE(EngineFrameAt(anim, 0, &kA, &kB, &t));
    EXPECT_FALSE(EngineFrameAt(nullptr, 0, &kA, &kB, &t));
    // The count goes back to the three keyframes allocated before the animation is freed.
    anim->m_nKeyFrames = 3;
    FreeAnim(anim);
    ModelFree(anim);
    FreeModel(m);
}

// The sample model: a deforming body whose top corners lean over between
// its two keyframes (0 and 100 ms), and a head that moves up and turns.
class SamplePose : public ::testing::Test {
  protected:
    // Each test starts from a freshly written sample file and an instance at its initial pose; a
    // failed write or load stops the test before the instance is used.
    void SetUp() override {
        ASSERT_TRUE(WriteSampleModel("sample.abc"));
        std::string error;
        model = EngineLoadModelFile("sample.abc", &error);
        ASSERT_NE(model, nullptr) << error;
        EngineInitInstance(&inst, model.get(), nullptr);
    }
    // Where vertex v sits in model space in the instance's pose.
    void Place(int v, float out[3]) {
        // Uses the instance's deformed positions when it has them, the definition's otherwise,
        // then the vertex's node matrix: each output is a matrix row dotted with (p, 1).
        const RenderModelInstance& r = inst.instance;
        const float* p = r.vertexPositions ? r.vertexPositions[v] : r.model->vertices[v].position;
        const float* m = r.nodeMatrices[r.model->vertices[v].node].m;
        for (int i = 0; i < 3; ++i)
            out[i] = m[4 * i] * p[0] + m[4 * i + 1] * p[1] + m[4 * i + 2] * p[2] + m[4 * i + 3];
    }
    // The instance points into model->definition; members are destroyed in reverse order, so inst
    // goes before model.
    std::unique_ptr<EngineModel> model;
    EngineModelInstance inst;
};

TEST_F(SamplePose, TwoKeyframesAndTheWayBetween) {
    EXPECT_TRUE(model->deforming);
    EXPECT_EQ(EngineAnimationCount(model.get()), 1u);
    EXPECT_EQ(EngineAnimationName(model.get(), 0), "Wave");
    // Animation lookup ignores case: "wave" finds "Wave", while an unknown name gives -1.
    EXPECT_EQ(EngineFindAnimation(model.get(), "wave"), 0);
    EXPECT_EQ(EngineFindAnimation(model.get(), "Walk"), -1);
    ASSERT_NE(inst.instance.vertexPositions, nullptr);
    // At the initial pose both frame radii are equal and larger than 2.
    EXPECT_GT(inst.instance.frameRadius[0], 2.0f);
    EXPECT_EQ(inst.instance.frameRadius[0], inst.instance.frameRadius[1]);

    // Body corner 2: (1, 2, 0) at keyframe 0, (1.5, 2, 0.5) at keyframe 1,
    // within one quantization step; the head rises from 2.2 to 2.4.
    struct Case {
        float time;
        float corner[3];
        float headY;
    } cases[] = {
        {0, {1.0f, 2.0f, 0.0f}, 2.2f},
        {50, {1.25f, 2.0f, 0.25f}, 2.3f},
        {99.9f, {1.5f, 2.0f, 0.5f}, 2.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // Positions interpolate linearly between keyframes: at 50 ms, halfway, the corner is at
        // (1.25, 2, 0.25) and the head at y 2.3.
        ASSERT_TRUE(EnginePoseInstance(&inst, 0, c.time));
        float p[3];
        Place(2, p);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], c.corner[i], 0.01f) << i;
        // m[7] is the y translation of node 2, the head.
        EXPECT_NEAR(inst.instance.nodeMatrices[2].m[7], c.headY, 0.002f);
    }
    // Posing at a key sets the instance time to that key's time, 100 ms.
    ASSERT_TRUE(EnginePoseInstanceAtKey(&inst, 0, 1));
    EXPECT_EQ(inst.timeMs, 100.0f);
    float p[3];
    Place(2, p);
    EXPECT_NEAR(p[0], 1.5f, 0.01f);
    // m[3] is the head's x offset at keyframe 1.
    EXPECT_NEAR(inst.instance.nodeMatrices[2].m[3], 0.25f, 1e-5f);
    // Turned 30 degrees about z at keyframe 1.
    EXPECT_NEAR(inst.instance.nodeMatrices[2].m[0], std::cos(0.5235988f), 1e-4f);
    // The head's own vertices are not deforming: they keep their place.
    EXPECT_EQ(inst.instance.vertexPositions[5][0], 0.5f);

    // Key 2 and animation 1 do not exist, so both calls fail.
    EXPECT_FALSE(EnginePoseInstanceAtKey(&inst, 0, 2));
    EXPECT_FALSE(EnginePoseInstance(&inst, 1, 0.0f));
    // A refused pose leaves the one before.
    EXPECT_EQ(inst.timeMs, 100.0f);
    EXPECT_NEAR(inst.instance.nodeMatrices[2].m[3], 0.25f, 1e-5f);
}

} // namespace
