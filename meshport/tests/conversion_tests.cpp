// The conversion: nodes, vertices and triangles from the first file,
// keyframes from the others, quantization, boxes, and refusing bad input.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "3dsfile.h"
#include "bytestream.h"
#include "meshport.h"
#include "meshport_fixture.h"
#include "model.h"

namespace {

using Pose = std::vector<std::array<float, 3>>;

// Returns null when the file cannot be opened; the stream is closed whether or not LoadModel
// succeeds.
CModel* LoadModelFile(const std::string& path) {
    ByteStream* s = OpenFileByteStream(path.c_str(), "rb");
    if (!s) return nullptr;
    CModel* model = LoadModel(s);
    CloseFileByteStream(s);
    return model;
}

// Lets unique_ptr free models with FreeModel, so a failing ASSERT that leaves a test early still
// frees the model.
struct ModelDeleter {
    void operator()(CModel* m) const { FreeModel(m); }
};
using ModelPtr = std::unique_ptr<CModel, ModelDeleter>;

// The position a deforming anim node holds for listed vertex i at keyframe k,
// in the node's space.
std::array<float, 3> Decoded(const CAnimNode& an, uint32_t k, uint32_t i) {
    // Vertex bytes run keyframe by keyframe, three per listed vertex, so the offset is (k * n + i)
    // * 3; with n = 5, k = 1 and i = 2 that is byte 21. The size_t cast keeps the product out of
    // 32-bit arithmetic.
    uint32_t n = an.m_pNode->m_nVertexList;
    const uint8_t* q = an.m_pVertData + (size_t(k) * n + i) * 3;
    return {q[0] * an.m_vScale[0] + an.m_vTranslation[0],
            q[1] * an.m_vScale[1] + an.m_vTranslation[1],
            q[2] * an.m_vScale[2] + an.m_vTranslation[2]};
}

// Every vertex of the node at keyframe k lies within one quantization step of
// the pose it came from.
void ExpectPose(const CAnimNode& an, uint32_t k, const Pose& pose) {
    // The sizes must agree before indexing, or the loop could read past the node's data.
    ASSERT_EQ(an.m_pNode->m_nVertexList, pose.size());
    for (uint32_t i = 0; i < pose.size(); i++) {
        auto got = Decoded(an, k, i);
        // Quantization truncates, so a decoded value can fall short by up to almost one scale
        // step; the extra 1e-5 keeps a flat axis, whose scale is 0, from needing exact float
        // equality.
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(got[a], pose[i][a], an.m_vScale[a] * 1.001f + 1e-5f)
                << an.m_pNode->m_pName << " keyframe " << k << " vertex " << i << " axis " << a;
    }
}

// Converts straight through ConvertMeshFiles into out.abc in the fixture's folder, with "Idle" as
// the default animation name; Output reads the model back and holds null when there is none.
class Conversion : public MeshportFiles {
  protected:
    MeshportResult Convert(const std::vector<std::string>& files,
                           const std::string& anim = "Idle") {
        return ConvertMeshFiles(files, Path("out.abc"), anim);
    }
    ModelPtr Output() { return ModelPtr(LoadModelFile(Path("out.abc"))); }
};

// The first file gives only the geometry, so the one keyframe, at time 0 and with length 0,
// carries the second file's box. Eight corners and 12 triangles come from the first file.
TEST_F(Conversion, BoxPairGivesOneKeyFramePosedByTheSecondFile) {
    TestMesh first = BoxMesh("box", {0, 0, 0}, {1, 1, 1});
    TestMesh second = BoxMesh("box", {-1, 0, 2}, {2, 3, 4});
    auto r = Convert({Make3ds("a.3ds", {first}), Make3ds("b.3ds", {second})});
    ASSERT_EQ(r.status, kMeshportOk) << r.message;
    EXPECT_EQ(r.message, "");

    ModelPtr m = Output();
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->m_RootNode.m_pName, "box");
    EXPECT_EQ(m->m_RootNode.m_nChildren, 0u);
    EXPECT_EQ(m->m_RootNode.m_Flags, 0x06);
    EXPECT_EQ(m->m_nVerts, 8u);
    EXPECT_EQ(m->m_nBaseVerts, 8u);
    EXPECT_EQ(m->m_nTris, 12u);
    EXPECT_EQ(m->m_nLODs, 0u);
    EXPECT_STREQ(m->m_CommandString, "");
    ASSERT_EQ(m->m_nAnims, 1u);
    const CModelAnim& anim = m->m_pAnims[0];
    EXPECT_STREQ(anim.m_pName, "Idle");
    ASSERT_EQ(anim.m_nKeyFrames, 1u);
    EXPECT_EQ(anim.m_pKeyFrames[0].m_Time, 0u);
    EXPECT_EQ(anim.m_Length, 0u);
    ExpectPose(anim.m_RootNode, 0, second.verts);

