// Scene capture through the plug-in: scenes built in code, checked in the
// file the export writes and in the texts it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scenecast_fixture.h"

using namespace scenefix;
using Texts = std::vector<std::string>;

namespace {

const char kGeneral[] = "Could not export file - an error occurred";

// Exports the scene to out.abc and loads it back; null (and a failure) when
// either fails.
ModelPtr Export(SaaScene& s, ExportRun* runOut = nullptr, const std::string& weld = "") {
    // RunExport is given default options and the optional weld text; the failure message prints
    // the first box's text, so a failed expectation also shows why the export refused.
    ExportRun run = RunExport(s, {}, weld);
    EXPECT_EQ(run.answer, 0) << (run.boxes.empty() ? "" : run.boxes[0].text);
    if (runOut) *runOut = run;
    // A failed export yields null, so every caller asserts on the pointer before reading the
    // model.
    if (run.answer != 0) return nullptr;
    ModelPtr m = LoadAbc("out.abc");
    EXPECT_TRUE(m);
    return m;
}

// Names come out in m_pNodes order, where index 0 is the root and children follow as the tests
// below show.
std::vector<std::string> NodeNames(CModel* m) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < m->m_nNodes; i++)
        names.emplace_back(m->m_pNodes[i]->m_pName);
    return names;
}

CAnimNode* AnimNodeOf(CModel* m, uint32_t anim, const CModelNode* node) {
    // m_pAllNodes of an animation is indexed by the model node's m_iIndex, which is how a model
    // node finds its own keyed data.
    return m->m_pAnims[anim].m_pAllNodes[node->m_iIndex];
}

// The root is picked by the leading number of each top-level name: "1_body" beats "2_tail" (1 <
// 2), a name with no number counts as 0 so "arm" beats "1_body", leading space and sign are read
// so " -3neg" (-3) wins, and 599999 is accepted where a lone 600000 is refused in the export
// tests.
TEST(Capture, TheRootIsTheTopLevelModelWithTheSmallestLeadingNumber) {
    struct Case {
        Texts topLevel;
        std::string root;
    } cases[] = {
        {{"2_tail", "1_body"}, "1_body"},  {{"1_body", "arm"}, "arm"}, // no number counts as 0
        {{"x", "y", "1_body"}, "x"},                                   // the first of equals wins
        {{"5", " -3neg", "+4"}, " -3neg"}, {{"700000", "599999"}, "599999"},
    };
    for (const Case& c : cases) {
        SaaScene s;
        for (const std::string& name : c.topLevel) {
            int q = AddQuad(s, name, -1);
            // Each top-level quad gets a child named "-9", lower than every case, so it would win
            // if children were considered.
            AddQuad(s, "-9", q); // children are no candidates
        }
        ModelPtr m = Export(s);
        ASSERT_TRUE(m);
        EXPECT_EQ(std::string(m->m_RootNode.m_pName), c.root);
        // Removing the file lets the next case export; an existing out.abc without append is
        // refused.
        std::remove("out.abc");
    }
}

// Only a "D_" or "d_" prefix marks deformation: it is cut from the name and the node gets flags 6
// instead of 2, while "D", "Darm" and "x_arm" stay rigid and "D_" leaves an empty name.
TEST(Capture, TheDeformingPrefixOfMeshNames) {
    struct Case {
        std::string name;
        int type;
        std::string node;
        uint8_t flags;
        std::string debug;
    } cases[] = {
        {"D_arm", kSaaTypeMesh, "arm", 6, "Node: arm (deformation)\n"},
        {"d_arm", kSaaTypePatchMesh, "arm", 6, "Node: arm (deformation)\n"},
        {"D", kSaaTypeMesh, "D", 2, "Node: D (rigid)\n"},
        {"Darm", kSaaTypeMesh, "Darm", 2, "Node: Darm (rigid)\n"},
        {"D_", kSaaTypeMesh, "", 6, "Node:  (deformation)\n"},
        {"x_arm", kSaaTypeMesh, "x_arm", 2, "Node: x_arm (rigid)\n"},
    };
    for (const Case& c : cases) {
        SaaScene s;
        int root = AddModel(s, "root");
        int mesh = AddQuad(s, c.name, root);
        // Setting a patch-mesh type shows that it takes the same naming path as a mesh.
        s.models[mesh].type = c.type;
        ExportRun run;
        ModelPtr m = Export(s, &run);
        ASSERT_TRUE(m);
        // Two nodes: the root at index 0 and the mesh at index 1.
        ASSERT_EQ(m->m_nNodes, 2u);
        const CModelNode* node = m->m_pNodes[1];
        EXPECT_EQ(std::string(node->m_pName), c.node);
        EXPECT_EQ(node->m_Flags, c.flags) << c.name;
        // debug[0] is the "Building geometry" header and children are walked before parents, so
        // the mesh's line is debug[1].
        EXPECT_EQ(run.debug.at(1), c.debug);
        // Bit 4 set means a deforming node here: only those carry a vertex list of the quad's 4
        // vertices and count in m_nDeformNodes.
        if (c.flags & 4) {
            EXPECT_EQ(node->m_nVertexList, 4u);
            EXPECT_EQ(m->m_nDeformNodes, 1u);
        }
        std::remove("out.abc");
    }
}

