// The export flow of the plug-in, run through dlopen as its host runs it:
// the messages in their order, the answer, and the file left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytestream.h"
#include "scenecast_fixture.h"
#include "scratch.h"
#include "test_files.h"

using namespace scenefix;
using testkit::Exists;
using testkit::ReadBytes;
using testkit::WriteBytes;
using Texts = std::vector<std::string>;

namespace {

// The last text of each failed export checked here.
const char kGeneral[] = "Could not export file - an error occurred";

// root (null) with a quad under it that moves along x from frame 0 to 30.
SaaScene MovingQuad() {
    SaaScene s;
    s.startFrame = 0;
    s.endFrame = 30;
    int root = AddModel(s, "root");
    int quad = AddQuad(s, "quad", root);
    SetKeys(s, quad, kSaaTransX, {0.0, 1.0});
    s.evaluate = [quad](SaaScene& sc, double frame) {
        sc.models[quad].translation[0] = frame / 10;
    };
    return s;
}

// The same tree with other names and a rigid quad.
SaaScene RenamedQuad() {
    SaaScene s;
    int root = AddModel(s, "other");
    AddQuad(s, "tile", root);
    return s;
}

TEST(Export, NewFileHoldsTheSceneAndOneStaticModelAnimation) {
    SaaScene s = MovingQuad();
    // Without append the animation name is ignored and the single animation is "static_model".
    ExportRun run = RunExport(s, {.animation = "Ignored"});
    ASSERT_EQ(run.answer, 0);
    // A successful export shows no box, only status lines.
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.status, (Texts{"Retrieving model geometry", "Retrieving animation",
                                 "Generating bounding box from keyframe 1 / 2", "Writing file"}));
    EXPECT_EQ(run.debug,
              (Texts{"Building geometry ---------\n", "Node: quad (rigid)\n", "nTris: 2\n",
                     "Node: root (rigid)\n", "---------------------------\n\n"}));
    ModelPtr m = LoadAbc("out.abc");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->m_nAnims, 1u);
    EXPECT_STREQ(m->m_pAnims[0].m_pName, "static_model");
    EXPECT_EQ(m->m_nNodes, 2u);
    EXPECT_EQ(m->m_nVerts, 4u);
    EXPECT_EQ(m->m_nTris, 2u);
    // No temporary file is left beside the output.
    EXPECT_EQ(testkit::ListFolder("."), Texts{"out.abc"});
}

// Without append an existing file is refused with an information box and keeps its three bytes.
TEST(Export, ExistingFileWithoutAppendIsLeftAlone) {
    SaaScene s = MovingQuad();
    ASSERT_TRUE(WriteBytes("out.abc", {1, 2, 3}));
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), (Texts{"Error: out.abc already exists", kGeneral}));
    ASSERT_EQ(run.boxes.size(), 2u);
    EXPECT_EQ(run.boxes[0].caption, "Scenecaster");
    EXPECT_EQ(run.boxes[0].icon, MsgBoxIcon::Information);
    EXPECT_EQ(run.boxes[1].caption, "Scenecaster");
    EXPECT_EQ(ReadBytes("out.abc"), (std::vector<uint8_t>{1, 2, 3}));
}

// Append with no file writes a new file whose one animation takes the given name.
TEST(Export, AppendWithoutAFileWritesANewOneNamedAfterTheAnimation) {
    SaaScene s = MovingQuad();
    ExportRun run = RunExport(s, {.append = true, .animation = "Walk"});
    ASSERT_EQ(run.answer, 0);
    EXPECT_TRUE(run.boxes.empty());
    ModelPtr m = LoadAbc("out.abc");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->m_nAnims, 1u);
    EXPECT_STREQ(m->m_pAnims[0].m_pName, "Walk");
}

// Forty characters in, the first 31 kept.
TEST(Export, AnAnimationNameIsCutTo31Characters) {
    SaaScene s = MovingQuad();
    std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    ASSERT_EQ(RunExport(s, {.append = true, .animation = forty}).answer, 0);
    ModelPtr m = LoadAbc("out.abc");
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(m->m_pAnims[0].m_pName), forty.substr(0, 31));
}