    // Face (a, b, c) = (0, 2, 1) becomes corners (c, b, a), coordinates alike.
    EXPECT_EQ(m->m_pTris[0].m_Corners[0], 1);
    EXPECT_EQ(m->m_pTris[0].m_Corners[1], 2);
    EXPECT_EQ(m->m_pTris[0].m_Corners[2], 0);
    // from[c] is the face vertex whose texture coordinate goes to corner c, following the reversed
    // order of the corners.
    const uint16_t from[3] = {1, 2, 0};
    for (int c = 0; c < 3; c++) {
        EXPECT_FLOAT_EQ(m->m_pTriUVs[0].m_uv[c][0], first.uvs[from[c]][0]);
        EXPECT_FLOAT_EQ(m->m_pTriUVs[0].m_uv[c][1], first.uvs[from[c]][1]);
    }
}

// Three files give two keyframes, at 0 and 100, posed by b and c. The animation box takes each
// axis's widest reach over both keyframes, so z reaches 2 from b even though c stops at 1.
TEST_F(Conversion, ThreeFilesGiveKeyFramesZeroAndHundredFromTheLaterFiles) {
    TestMesh a = BoxMesh("box", {0, 0, 0}, {1, 1, 1});
    TestMesh b = BoxMesh("box", {0, 0, 0}, {2, 2, 2});
    TestMesh c = BoxMesh("box", {-1, 0, 0}, {3, 3, 1});
    auto r = Convert({Make3ds("a.3ds", {a}), Make3ds("b.3ds", {b}), Make3ds("c.3ds", {c})});
    ASSERT_EQ(r.status, kMeshportOk) << r.message;

    ModelPtr m = Output();
    ASSERT_TRUE(m);
    const CModelAnim& anim = m->m_pAnims[0];
    ASSERT_EQ(anim.m_nKeyFrames, 2u);
    EXPECT_EQ(anim.m_pKeyFrames[0].m_Time, 0u);
    EXPECT_EQ(anim.m_pKeyFrames[1].m_Time, 100u);
    EXPECT_EQ(anim.m_Length, 100u);
    ExpectPose(anim.m_RootNode, 0, b.verts);
    ExpectPose(anim.m_RootNode, 1, c.verts);

    // Keyframe boxes are the poses' extents; the animation's box covers both.
    const float step = 4.0f / 255.0f;
    // The step bounds one quantization step on every axis: x spreads widest, from -1 to 3, and 4 /
    // 255 covers it, since y spreads 3 and z 2.
    const CBox& k0 = anim.m_pKeyFrames[0].m_Box;
    const CBox& k1 = anim.m_pKeyFrames[1].m_Box;
    for (int ax = 0; ax < 3; ax++) {
        EXPECT_NEAR(k0.m_vMin[ax], 0.0f, step);
        EXPECT_NEAR(k0.m_vMax[ax], 2.0f, step);
    }
    EXPECT_NEAR(k1.m_vMin[0], -1.0f, step);
    EXPECT_NEAR(k1.m_vMax[1], 3.0f, step);
    const float lo[3] = {-1, 0, 0}, hi[3] = {3, 3, 2};
    for (int ax = 0; ax < 3; ax++) {
        EXPECT_NEAR(anim.m_Box.m_vMin[ax], lo[ax], step);
        EXPECT_NEAR(anim.m_Box.m_vMax[ax], hi[ax], step);
        EXPECT_NEAR(anim.m_vDims[ax], (hi[ax] - lo[ax]) * 0.5f, step);
    }
}

// With a single file, that file gives both the geometry and keyframe 0. z spans 0 to 5, so the
// half-extent m_vDims[2] is 2.5.
TEST_F(Conversion, OneFileGivesAStaticModelPosedByIt) {
    TestMesh a = BoxMesh("box", {0, -1, 0}, {1, 1, 5});
    auto r = Convert({Make3ds("a.3ds", {a})});
    ASSERT_EQ(r.status, kMeshportOk) << r.message;
    ModelPtr m = Output();
    ASSERT_TRUE(m);
    const CModelAnim& anim = m->m_pAnims[0];
    ASSERT_EQ(anim.m_nKeyFrames, 1u);
    EXPECT_EQ(anim.m_pKeyFrames[0].m_Time, 0u);
    EXPECT_EQ(anim.m_Length, 0u);
    ExpectPose(anim.m_RootNode, 0, a.verts);
    EXPECT_NEAR(anim.m_vDims[2], 2.5f, 0.05f);
}