// The camera, the light and group (a null with only a light under it) are pruned, while D_holder
// stays because a mesh lies below it.
TEST(Capture, ANullModelKeepsItsPrefixAndStaysWithAMeshBelow) {
    SaaScene s;
    int root = AddModel(s, "root");
    AddModel(s, "cam", kSaaTypeCamera, root);
    int group = AddModel(s, "group", kSaaTypeNull, root);
    AddModel(s, "light", kSaaTypeLight, group);
    int holder = AddModel(s, "D_holder", kSaaTypeNull, root);
    AddQuad(s, "quad", holder);
    ExportRun run;
    ModelPtr m = Export(s, &run);
    ASSERT_TRUE(m);
    EXPECT_EQ(NodeNames(m.get()), (Texts{"root", "D_holder", "quad"}));
    // The null keeps its "D_" prefix and gets flags 1: the prefix gives a null no deformation bit
    // and no cut name.
    EXPECT_EQ(m->m_pNodes[1]->m_Flags, 1);
    // The pruned models were walked all the same.
    EXPECT_EQ(run.debug, (Texts{"Building geometry ---------\n", "Node: cam (rigid)\n",
                                "Node: light (rigid)\n", "Node: group (rigid)\n",
                                "Node: quad (rigid)\n", "nTris: 2\n", "Node: D_holder (rigid)\n",
                                "Node: root (rigid)\n", "---------------------------\n\n"}));
}

// The root stays through pruning, but a model of no triangle shows nothing:
// it is refused rather than written empty.
TEST(Capture, ARootWithNothingBelowIsRefusedForHavingNoTriangle) {
    // A lone camera becomes the root, so the scene has a model but no triangle, and the export
    // answers 124 with two texts.
    SaaScene s;
    AddModel(s, "lonely", kSaaTypeCamera);
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(),
              (Texts{"Error: no triangles in scene; a model without one shows nothing", kGeneral}));
}