TEST(Export, AppendAddsTheAnimationToAFileWithTheSameTree) {
    SaaScene s = MovingQuad();
    ASSERT_EQ(RunExport(s).answer, 0);
    std::vector<uint8_t> first = ReadBytes("out.abc");

    // Names differ, the shape is the same: accepted.
    SaaScene renamed = RenamedQuad();
    // Only the tree's shape is compared, so renamed nodes are accepted after a yes/no question.
    ExportRun run = RunExport(renamed, {.append = true, .animation = "Wave"});
    ASSERT_EQ(run.answer, 0);
    EXPECT_EQ(run.Texts(), Texts{"Filename exists - append current animation to this file?"});
    EXPECT_EQ(run.boxes[0].style, MsgBoxStyle::YesNo);
    EXPECT_EQ(run.boxes[0].icon, MsgBoxIcon::Question);
    ModelPtr m = LoadAbc("out.abc");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->m_nAnims, 2u);
    EXPECT_STREQ(m->m_pAnims[0].m_pName, "static_model");
    // The file's first animation keeps its 2 key frames, and the appended rigid scene with no keys
    // adds one of 1.
    EXPECT_EQ(m->m_pAnims[0].m_nKeyFrames, 2u);
    EXPECT_STREQ(m->m_pAnims[1].m_pName, "Wave");
    EXPECT_EQ(m->m_pAnims[1].m_nKeyFrames, 1u);
    // The loaded file's own nodes stay as they were.
    EXPECT_TRUE(FindNode(m.get(), "quad"));
    EXPECT_FALSE(FindNode(m.get(), "tile"));
    EXPECT_NE(ReadBytes("out.abc"), first);
}

// A file with strips stores its vertices' texture coordinates; the exporter
// reads the file it appends to as its own, with the triangles' coordinates
// taken into the vertices, and writes those.
TEST(Export, AppendWritesTheTrianglesCoordinatesIntoTheVertices) {
    SaaScene s = MovingQuad();
    ASSERT_EQ(RunExport(s).answer, 0);
    {
        ModelPtr m = LoadAbc("out.abc");
        ASSERT_TRUE(m);
        ASSERT_GT(m->m_nBaseVerts, 0u);
        // One strip word makes the saved file carry per-vertex coordinates, all set to 0.5 so that
        // a copied value would show.
        m->m_nStripWords = 1;
        m->m_pStripWords = static_cast<uint32_t*>(ModelAlloc(sizeof(uint32_t)));
        for (uint32_t v = 0; v < m->m_nVerts; v++)
            m->m_pVerts[v].m_u = m->m_pVerts[v].m_v = 0.5f;
        ByteStream* out = OpenFileByteStream("out.abc", "wb");
        ASSERT_NE(out, nullptr);
        SaveModel(m.get(), out);
        CloseFileByteStream(out);
        ModelPtr stored = LoadAbc("out.abc");
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->m_pVerts[0].m_u, 0.5f);
    }
    ASSERT_EQ(RunExport(s, {.append = true, .animation = "Again"}).answer, 0);
    ModelPtr m = LoadAbc("out.abc");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->m_nAnims, 2u);
    // Later triangles overwrite earlier ones, so each slot ends with the last corner naming that
    // vertex.
    std::vector<const float*> want(m->m_nVerts, nullptr); // the last corner on each vertex
    for (uint32_t t = 0; t < m->m_nTris; t++)
        for (int c = 0; c < 3; c++)
            want[m->m_pTris[t].m_Corners[c]] = m->m_pTriUVs[t].m_uv[c];
    // After appending, each base vertex holds its last corner's coordinates, not the 0.5 that was
    // stored.
    for (uint32_t v = 0; v < m->m_nBaseVerts; v++) {
        ASSERT_NE(want[v], nullptr) << v;
        ASSERT_NE(want[v][0], 0.5f) << "the stored coordinates must differ from the triangles'";
        EXPECT_EQ(m->m_pVerts[v].m_u, want[v][0]) << v;
        EXPECT_EQ(m->m_pVerts[v].m_v, want[v][1]) << v;
    }
}

TEST(Export, AppendAnsweredNoLeavesTheFile) {
    SaaScene s = MovingQuad();
    ASSERT_EQ(RunExport(s).answer, 0);
    std::vector<uint8_t> before = ReadBytes("out.abc");
    // Answering No to the append question fails with 124 and leaves the bytes as they were.
    ExportRun run = RunExport(s, {.append = true, .answer = MsgBoxAnswer::No});
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(),
              (Texts{"Filename exists - append current animation to this file?", kGeneral}));
    EXPECT_EQ(ReadBytes("out.abc"), before);
}