// A model read back matches its inputs: the tree, names, triangles, texture
// coordinates, and every keyframe of every node within one step.
TEST_F(Conversion, ModelReadBackMatchesItsInputs) {
    // Four files each hold body (5 vertices), arm (7) and head (a box of 8), shifted by file
    // number, so each keyframe has its own positions. Texture coordinates are set only on body and
    // arm.
    std::vector<std::vector<TestMesh>> files;
    for (int f = 0; f < 4; f++) {
        TestMesh body = LineMesh("body", 5, 0.5f * f);
        TestMesh arm = LineMesh("arm", 7, -1.0f * f);
        TestMesh head = BoxMesh("head", {0, 0, float(f)}, {1, 2, 3.0f + f});
        for (size_t i = 0; i < body.verts.size(); i++)
            body.uvs.push_back({0.1f * i, 0.5f});
        for (size_t i = 0; i < arm.verts.size(); i++)
            arm.uvs.push_back({0.3f, 0.05f * i + 0.1f});
        files.push_back({body, arm, head});
    }
    std::vector<std::string> paths;
    for (size_t f = 0; f < files.size(); f++)
        paths.push_back(Make3ds("f" + std::to_string(f) + ".3ds", files[f]));
    auto r = Convert(paths, "Walk");
    ASSERT_EQ(r.status, kMeshportOk) << r.message;

    ModelPtr m = Output();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->m_nNodes, 3u);
    EXPECT_STREQ(m->m_RootNode.m_pName, "body");
    ASSERT_EQ(m->m_RootNode.m_nChildren, 2u);
    EXPECT_STREQ(m->m_RootNode.m_pChildren[0].m_pName, "arm");
    EXPECT_STREQ(m->m_RootNode.m_pChildren[1].m_pName, "head");
    EXPECT_EQ(m->m_nVerts, 5u + 7u + 8u);
    EXPECT_EQ(m->m_nTris, 3u + 5u + 12u);
    // The children's triangles come first, as their vertices do.
    EXPECT_EQ(m->m_pTris[0].m_Corners[0], 2);
    EXPECT_FLOAT_EQ(m->m_pTriUVs[0].m_uv[0][1], 0.2f);
    // body's vertices follow arm's 7 and head's 8, at 15 to 19. Its first triangle comes after
    // arm's 5 and head's 12, at index 17, and starts at vertex 17 because of the reversal.
    EXPECT_EQ(m->m_pTris[17].m_Corners[0], 17); // body's first face, on vertices 15..17

    const CModelAnim& anim = m->m_pAnims[0];
    EXPECT_STREQ(anim.m_pName, "Walk");
    ASSERT_EQ(anim.m_nKeyFrames, 3u);
    EXPECT_EQ(anim.m_Length, 200u);
    for (uint32_t k = 0; k < 3; k++) {
        // Keyframe k is posed by file k + 1, the first file giving geometry only.
        ExpectPose(anim.m_RootNode, k, files[k + 1][0].verts);
        ExpectPose(anim.m_RootNode.m_pChildren[0], k, files[k + 1][1].verts);
        ExpectPose(anim.m_RootNode.m_pChildren[1], k, files[k + 1][2].verts);
    }
}

// Meshes a, b, c: root a with children b and c; the vertex list holds b's,
// then c's, then a's vertices, so a's face (0, 1, 2) lands on (12, 11, 10).
TEST_F(Conversion, FirstFileBuildsAFlatTreeWithTheRootsVerticesLast) {
    // The offsets of 100, 200 and 300 keep every mesh's positions apart, so a vertex stored under
    // the wrong node would show.
    TestMesh a = LineMesh("a", 3, 100.0f);
    TestMesh b = LineMesh("b", 4, 200.0f);
    TestMesh c = LineMesh("c", 6, 300.0f);
    a.uvs = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
    std::string path = Make3ds("abc.3ds", {a, b, c});

    ModelPtr m(CreateModel());
    // ImportFirstFile runs alone, without FinishImport, so the nodes, vertices and triangles can
    // be checked as built.
    ASSERT_EQ(ImportFirstFile(m.get(), path.c_str(), 1, "Idle"), kImportOk);
    const CModelNode& root = m->m_RootNode;
    EXPECT_STREQ(root.m_pName, "a");
    ASSERT_EQ(root.m_nChildren, 2u);
    EXPECT_STREQ(root.m_pChildren[0].m_pName, "b");
    EXPECT_STREQ(root.m_pChildren[1].m_pName, "c");
    EXPECT_EQ(m->m_nVerts, 13u);
    EXPECT_EQ(m->m_nBaseVerts, 13u);

    struct Expected {
        const CModelNode* node;
        const TestMesh* mesh;
        uint32_t first;
        uint8_t index;
    };
    // Children take their m_iIndex in file order (b 1, c 2) and their vertices first (b at 0, c at
    // 4); the root a comes last at 10 with index 0.
    const Expected expected[] = {
        {&root.m_pChildren[0], &b, 0, 1}, {&root.m_pChildren[1], &c, 4, 2}, {&root, &a, 10, 0}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.node->m_pName);
        EXPECT_EQ(e.node->m_Flags, 0x06);
        EXPECT_EQ(e.node->m_iIndex, e.index);
        EXPECT_EQ(e.node->m_iFirstVert, e.first);
        // m_iEndVert is one past the node's last vertex, so the node's count is m_iEndVert minus
        // m_iFirstVert.
        EXPECT_EQ(e.node->m_iEndVert, e.first + e.mesh->verts.size());
        EXPECT_EQ(e.node->m_pSourceMesh, nullptr);
        ASSERT_EQ(e.node->m_nVertexList, e.mesh->verts.size());
        for (uint32_t i = 0; i < e.node->m_nVertexList; i++) {
            EXPECT_EQ(e.node->m_pVertexList[i], e.first + i);
            const CModelVert& v = m->m_pVerts[e.first + i];
            EXPECT_EQ(v.m_iNode, e.index);
            for (int ax = 0; ax < 3; ax++)
                EXPECT_EQ(v.m_vPos[ax], e.mesh->verts[i][ax]);
        }
        // LineMesh positions grow along the list, so a node's box runs from its first vertex to
        // its last.
        for (int ax = 0; ax < 3; ax++) {
            EXPECT_EQ(e.node->m_Box.m_vMin[ax], e.mesh->verts.front()[ax]);
            EXPECT_EQ(e.node->m_Box.m_vMax[ax], e.mesh->verts.back()[ax]);
        }
    }

    // b's 2 triangles, c's 4, then a's one.
    ASSERT_EQ(m->m_nTris, 7u);
    const CModelTri& t = m->m_pTris[6];
    EXPECT_EQ(t.m_Corners[0], 12);
    EXPECT_EQ(t.m_Corners[1], 11);
    EXPECT_EQ(t.m_Corners[2], 10);
    const CTriUVs& uv = m->m_pTriUVs[6];
    // The uv corners are reversed like the vertex corners: corner 0 takes vertex 2's u of 0.5,
    // corner 1 vertex 1's 0.3, and corner 2 vertex 0's v of 0.2.
    EXPECT_FLOAT_EQ(uv.m_uv[0][0], 0.5f);
    EXPECT_FLOAT_EQ(uv.m_uv[1][0], 0.3f);
    EXPECT_FLOAT_EQ(uv.m_uv[2][1], 0.2f);

    ASSERT_EQ(m->m_nAnims, 1u);
    // The animation's node tree mirrors the model's: a root with two children.
    EXPECT_EQ(m->m_pAnims[0].m_RootNode.m_nChildren, 2u);
    ASSERT_EQ(m->m_nLODs, 0u);
    // The LOD table exists with entry 0 even though the model has no LODs.
    ASSERT_NE(m->m_pLODTable, nullptr);
    EXPECT_EQ(m->m_pLODTable[0], 0);
}