// The parent quad is placed at x 10 and the child at 0, so the x of a vertex tells which quad it
// came from.
TEST(Capture, GeometryInPostOrderWithCornersReversed) {
    SaaScene s;
    int parent = AddQuad(s, "parent", -1, 10, 0, 0);
    AddQuad(s, "child", parent, 0, 0, 0);
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    // Two quads of 4 vertices and 2 triangles each: 8 and 4.
    ASSERT_EQ(m->m_nVerts, 8u);
    ASSERT_EQ(m->m_nTris, 4u);
    // The child's vertices come first, and carry the child's node index.
    EXPECT_EQ(m->m_pVerts[0].m_vPos[0], 0.0f);
    // The parent's vertices start at index 4, after the child's four, as walking children first
    // makes them.
    EXPECT_EQ(m->m_pVerts[4].m_vPos[0], 10.0f);
    EXPECT_EQ(m->m_pVerts[0].m_iNode, 1);
    EXPECT_EQ(m->m_pVerts[4].m_iNode, 0);
    // A scene triangle 0 1 2 is stored as 2 1 0 and 0 2 3 as 3 2 0; the parent's triangles are the
    // same shifted by its 4 vertices.
    const uint16_t expected[4][3] = {{2, 1, 0}, {3, 2, 0}, {6, 5, 4}, {7, 6, 4}};
    for (int t = 0; t < 4; t++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(m->m_pTris[t].m_Corners[c], expected[t][c]) << t << " " << c;
}

TEST(Capture, TextureCoordinatesFromTheCropRectangle) {
    SaaScene s;
    int q = AddQuad(s, "quad", -1);
    // The crop spans 2..61 in u and 4..29 in v of a 64 x 32 image, so a stored u is (2 + u * (61 -
    // 2)) / 64: u = 1 gives 61/64.
    s.textures.push_back(SaaTexture2D{"skin", 64, 32, 2, 4, 61, 29});
    s.models[q].texture = 0;
    // Six values, one per corner of the quad's two triangles, in scene corner order.
    s.models[q].cornerU = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    s.models[q].cornerV = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    auto U = [](float u) { return u * 59.0f / 64.0f + 2.0f / 64.0f; };
    auto V = [](float v) { return v * 25.0f / 32.0f + 4.0f / 32.0f; };
    // Stored corner 0 takes the third control vertex's coordinates.
    const CTriUVs& t0 = m->m_pTriUVs[0];
    // Because corners are stored reversed, stored corner 0 of triangle 0 takes scene corner 2's
    // (1, 1), corner 1 keeps (1, 0), and corner 2 takes corner 0's (0, 0).
    EXPECT_FLOAT_EQ(t0.m_uv[0][0], U(1.0f));
    EXPECT_FLOAT_EQ(t0.m_uv[0][1], V(1.0f));
    EXPECT_FLOAT_EQ(t0.m_uv[1][0], U(1.0f));
    EXPECT_FLOAT_EQ(t0.m_uv[1][1], V(0.0f));
    EXPECT_FLOAT_EQ(t0.m_uv[2][0], U(0.0f));
    EXPECT_FLOAT_EQ(t0.m_uv[2][1], V(0.0f));
    // Triangle 1's stored corner 0 is its third scene corner, (0, 1).
    EXPECT_FLOAT_EQ(m->m_pTriUVs[1].m_uv[0][0], U(0.0f));
    EXPECT_FLOAT_EQ(m->m_pTriUVs[1].m_uv[0][1], V(1.0f));
    // The crop rectangle is as it was.
    EXPECT_EQ(s.textures[0].cropUMax, 61);
    EXPECT_EQ(s.textures[0].cropVMax, 29);
}

TEST(Capture, WithoutATextureEveryCoordinateIsZero) {
    SaaScene s;
    AddQuad(s, "quad", -1);
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    // The reader lifts a stored 0 to its smallest coordinate.
    for (uint32_t t = 0; t < m->m_nTris; t++)
        for (int c = 0; c < 3; c++) {
            // The comparison is exact because the lifted value is one fixed number.
            EXPECT_EQ(m->m_pTriUVs[t].m_uv[c][0], 0.0001f);
            EXPECT_EQ(m->m_pTriUVs[t].m_uv[c][1], 0.0001f);
        }
}

// The old joining, at the distance the weld used to have.
const char kOldWeld[] = "0.0031622";

// Welding happens only within one mesh: mesh a loses one of its 6 vertices, while b and c, added
// with the same arguments, keep all 4 vertices each.
TEST(Capture, VerticesOfOneMeshWeldButNotAcrossMeshes) {
    SaaScene s;
    int root = AddModel(s, "root");
    int a = AddModel(s, "a", kSaaTypeMesh, root);
    // Vertex 3 lies 0.001 from vertex 0 (squared distance 0.000001): welded.
    // Vertex 4 lies 0.004 from vertex 1: kept.
    SetMesh(s, a, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.001, 0, 0, 1.004, 0, 0, 0, 0, 1},
            {0, 1, 2, 3, 4, 5});
    AddQuad(s, "b", root);
    AddQuad(s, "c", root);
    ModelPtr m = Export(s, nullptr, kOldWeld);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->m_nVerts, 5u + 4u + 4u);
    // No extra vertices are added beyond the base ones.
    EXPECT_EQ(m->m_nBaseVerts, m->m_nVerts);
    // The first triangle (stored 2 1 0) now names the survivor of 0 and 3.
    const CModelTri& t0 = m->m_pTris[0];
    // Stored corner 2 of triangle 0 is scene vertex 0; its x of 0.001 shows the survivor carries
    // vertex 3's position.
    EXPECT_EQ(m->m_pVerts[t0.m_Corners[2]].m_vPos[0], 0.001f);
}