// Trees that differ by one node anywhere are refused, and the file kept.
TEST(Export, AppendToADifferentTreeIsRefused) {
    SaaScene base = MovingQuad();
    ASSERT_EQ(RunExport(base).answer, 0);
    std::vector<uint8_t> before = ReadBytes("out.abc");

    SaaScene more = MovingQuad();
    // Parent 1 is the quad, so the extra quad goes one level down; "beside" goes under the root at
    // index 0.
    AddQuad(more, "extra", 1, 5, 0, 0); // below the quad
    SaaScene fewer;
    AddQuad(fewer, "alone", -1);
    SaaScene wider = MovingQuad();
    AddQuad(wider, "beside", 0, 5, 0, 0);
    const struct {
        SaaScene* scene;
        const char* difference;
    } cases[] = {
        {&more, "the model has 2 nodes, the scene 3; first difference: node 1, quad, has 0 "
                "children in the model, 1 in the scene"},
        {&fewer, "the model has 2 nodes, the scene 1; first difference: node 0 is root in the "
                 "model, alone in the scene"},
        {&wider, "the model has 2 nodes, the scene 3; first difference: node 0, root, has 1 "
                 "child in the model, 2 in the scene"},
    };
    for (const auto& c : cases) {
        ExportRun run = RunExport(*c.scene, {.append = true});
        EXPECT_EQ(run.answer, 124);
        EXPECT_EQ(run.Texts(),
                  (Texts{"Filename exists - append current animation to this file?",
                         "The model in the file specified does not match the current model",
                         c.difference, kGeneral}));
        // Four boxes: the question, the mismatch warning, the difference and the general message.
        ASSERT_EQ(run.boxes.size(), 4u);
        EXPECT_EQ(run.boxes[1].icon, MsgBoxIcon::Warning);
        EXPECT_EQ(ReadBytes("out.abc"), before);
    }
}

TEST(Export, AppendToAFileThatIsNoModelLeavesItUntouched) {
    SaaScene s = MovingQuad();
    // Bytes that are no model give "Invalid file version" and stay untouched.
    std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'b', 'c'};
    ASSERT_TRUE(WriteBytes("out.abc", junk));
    ExportRun run = RunExport(s, {.append = true});
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), (Texts{"Filename exists - append current animation to this file?",
                                  "Invalid file version", kGeneral}));
    EXPECT_EQ(ReadBytes("out.abc"), junk);
}

TEST(Export, AppendToWhatCannotBeReadSaysSo) {
    SaaScene s = MovingQuad();
    // ScratchFolder must answer a non-empty path named out.abc, which then exists but cannot be
    // read as a file.
    ASSERT_FALSE(testkit::ScratchFolder("out.abc").empty());
    ExportRun run = RunExport(s, {.append = true});
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), (Texts{"Filename exists - append current animation to this file?",
                                  "Could not read in file", kGeneral}));
}

TEST(Export, AnEmptySceneHasNoModels) {
    SaaScene s;
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), (Texts{"Error: no models found in scene", kGeneral}));
    // Error boxes from the capture carry "Scenecast", while the general message carries
    // "Scenecaster".
    EXPECT_EQ(run.boxes[0].caption, "Scenecast");
    EXPECT_EQ(run.boxes[1].caption, "Scenecaster");
    EXPECT_FALSE(Exists("out.abc"));
}

TEST(Export, NoTopLevelModelBelowTheStartingNumber) {
    SaaScene s;
    // A lone top-level model numbered 600000 counts as none.
    AddQuad(s, "600000", -1);
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), (Texts{"Error: no models found in scene", kGeneral}));
    EXPECT_FALSE(Exists("out.abc"));
}

TEST(Export, WithoutAnOutputNameOnlyTheGeneralMessage) {
    SaaScene s = MovingQuad();
    // Without an output value there is no specific message, only the general one.
    ExportRun run = RunExport(s, {.setOutput = false});
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), Texts{kGeneral});
}

TEST(Export, AFailedWriteSaysSoAndLeavesNothing) {
    SaaScene s = MovingQuad();
    ExportRun run = RunExport(s, {.output = "no/such/folder/out.abc"});
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(),
              (Texts{"Could not write file.  The file may be read-only or your disk may be full.",
                     "Could not write no/such/folder/out.abc: cannot create a file in "
                     "no/such/folder: No such file or directory",
                     kGeneral}));
    EXPECT_EQ(run.boxes[0].caption, "Scenecaster");
    // The failure comes at the last step: status has reached "Writing file", and the folder is
    // left empty.
    EXPECT_EQ(run.status.back(), "Writing file");
    EXPECT_TRUE(testkit::ListFolder(".").empty());
}

TEST(Export, ACaptureErrorIsReportedWithItsCode) {
    // A deforming mesh that gains a vertex once the scene moves.
    SaaScene s;
    s.endFrame = 10;
    int arm = AddQuad(s, "D_arm", -1);
    SetKeys(s, arm, kSaaShape, {10.0 / 30});
    s.evaluate = [arm](SaaScene& sc, double frame) {
        // From frame 1 on, one four-value vertex is added, and the capture stops with code 4.
        if (frame > 0) sc.models[arm].vertices.insert(sc.models[arm].vertices.end(), {0, 0, 5, 1});
    };
    ExportRun run = RunExport(s);
    EXPECT_EQ(run.answer, 124);
    EXPECT_EQ(run.Texts(), (Texts{"Error importing animation data (error code 4).", kGeneral}));
    EXPECT_EQ(run.boxes[0].caption, "Scenecast");
    EXPECT_FALSE(Exists("out.abc"));
}

TEST(Export, CleanupAnswersZero) {
    // cleanup answers 0.
    EXPECT_EQ(RunCleanup(), 0);
}

} // namespace