// The toolkit stores one object per name, so the second name is renamed in the
// saved bytes.
std::string SameNames(const std::string& path) {
    // The names have equal length, so overwriting the first "twinB" in place changes no sizes in
    // the file. When the name is not found, the bytes are written back unchanged.
    std::vector<uint8_t> bytes = ReadBytes(path);
    const std::string from = "twinB", to = "twinA";
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
    WriteBytes(path, bytes);
    return path;
}

// Both meshes end up named twinA. Each node still keeps its own vertex count, 3 or 5, and its own
// pose, because the meshes are matched by their place and not by name.
TEST_F(Conversion, MeshesOfTheSameNameEachKeepTheirOwnGeometry) {
    std::string first =
        SameNames(Make3ds("a.3ds", {LineMesh("twinA", 3), LineMesh("twinB", 5, 10.0f)}));
    std::string later =
        SameNames(Make3ds("b.3ds", {LineMesh("twinA", 3, 1.0f), LineMesh("twinB", 5, 20.0f)}));
    auto r = Convert({first, later});
    ASSERT_EQ(r.status, kMeshportOk) << r.message;
    ModelPtr m = Output();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->m_RootNode.m_nChildren, 1u);
    EXPECT_EQ(m->m_RootNode.m_nVertexList, 3u);
    EXPECT_EQ(m->m_RootNode.m_pChildren[0].m_nVertexList, 5u);
    EXPECT_STREQ(m->m_RootNode.m_pChildren[0].m_pName, "twinA");
    // LineMesh with an empty name only supplies the expected positions.
    ExpectPose(m->m_pAnims[0].m_RootNode, 0, LineMesh("", 3, 1.0f).verts);
    ExpectPose(m->m_pAnims[0].m_RootNode.m_pChildren[0], 0, LineMesh("", 5, 20.0f).verts);
}

// A 5-vertex mesh gets 3 triangles. With 0 or 3 texture coordinates, fewer than its vertices,
// every corner takes the default values; with 5 the mesh keeps its own.
TEST_F(Conversion, MeshWithTooFewTextureCoordinatesGetsTheDefaultsOnEveryTriangle) {
    struct Case {
        size_t uvCount;
        bool own;
    };
    const Case cases[] = {{0, false}, {3, false}, {5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uvCount);
        TestMesh mesh = LineMesh("m", 5);
        for (size_t i = 0; i < c.uvCount; i++)
            mesh.uvs.push_back({0.5f, 0.05f * i});
        std::string path = Make3ds("uv" + std::to_string(c.uvCount) + ".3ds", {mesh});
        ModelPtr m(CreateModel());
        ASSERT_EQ(ImportFirstFile(m.get(), path.c_str(), 1, "Idle"), kImportOk);
        ASSERT_EQ(m->m_nTris, 3u);
        const float defaults[3][2] = {{0.01f, 0.01f}, {0.9f, 0.01f}, {0.01f, 0.9f}};
        for (uint32_t t = 0; t < m->m_nTris; t++)
            for (int k = 0; k < 3; k++) {
                if (c.own) {
                    // Corner k of triangle t is face corner 2 - k: vertex t + 2 - k.
                    EXPECT_FLOAT_EQ(m->m_pTriUVs[t].m_uv[k][1], 0.05f * (t + 2 - k));
                } else {
                    EXPECT_EQ(m->m_pTriUVs[t].m_uv[k][0], defaults[k][0]);
                    EXPECT_EQ(m->m_pTriUVs[t].m_uv[k][1], defaults[k][1]);
                }
            }
    }
}