// A strip of w x h cells of side cell, every quad with its own four corners
// (as per-corner data splits them), in the xy plane.
void SetSplitStrip(SaaScene& s, int model, int w, int h, double cell) {
    std::vector<double> xyz;
    std::vector<int> corners;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // base is the number of vertices appended so far, three coordinates each.
            int base = static_cast<int>(xyz.size() / 3);
            for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
                xyz.insert(xyz.end(), {(x + dx) * cell, (y + dy) * cell, 0.0});
            corners.insert(corners.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
    SetMesh(s, model, xyz, corners);
}

// The 2000 split corners of a 20 x 25 strip join to its 21 x 26 grid points at 2 mm, at 20
// micrometres and at 50 m alike, so the joining follows the node's size rather than a fixed
// distance, and no triangle is lost.
TEST(Capture, FineDetailKeepsEveryTriangleAndOnlyCopiesOfAPlaceJoin) {
    struct Case {
        const char* what;
        int w, h;
        double cell;
        uint32_t verts, tris;
    } cases[] = {
        {"4 x 5 cm strip of 2 mm quads", 20, 25, 0.002, 21 * 26, 1000},
        {"the same at a hundredth", 20, 25, 0.00002, 21 * 26, 1000},
        {"a 1 km strip of 50 m quads", 20, 25, 50.0, 21 * 26, 1000},
        {"one quad", 1, 1, 1.0, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaaScene s;
        int q = AddModel(s, "strip", kSaaTypeMesh);
        SetSplitStrip(s, q, c.w, c.h, c.cell);
        ExportRun run;
        ModelPtr m = Export(s, &run);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->m_nVerts, c.verts);
        EXPECT_EQ(m->m_nTris, c.tris);
        // An empty list of texts means no dropped-triangle notice and no box.
        EXPECT_TRUE(run.Texts().empty()) << run.Texts()[0];
        std::remove("out.abc");
    }
}

TEST(Capture, NeighboursJustApartDoNotJoinThroughACopyBetweenThem) {
    // 1e-6 of this node's diagonal (about 1.4) is 1.4e-6: vertices 0 and 1
    // are one place, 1 and 2 too, but 0 and 2 are not.
    SaaScene s;
    int q = AddModel(s, "q", kSaaTypeMesh);
    // Five vertices, three of them 1e-6 apart on x, in three triangles each sharing vertices 3 and
    // 4.
    SetMesh(s, q, {0, 0, 0, 1e-6, 0, 0, 2e-6, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 3, 4, 2, 3, 4, 1, 3, 4});
    ExportRun run;
    ModelPtr m = Export(s, &run);
    ASSERT_TRUE(m);
    // Five become four: exactly one pair joins, not all three of 0, 1 and 2 as a chain through
    // vertex 1 would.
    EXPECT_EQ(m->m_nVerts, 4u);
    EXPECT_EQ(m->m_nTris, 3u);
}

// With the default joining only the added triangle folds; at the old 3 mm distance every 2 mm cell
// folds (1000 + 1), so do the Globe's 1 mm corners (2), and nothing is left to write, so the
// answer is 124.
TEST(Capture, DroppedTrianglesAreCountedPerNodeAndNoneLeftIsRefused) {
    struct Case {
        const char* what;
        std::string weld;
        int answer;
        Texts texts;
    } cases[] = {
        {"copies joined, 1 triangle of strip drops",
         "",
         0,
         {"node strip: 1 degenerate triangle dropped"}},
        {"the old joining at 3 mm folds the whole strip",
         "0.0031622",
         124,
         {"node strip: 1001 degenerate triangles dropped",
          "node Globe: 2 degenerate triangles dropped",
          "Error: no triangles in scene; a model without one shows nothing", kGeneral}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaaScene s;
        int root = AddModel(s, "root");
        int q = AddModel(s, "strip", kSaaTypeMesh, root);
        SetSplitStrip(s, q, 20, 25, 0.002);
        // One more triangle whose corners 0 and 1 are copies of one place.
        s.models[q].corners.insert(s.models[q].corners.end(), {0, 4, 1});
        // Vertices hold four values each, so index 16 is vertex 4's x; moving it onto vertex 0
        // leaves cell 1's own triangles stretched but whole.
        s.models[q].vertices[4 * 4] = 0;
        s.models[q].vertices[4 * 4 + 1] = 0;
        s.models[q].vertices[4 * 4 + 2] = 0;
        int g = AddModel(s, "Globe", kSaaTypeMesh, root);
        // Four corners 1 mm apart: kept by the default joining and folded only by the old
        // distance.
        SetMesh(s, g, {5, 0, 0, 5.001, 0, 0, 5, 0.001, 0, 5.001, 0.001, 0}, {0, 1, 2, 1, 3, 2});
        ExportRun run = RunExport(s, {}, c.weld);
        EXPECT_EQ(run.answer, c.answer);
        // Each node reports its own count in walk order, and the noun is singular for one
        // triangle.
        EXPECT_EQ(run.Texts(), c.texts);
        std::remove("out.abc");
    }
}

// Vertices with no corner list give no triangle, which is refused like an empty scene.
TEST(Capture, APointCloudIsRefusedNotWrittenAsAnEmptyModel) {
    SaaScene s;
    int p = AddModel(s, "points", kSaaTypeMesh);
    SetMesh(s, p, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {});
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(),
              (Texts{"Error: no triangles in scene; a model without one shows nothing", kGeneral}));
    // The refusal happens before anything is written: no out.abc exists afterwards.
    FILE* f = std::fopen("out.abc", "rb");
    EXPECT_FALSE(f);
    if (f) std::fclose(f);
}

TEST(Capture, ATriangleMadeDegenerateByTheWeldGoesWithItsCoordinates) {
    SaaScene s;
    int q = AddModel(s, "quad", kSaaTypeMesh);
    // Vertex 1 lies 1 mm from vertex 0, so under the old joining triangle 0 1 2 folds and triangle
    // 1 3 4 stays.
    SetMesh(s, q, {0, 0, 0, 0.001, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 4});
    s.textures.push_back(SaaTexture2D{"t", 2, 2, 0, 0, 1, 1}); // u = u' / 2
    s.models[q].texture = 0;
    s.models[q].cornerU = {0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.5f};
    s.models[q].cornerV = {0, 0, 0, 0, 0, 0};
    ModelPtr m = Export(s, nullptr, kOldWeld);
    ASSERT_TRUE(m);
    // One triangle left, and five vertices become four.
    ASSERT_EQ(m->m_nTris, 1u);
    EXPECT_EQ(m->m_nVerts, 4u);
    // The kept triangle's u of 0.5 over a width of 2 gives 0.25; if the dropped triangle's
    // coordinates had stayed, this would read 0.1 / 2 = 0.05.
    EXPECT_FLOAT_EQ(m->m_pTriUVs[0].m_uv[0][0], 0.25f);
}

TEST(Capture, NormalsPointOutOfTheSceneFrontAndZeroWhereThereIsNone) {
    SaaScene s;
    int q = AddModel(s, "quad", kSaaTypeMesh);
    // Triangle 0 faces +z; triangle 1 is a line; vertex 6 is used by nothing.
    SetMesh(s, q, {0, 0, 0, 1, 0, 0, 1, 1, 0, 5, 0, 0, 6, 0, 0, 7, 0, 0, 9, 9, 9},
            {0, 1, 2, 3, 4, 5});
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    // A line triangle with distinct corners is kept; only corners at one place make a triangle be
    // dropped.
    ASSERT_EQ(m->m_nTris, 2u);
    // A unit normal of +z is stored as 127 on z.
    EXPECT_EQ(m->m_pTris[0].m_Normal[2], 127);
    EXPECT_EQ(m->m_pTris[0].m_Normal[0], 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(m->m_pTris[1].m_Normal[i], 0);
        // Vertex 3 touches only the line triangle, so it has no face to average and stays zero, as
        // does the unused vertex 6.
        EXPECT_EQ(m->m_pVerts[3].m_Normal[i], 0);
        EXPECT_EQ(m->m_pVerts[6].m_Normal[i], 0);
    }
    EXPECT_EQ(m->m_pVerts[0].m_Normal[2], 127);
}

// With no key anywhere the play range (frames 5 to 50) is not sampled: one key frame at 0 of
// length 0.
TEST(Capture, WithoutKeysOneKeyFrameAtTimeZero) {
    SaaScene s;
    s.startFrame = 5;
    s.endFrame = 50;
    AddQuad(s, "quad", -1, 2, 3, 4);
    ExportRun run;
    ModelPtr m = Export(s, &run);
    ASSERT_TRUE(m);
    const CModelAnim& a = m->m_pAnims[0];
    ASSERT_EQ(a.m_nKeyFrames, 1u);
    EXPECT_EQ(a.m_pKeyFrames[0].m_Time, 0u);
    EXPECT_EQ(a.m_Length, 0u);
    // Box status lines run from key frame 1 to n - 1 of n, so a single key frame prints none.
    for (const std::string& st : run.status)
        EXPECT_EQ(st.find("Generating"), std::string::npos);
}

TEST(Capture, KeysInsideThePlayRangeBecomeMillisecondTimes) {
    SaaScene s;
    s.framesPerSecond = 30;
    s.startFrame = 10;
    s.endFrame = 40;
    int root = AddModel(s, "root");
    int q = AddQuad(s, "quad", root);
    // Key times are in seconds; at 30 per second these are frames 10 and 40, the ends of the play
    // range.
    SetKeys(s, root, kSaaRotZ, {10.0 / 30, 40.0 / 30});
    // Outside the range: clamped onto its ends; the same frame twice counts once.
    SetKeys(s, q, kSaaTransY, {0.0, 100.0, 25.0 / 30});
    // Frame 25 again, from another curve, adds no key frame: frames 10, 25 and 40 make three.
    SetKeys(s, q, kSaaShape, {25.0 / 30});
    ExportRun run;
    ModelPtr m = Export(s, &run);
    ASSERT_TRUE(m);
    const CModelAnim& a = m->m_pAnims[0];
    ASSERT_EQ(a.m_nKeyFrames, 3u);
    double t0 = 10.0 / 30;
    EXPECT_EQ(a.m_pKeyFrames[0].m_Time, 0u);
    // (25/30 - 10/30) * 1000 gives 500 ms, and the last key gives 1000 ms, which is also the
    // length.
    EXPECT_EQ(a.m_pKeyFrames[1].m_Time, static_cast<uint32_t>((25.0 / 30 - t0) * 1000));
    EXPECT_EQ(a.m_pKeyFrames[2].m_Time, static_cast<uint32_t>((40.0 / 30 - t0) * 1000));
    EXPECT_EQ(a.m_Length, a.m_pKeyFrames[2].m_Time);
    EXPECT_EQ(run.status, (Texts{"Retrieving model geometry", "Retrieving animation",
                                 "Generating bounding box from keyframe 1 / 3",
                                 "Generating bounding box from keyframe 2 / 3", "Writing file"}));
}

TEST(Capture, InvalidCurvesAreNotAsked) {
    SaaScene s;
    s.endFrame = 30;
    int q = AddQuad(s, "quad", -1);
    // A curve whose first field is false is skipped even though it holds a key at 0.5.
    s.models[q].fcurves[kSaaTransX] = SaaFcurve{false, {0.5}};
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->m_pAnims[0].m_nKeyFrames, 1u);
}

// Column-vector rotation about X, then Y, then Z.
void RotateXYZ(const double r[3], const double p[3], double out[3]) {
    // The product is Rz * Ry * Rx * p: x is applied first.
    double v[3] = {p[0], p[1], p[2]};
    double c = std::cos(r[0]), s = std::sin(r[0]);
    double y = c * v[1] - s * v[2], z = s * v[1] + c * v[2];
    v[1] = y, v[2] = z;
    c = std::cos(r[1]), s = std::sin(r[1]);
    double x = c * v[0] + s * v[2];
    z = -s * v[0] + c * v[2];
    v[0] = x, v[2] = z;
    c = std::cos(r[2]), s = std::sin(r[2]);
    x = c * v[0] - s * v[1];
    y = s * v[0] + c * v[1];
    out[0] = x, out[1] = y, out[2] = v[2];
}

// Keys at 0, 1 and 2 seconds at 10 per second give frames 0, 10 and 20, and evaluate sets that
// frame's rotation and translation.
TEST(Capture, EachKeyFrameHoldsTheNodesRotationAndTranslation) {
    SaaScene s;
    s.framesPerSecond = 10;
    s.startFrame = 0;
    s.endFrame = 20;
    int root = AddModel(s, "root");
    int q = AddQuad(s, "quad", root);
    SetKeys(s, q, kSaaRotX, {0.0, 1.0, 2.0});
    auto rotationAt = [](double f, double r[3]) {
        // All three angles change with the frame and none is zero at the start, so a wrong axis
        // order would show.
        r[0] = 0.3 * f / 10, r[1] = -0.5 * f / 10 + 0.2, r[2] = 1.1 * f / 10 - 2.9;
    };
    s.evaluate = [=](SaaScene& sc, double f) {
        rotationAt(f, sc.models[q].rotation);
        sc.models[q].translation[0] = f;
        sc.models[q].translation[2] = -f / 2;
    };
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    const CModelNode* node = FindNode(m.get(), "quad");
    ASSERT_TRUE(node);
    const CAnimNode* an = AnimNodeOf(m.get(), 0, node);
    const double frames[3] = {0, 10, 20};
    for (int k = 0; k < 3; k++) {
        const CNodeKeyFrame& key = an->m_pKeyFrames[k];
        // Translations are stored as they are, as floats.
        EXPECT_EQ(key.m_vPos[0], static_cast<float>(frames[k]));
        EXPECT_EQ(key.m_vPos[2], static_cast<float>(-frames[k] / 2));
        double r[3];
        rotationAt(frames[k], r);
        Matrix4 mat = QuatToMatrix(key.m_Rot);
        const double p[3] = {1, 2, 3};
        double want[3];
        RotateXYZ(r, p, want);
        for (int i = 0; i < 3; i++) {
            // Row i of the 4 x 4 matrix times p gives the i-th output axis, compared with the same
            // rotation applied by RotateXYZ.
            double got = mat.m[4 * i] * p[0] + mat.m[4 * i + 1] * p[1] + mat.m[4 * i + 2] * p[2];
            EXPECT_NEAR(got, want[i], 1e-4) << "keyframe " << k << " axis " << i;
        }
    }
}