// Keyframe 0 comes from a second copy of a, with identity axes; keyframe 1 from the turned copy.
// The rotation is read as x, y, z, w, so identity is (0, 0, 0, 1) and a quarter turn about z is
// (0, 0, sin 45°, cos 45°). The keyframe position stays at zero.
TEST_F(Conversion, KeyFrameRotationComesFromTheMeshAxes) {
    TestMesh a = LineMesh("m", 3);
    TestMesh turned = a;
    turned.axes = {0, 1, 0, -1, 0, 0, 0, 0, 1}; // a quarter turn about z
    auto r = Convert({Make3ds("a.3ds", {a}), Make3ds("b.3ds", {a}), Make3ds("c.3ds", {turned})});
    ASSERT_EQ(r.status, kMeshportOk) << r.message;
    ModelPtr m = Output();
    ASSERT_TRUE(m);
    const CNodeKeyFrame* keys = m->m_pAnims[0].m_RootNode.m_pKeyFrames;
    const float identity[4] = {0, 0, 0, 1};
    const float quarter[4] = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    const float* got0 = &keys[0].m_Rot.x;
    const float* got1 = &keys[1].m_Rot.x;
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(got0[i], identity[i], 1e-6f);
        EXPECT_NEAR(got1[i], quarter[i], 1e-6f);
    }
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(keys[1].m_vPos[i], 0.0f);
}

// Between a keyframe and one turned by 170 degrees a point passes the quarter
// turn, which neither keyframe's box holds: only the sweep finds it.
TEST_F(Conversion, SweepBetweenKeyFramesWidensTheAnimationBox) {
    // One vertex at (1, 0, 0). Turned by 170° it lands at (cos 170°, sin 170°), about (-0.985,
    // 0.17), so neither keyframe's box reaches past 0.2 on y. Halfway through the turn the vertex
    // passes y = ±1, and only the animation box holds that.
    TestMesh still;
    still.name = "m";
    still.verts = {{1, 0, 0}};
    TestMesh turned = still;
    const float c = std::cos(170.0f * 3.14159265f / 180.0f),
                s = std::sin(170.0f * 3.14159265f / 180.0f);
    turned.axes = {c, s, 0, -s, c, 0, 0, 0, 1};
    auto r =
        Convert({Make3ds("a.3ds", {still}), Make3ds("b.3ds", {still}), Make3ds("c.3ds", {turned})});
    ASSERT_EQ(r.status, kMeshportOk) << r.message;
    ModelPtr m = Output();
    ASSERT_TRUE(m);
    const CModelAnim& anim = m->m_pAnims[0];
    for (int k = 0; k < 2; k++) {
        const CBox& box = anim.m_pKeyFrames[k].m_Box;
        EXPECT_LT(std::max(-box.m_vMin[1], box.m_vMax[1]), 0.2f);
    }
    EXPECT_GT(std::max(-anim.m_Box.m_vMin[1], anim.m_Box.m_vMax[1]), 0.999f);
    EXPECT_NEAR(anim.m_Box.m_vMin[0], c, 1e-4f);
    EXPECT_NEAR(anim.m_Box.m_vMax[0], 1.0f, 1e-4f);
}