TEST(Capture, HalfTurnRotationsStayFinite) {
    SaaScene s;
    s.endFrame = 3;
    int q = AddQuad(s, "quad", -1);
    // Key times k/30 land on frames 0 to 3, which evaluate uses as an index into the four half
    // turns.
    SetKeys(s, q, kSaaRotX, {0.0, 1.0 / 30, 2.0 / 30, 3.0 / 30});
    s.evaluate = [q](SaaScene& sc, double f) {
        const double turns[4][3] = {{M_PI, 0, 0}, {0, M_PI, 0}, {0, 0, M_PI}, {M_PI, M_PI, 0}};
        for (int i = 0; i < 3; i++)
            sc.models[q].rotation[i] = turns[static_cast<int>(f)][i];
    };
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    // The quad is the only model, so its key frames sit on the animation's root node.
    const CAnimNode* an = &m->m_pAnims[0].m_RootNode;
    const double axes[4][3] = {{M_PI, 0, 0}, {0, M_PI, 0}, {0, 0, M_PI}, {M_PI, M_PI, 0}};
    for (int k = 0; k < 4; k++) {
        Matrix4 mat = QuatToMatrix(an->m_pKeyFrames[k].m_Rot);
        const double p[3] = {1, 2, 3};
        double want[3];
        RotateXYZ(axes[k], p, want);
        for (int i = 0; i < 3; i++) {
            double got = mat.m[4 * i] * p[0] + mat.m[4 * i + 1] * p[1] + mat.m[4 * i + 2] * p[2];
            EXPECT_NEAR(got, want[i], 1e-3) << "keyframe " << k << " axis " << i;
        }
    }
}

// Each axis gets its own offset and step: x runs 0 to 4.7 and is stored as a byte, so its step is
// 4.7 spread over 255 steps, while z never moves and gets a step of 0.
TEST(Capture, DeformingVerticesAreQuantizedPerAxis) {
    SaaScene s;
    s.framesPerSecond = 10;
    s.endFrame = 10;
    int root = AddModel(s, "root");
    int arm = AddQuad(s, "D_arm", root);
    SetKeys(s, arm, kSaaShape, {0.0, 0.5, 1.0});
    std::vector<double> rest = s.models[arm].vertices;
    auto posAt = [](double base, int axis, double f) { return axis == 0 ? base + f * 0.37 : base; };
    s.evaluate = [=](SaaScene& sc, double f) {
        std::vector<double>& v = sc.models[arm].vertices;
        for (size_t i = 0; i < v.size(); i++)
            v[i] = i % 4 == 3 ? 1.0 : posAt(rest[i], static_cast<int>(i % 4), f);
    };
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    const CModelNode* node = FindNode(m.get(), "arm");
    ASSERT_TRUE(node);
    const CAnimNode* an = AnimNodeOf(m.get(), 0, node);
    // x runs from 0 (vertex 0 at frame 0) to 1 + 3.7 (vertex 1 at frame 10).
    EXPECT_FLOAT_EQ(an->m_vTranslation[0], 0.0f);
    EXPECT_FLOAT_EQ(an->m_vScale[0], 4.7f * 0.003921569f);
    EXPECT_EQ(an->m_vScale[2], 0.0f); // flat in z
    const double frames[3] = {0, 5, 10};
    for (int k = 0; k < 3; k++)
        for (uint32_t j = 0; j < node->m_nVertexList; j++)
            for (int a = 0; a < 3; a++) {
                // Vertex data is laid out key frame first, then position in the node's vertex
                // list, then axis, one byte each.
                uint8_t q = an->m_pVertData[(k * node->m_nVertexList + j) * 3 + a];
                double got = an->m_vTranslation[a] + q * an->m_vScale[a];
                double want = posAt(rest[4 * j + a], a, frames[k]);
                // A decoded position lies within one step of the true one.
                EXPECT_NEAR(got, want, an->m_vScale[a] + 1e-6) << k << " " << j << " " << a;
            }
    // Rigid nodes are not scaled.
    const CAnimNode* rootAnim = &m->m_pAnims[0].m_RootNode;
    // Rigid nodes keep a step of 1 and an offset of 0.
    EXPECT_EQ(rootAnim->m_vScale[0], 1.0f);
    EXPECT_EQ(rootAnim->m_vTranslation[0], 0.0f);
}