// Whatever way the animation box is found, it is exactly the box of the
// keyframes and of 101 weights between each pair of them.
TEST_F(Conversion, AnimationBoxIsTheBoxOfTheWholeSweep) {
    // Four files give three keyframes. The z positions vary with a sine of vertex and file number,
    // so every axis moves. Each case holds the rotation fixed or varies it.
    const std::array<float, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::array<float, 9> quarter = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    const std::array<float, 9> tilted = {1, 0, 0, 0, 0.8f, 0.6f, 0, -0.6f, 0.8f};
    struct Case {
        const char* what;
        std::vector<std::array<float, 9>> axes; // per file
    };
    const Case cases[] = {
        {"no rotation", {identity, identity, identity, identity}},
        {"the same rotation throughout", {quarter, quarter, quarter, quarter}},
        {"rotation changing", {identity, identity, tilted, quarter}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (size_t f = 0; f < c.axes.size(); f++) {
            TestMesh a = LineMesh("a", 6, 0.7f * f), b = LineMesh("b", 4, -1.3f * f);
            for (size_t i = 0; i < a.verts.size(); i++)
                a.verts[i][2] = std::sin(float(i + f)) * 3.0f;
            a.axes = b.axes = c.axes[f];
            paths.push_back(Make3ds("f" + std::to_string(f) + ".3ds", {a, b}));
        }
        ModelPtr m(CreateModel());
        ASSERT_EQ(ImportFirstFile(m.get(), paths[0].c_str(), 3, "Idle"), kImportOk);
        for (uint32_t f = 1; f < paths.size(); f++)
            ASSERT_EQ(ImportNextFile(m.get(), paths[f].c_str(), f - 1, nullptr), kImportOk);
        CModelAnim* anim = &m->m_pAnims[0];
        ASSERT_EQ(FinishImport(m.get(), anim), 1);

        // The box starts inverted, at 9e9 and -9e9, so the first ExtendBox sets both bounds.
        CBox box = {{9e9f, 9e9f, 9e9f}, {-9e9f, -9e9f, -9e9f}};
        // Each keyframe is added on its own, weight 0 of itself, so the pair loop below need not
        // reach t = 1 exactly, though t is summed from 0.01 steps.
        for (uint32_t k = 0; k < 3; k++)
            ExtendBox(m.get(), anim, k, k, 0.0f, &box);
        for (uint32_t k = 0; k + 1 < 3; k++)
            for (float t = 0.0f; t <= 1.0f; t += 0.01f)
                ExtendBox(m.get(), anim, k, k + 1, t, &box);
        for (int ax = 0; ax < 3; ax++) {
            // The model's box must match the sampled one exactly; the half-extents are its
            // dimensions.
            EXPECT_EQ(anim->m_Box.m_vMin[ax], box.m_vMin[ax]) << ax;
            EXPECT_EQ(anim->m_Box.m_vMax[ax], box.m_vMax[ax]) << ax;
            EXPECT_EQ(anim->m_vDims[ax], (box.m_vMax[ax] - box.m_vMin[ax]) * 0.5f) << ax;
        }
    }
}

// 1 + 65535 = 65536 vertices, exactly kMaxModelVerts. The child big holds vertices 0 to 65534 with
// node 1, and the root's single vertex comes last at 65535, the highest index a 16-bit corner can
// hold.
TEST_F(Conversion, ExactlyAsManyVerticesAsCornersCanAddressConverts) {
    TestMesh root = LineMesh("root", 1);
    TestMesh big = LineMesh("big", 65535);
    auto r = Convert({Make3ds("a.3ds", {root, big})});
    ASSERT_EQ(r.status, kMeshportOk) << r.message;
    ModelPtr m = Output();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->m_nVerts, 65536u);
    EXPECT_EQ(m->m_pVerts[0].m_iNode, 1);
    EXPECT_EQ(m->m_pVerts[65534].m_iNode, 1);
    EXPECT_EQ(m->m_pVerts[65535].m_iNode, 0);
    EXPECT_EQ(m->m_RootNode.m_pVertexList[0], 65535);
}

// The messages of every failure, and that nothing is written.
TEST_F(Conversion, BadInputFailsCleanlyWithItsMessage) {
    // 257 meshes is one more than kMaxModelNodes.
    const std::string tooManyMeshes = "many.3ds";
    std::vector<TestMesh> many;
    for (int i = 0; i < 257; i++)
        many.push_back(LineMesh("m" + std::to_string(i), 3));
    Make3ds(tooManyMeshes, many);

    TestMesh good = LineMesh("a", 4);
    TestMesh goodB = LineMesh("b", 5);
    TestMesh empty = LineMesh("a", 0);
    TestMesh badCorner = good;
    badCorner.faces.push_back({0, 1, 4});
    TestMesh notANumber = good;
    notANumber.verts[2][1] = std::nanf("");
    TestMesh infinite = good;
    infinite.verts[0][0] = INFINITY;
    TestMesh notANumberAxis = good;
    notANumberAxis.axes[4] = std::nanf("");

    Make3ds("good.3ds", {good, goodB});
    Make3ds("one.3ds", {good});
    Make3ds("none.3ds", {});
    Make3ds("empty.3ds", {empty});
    Make3ds("corner.3ds", {badCorner});
    Make3ds("nan.3ds", {notANumber});
    Make3ds("inf.3ds", {infinite, goodB});
    Make3ds("axis.3ds", {notANumberAxis, goodB});
    // The 80000 vertices exceed kMaxModelVerts.
    Make3ds("big.3ds", {LineMesh("a", 40000), LineMesh("b", 40000)});
    WriteBytes(Path("garbage.3ds"), std::vector<uint8_t>(300, 0x4D));
    WriteBytes(Path("zero.3ds"), {});
    std::vector<uint8_t> whole = ReadBytes(Path("good.3ds"));
    // The first half of a valid file gives a file that ends inside its data.
    WriteBytes(Path("cut.3ds"),
               std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));

    struct Case {
        const char* what;
        std::vector<std::string> files;
        MeshportStatus status;
        const char* message;
    };
    // Bad files, later files included, give kMeshportLoadFailed with the shared load message. This
    // covers fewer meshes too, which fails as a load and not a count mismatch. Too many vertices
    // or meshes keep that status with their own message.
    const Case cases[] = {
        {"missing file", {"nothing.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"missing later file", {"good.3ds", "nothing.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"not a 3DS file", {"garbage.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"empty file", {"zero.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"cut short", {"cut.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"no meshes", {"none.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"later file without meshes",
         {"good.3ds", "none.3ds"},
         kMeshportLoadFailed,
         kMsgLoadFailed},
        {"later file with fewer meshes",
         {"good.3ds", "one.3ds"},
         kMeshportLoadFailed,
         kMsgLoadFailed},
        {"mesh without vertices", {"empty.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"later mesh without vertices",
         {"one.3ds", "empty.3ds"},
         kMeshportLoadFailed,
         kMsgLoadFailed},
        {"corner past the vertices", {"corner.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"position not a number", {"nan.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"later position infinite", {"good.3ds", "inf.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"axis not a number", {"good.3ds", "axis.3ds"}, kMeshportLoadFailed, kMsgLoadFailed},
        {"too many vertices", {"big.3ds"}, kMeshportLoadFailed, kMsgTooManyVerts},
        {"too many meshes", {tooManyMeshes}, kMeshportLoadFailed, kMsgTooManyMeshes},
        {"no input", {}, kMeshportNoInput, kMsgNoInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> files;
        for (const std::string& f : c.files)
            files.push_back(Path(f));
        MeshportResult r = Convert(files);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(Exists(Path("out.abc")));
    }
    // An empty output name is refused even with good input.
    EXPECT_EQ(ConvertMeshFiles({Path("good.3ds")}, "", "Idle").message, kMsgNoOutput);
}

// first holds a with 4 vertices and b with 5; later is keyframe 1, after first poses keyframe 0.
// The message gives the later mesh's count, then the node's. An output already holding "old" must
// keep its bytes after every failure.
TEST_F(Conversion, CountMismatchFailsWithTheCountsAndWritesNothing) {
    struct Case {
        const char* what;
        std::vector<TestMesh> later;
        const char* message;
    };
    const Case cases[] = {
        {"second mesh", {LineMesh("a", 4), LineMesh("b", 6)}, " Count Mismatch ! 6 vs. 5"},
        {"root mesh", {LineMesh("a", 3), LineMesh("b", 5)}, " Count Mismatch ! 3 vs. 4"},
        // The children are stored before the root, so the child is reported.
        {"both", {LineMesh("a", 9), LineMesh("b", 2)}, " Count Mismatch ! 2 vs. 5"},
    };
    std::string first = Make3ds("first.3ds", {LineMesh("a", 4), LineMesh("b", 5)});
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes(Path("out.abc"), old);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string later = Make3ds("later.3ds", c.later);
        MeshportResult r = Convert({first, first, later});
        EXPECT_EQ(r.status, kMeshportCountMismatch);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(ReadBytes(Path("out.abc")), old);
    }
    std::vector<std::string> entries = ListFolder(dir_);
    // later.3ds is rewritten in each case, so three entries remain.
    EXPECT_EQ(entries.size(), 3u); // first.3ds, later.3ds, out.abc: no temporary file left
}

// Writing into a missing folder, or onto a name that is an existing folder, fails with
// kMeshportWriteFailed; the folder survives, and only a.3ds and taken remain.
TEST_F(Conversion, FailedWriteIsReportedAndLeavesNothing) {
    std::string in = Make3ds("a.3ds", {LineMesh("a", 4)});
    MeshportResult r = ConvertMeshFiles({in}, Path("no/such/folder/out.abc"), "Idle");
    EXPECT_EQ(r.status, kMeshportWriteFailed);
    EXPECT_EQ(r.message, kMsgWriteFailed);

    std::filesystem::create_directory(Path("taken"));
    r = ConvertMeshFiles({in}, Path("taken"), "Idle");
    EXPECT_EQ(r.status, kMeshportWriteFailed);
    EXPECT_TRUE(std::filesystem::is_directory(Path("taken")));
    EXPECT_EQ(ListFolder(dir_).size(), 2u);
}

// A failed load, then an error pushed onto the 3DS toolkit's error state by hand: neither fails
// the following good conversion. ClearErrors3ds afterwards keeps the pushed error out of later
// tests.
TEST_F(Conversion, ToolkitErrorOfAnEarlierConversionDoesNotFailTheNext) {
    WriteBytes(Path("garbage.3ds"), std::vector<uint8_t>(64, 0xFF));
    std::string good = Make3ds("good.3ds", {LineMesh("a", 4)});
    EXPECT_EQ(Convert({Path("garbage.3ds")}).status, kMeshportLoadFailed);
    EXPECT_EQ(Convert({good, good}).status, kMeshportOk);
    PushError3ds(ERR_INVALID_DATA);
    EXPECT_EQ(Convert({good, good}).status, kMeshportOk);
    ClearErrors3ds();
}

// ---- quantization ----

struct Recorded {
    // The expression and module an assertion reports; the line number is ignored.
    std::string expr, module;
};
// Global because the assertion handler is a plain function.
std::vector<Recorded> g_Asserts;
void RecordAssert(const char* expr, const char* module, int) {
    g_Asserts.push_back({expr, module});
}

// Builds a lone node, animation and anim node around positions laid out keyframe by keyframe, with
// keys * m_nVertexList entries. The output bytes start at 0xAA so unwritten ones show. Empty
// vectors give null pointers.
struct QuantizeFixture {
    CModelNode node{};
    CModelAnim anim{};
    CAnimNode an{};
    std::vector<float> temp;
    std::vector<uint8_t> bytes;
    QuantizeFixture(uint32_t keys, const std::vector<std::array<float, 3>>& positions) {
        node.m_nVertexList = uint32_t(positions.size()) / keys;
        anim.m_nKeyFrames = keys;
        an.m_pNode = &node;
        an.m_pAnim = &anim;
        for (const auto& p : positions)
            temp.insert(temp.end(), p.begin(), p.end());
        bytes.assign(temp.size(), 0xAA);
        an.m_TempVertices = temp.empty() ? nullptr : temp.data();
        an.m_pVertData = bytes.empty() ? nullptr : bytes.data();
    }
};

// x spans -2 to 5, so the scale is 7/255 and the translation -2. y stays at 4: scale 0,
// translation 4, every byte 0. Each byte is trunc((v - min) * 255.9 / spread). For x = 1.5: 3.5 *
// 255.9 / 7 = 127.95, so 127. For z = 0.5 over a spread of 1: 127.95, so 127. The maximum gives
// 255.9, which truncates to 255. One scale covers both keyframes.
TEST(QuantizeAnimNode, ExtremesGiveZeroAnd255AndAFlatAxisGivesZero) {
    // Two keyframes of three vertices; y never changes.
    QuantizeFixture f(
        2, {{-2, 4, 0}, {1.5f, 4, 0.25f}, {5, 4, 1}, {0, 4, 0.5f}, {-2, 4, 1}, {5, 4, 0}});
    ASSERT_EQ(QuantizeAnimNode(&f.an), 1);
    EXPECT_FLOAT_EQ(f.an.m_vScale[0], 7.0f / 255.0f);
    EXPECT_FLOAT_EQ(f.an.m_vTranslation[0], -2.0f);
    EXPECT_EQ(f.an.m_vScale[1], 0.0f);
    EXPECT_EQ(f.an.m_vTranslation[1], 4.0f);
    const uint8_t x[6] = {0, 127, 255, 73, 0, 255}; // trunc((v + 2) * 255.9 / 7)
    const uint8_t z[6] = {0, 63, 255, 127, 255, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(f.bytes[i * 3 + 0], x[i]) << i;
        EXPECT_EQ(f.bytes[i * 3 + 1], 0) << i;
        EXPECT_EQ(f.bytes[i * 3 + 2], z[i]) << i;
    }
}

TEST(QuantizeAnimNode, PositionsThatCannotBeQuantizedAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::vector<std::array<float, 3>> points;
    } cases[] = {
        {"spread beyond float range", {{-3e38f, 0, 0}, {3e38f, 0, 0}}},
        {"infinite coordinate", {{0, inf, 0}, {0, 1, 0}}},
        {"NaN coordinate", {{0, 0, nan}, {0, 0, 1}}},
    };
    for (const auto& c : cases) {
        QuantizeFixture f(1, c.points);
        EXPECT_EQ(QuantizeAnimNode(&f.an), 0) << c.what;
    }
}

TEST(QuantizeAnimNode, MissingPositionsOrNoValuesAreAssertionFailures) {
    // The recording handler lets the failed checks be counted here, and resetting it to nullptr
    // afterwards keeps it out of other tests.
    SetModelAssertHandler(RecordAssert);
    g_Asserts.clear();
    QuantizeFixture noTemp(1, {{1, 2, 3}});
    noTemp.an.m_TempVertices = nullptr;
    EXPECT_EQ(QuantizeAnimNode(&noTemp.an), 0);
    QuantizeFixture none(1, {});
    // The dummy array passes the first check, so the second, the count of zero, is reached.
    float dummy[3] = {};
    none.an.m_TempVertices = dummy;
    EXPECT_EQ(QuantizeAnimNode(&none.an), 0);
    SetModelAssertHandler(nullptr);
    ASSERT_EQ(g_Asserts.size(), 2u);
    EXPECT_EQ(g_Asserts[0].expr, "pNode->m_TempVertices");
    EXPECT_EQ(g_Asserts[1].expr, "count > 0");
    EXPECT_EQ(g_Asserts[0].module, "meshport");
    EXPECT_EQ(g_Asserts[1].module, "meshport");
}

} // namespace