TEST(Capture, AWeldedDeformingMeshKeepsOneListEntryPerSceneVertex) {
    SaaScene s;
    int arm = AddModel(s, "D_arm", kSaaTypeMesh);
    // Vertices 0 and 3 are both at the origin.
    SetMesh(s, arm, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 1, 2, 3, 1, 2});
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    const CModelNode* node = FindNode(m.get(), "arm");
    ASSERT_TRUE(node);
    // The list keeps the scene's 4 vertices while the model has 3, and entries 0 and 3 name the
    // same model vertex.
    ASSERT_EQ(node->m_nVertexList, 4u);
    EXPECT_EQ(m->m_nVerts, 3u);
    EXPECT_EQ(node->m_pVertexList[0], node->m_pVertexList[3]);
}

TEST(Capture, TheBoxesCoverEveryKeyFrameAndWhatLiesBetween) {
    SaaScene s;
    s.framesPerSecond = 10;
    s.endFrame = 10;
    int root = AddModel(s, "root");
    int q = AddQuad(s, "quad", root);
    SetKeys(s, q, kSaaTransX, {0.0, 1.0});
    // Keys at 0 and 1 s at 10 per second are frames 0 and 10, where x is 0 and 3, so the quad's x
    // spans 0..1, then 3..4.
    s.evaluate = [q](SaaScene& sc, double f) { sc.models[q].translation[0] = f * 0.3; };
    ModelPtr m = Export(s);
    ASSERT_TRUE(m);
    const CModelAnim& a = m->m_pAnims[0];
    ASSERT_EQ(a.m_nKeyFrames, 2u);
    EXPECT_NEAR(a.m_pKeyFrames[0].m_Box.m_vMin[0], 0.0f, 1e-6);
    EXPECT_NEAR(a.m_pKeyFrames[0].m_Box.m_vMax[0], 1.0f, 1e-6);
    EXPECT_NEAR(a.m_pKeyFrames[1].m_Box.m_vMin[0], 3.0f, 1e-5);
    EXPECT_NEAR(a.m_pKeyFrames[1].m_Box.m_vMax[0], 4.0f, 1e-5);
    EXPECT_NEAR(a.m_Box.m_vMin[0], 0.0f, 1e-6);
    EXPECT_NEAR(a.m_Box.m_vMax[0], 4.0f, 1e-5);
    // For x, 2 is half the overall width of 4.
    EXPECT_NEAR(a.m_vDims[0], 2.0f, 1e-5);
    EXPECT_NEAR(a.m_vDims[1], 0.5f, 1e-6);
    EXPECT_NEAR(a.m_vDims[2], 0.0f, 1e-6);
}

TEST(Capture, AMeshThatStopsBeingOneStopsTheCaptureWithCode1) {
    SaaScene s;
    s.endFrame = 1;
    int arm = AddQuad(s, "D_arm", -1);
    SetKeys(s, arm, kSaaShape, {1.0 / 30});
    // At frame 1 the arm stops being a mesh; the capture ends with code 1.
    s.evaluate = [arm](SaaScene& sc, double f) { sc.models[arm].type = f > 0 ? 0 : kSaaTypeMesh; };
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), (Texts{"Error importing animation data (error code 1).", kGeneral}));
}

TEST(Capture, MoreVerticesThanTheFormatHoldsIsAClearError) {
    SaaScene s;
    int big = AddModel(s, "big", kSaaTypeMesh);
    // 65536 vertices, one more than the limit, though the single triangle uses only three of them.
    std::vector<double> xyz(3 * 65536);
    for (size_t i = 0; i < 65536; i++)
        xyz[3 * i] = static_cast<double>(i);
    SetMesh(s, big, xyz, {0, 1, 2});
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(),
              (Texts{"Error: too many vertices in scene (more than 65535)", kGeneral}));
}

TEST(Capture, MoreNodesThanTheFormatHoldsIsAClearError) {
    SaaScene s;
    int root = AddModel(s, "root");
    for (int i = 0; i < 256; i++)
        AddQuad(s, "q" + std::to_string(i), root, i * 2.0);
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), (Texts{"Error: too many nodes in scene (more than 256)", kGeneral}));
}

TEST(Capture, ASceneWhoseChildrenLoopFailsInsteadOfRecursingForever) {
    SaaScene s;
    int a = AddModel(s, "a");
    int b = AddModel(s, "b", kSaaTypeNull, a);
    // a is b's child and b is a's, so the tree loops; only the general message is shown.
    s.models[b].children.push_back(a);
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), Texts{kGeneral});
}

} // namespace
