// The scene library stand-in answers the calls from the installed scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "saa.h"
#include "saa_host.h"

namespace {

// root (null) -> body (mesh, 2 triangles over 4 vertices, textured) -> tip (null)
SaaScene MakeScene() {
    // The scene runs at 24 frames per second, so one second is frame 24 and frame 12 is half a
    // second, as FunctionCurvesKeysAndFrames checks.
    SaaScene s;
    s.name = "Scene";
    s.framesPerSecond = 24;
    s.startFrame = 1;
    s.endFrame = 48;
    // The indices of this vector are what the children and parent fields refer to: root 0, body 1,
    // tip 2.
    s.models.resize(3);
    s.models[0].name = "root";
    s.models[0].children = {1};
    s.models[1].name = "body";
    s.models[1].type = kSaaTypeMesh;
    s.models[1].parent = 0;
    s.models[1].children = {2};
    // Four components per vertex, so 16 numbers make the four vertices counted by
    // SAA_modelGetNbTriVertices; vertex 2 is the third group, {1, 1, 0, 1}.
    s.models[1].vertices = {0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1};
    // Three corners per triangle, giving triangles 0,1,2 and 0,2,3; SAA_ctrlVertexGetIndices must
    // hand back exactly this order.
    s.models[1].corners = {0, 1, 2, 0, 2, 3};
    // One u and one v per corner, not per vertex, so the six values line up with the six corners
    // above; corner 1 has u 1 and corner 5 has v 1.
    s.models[1].cornerU = {0, 1, 1, 0, 1, 0};
    s.models[1].cornerV = {0, 0, 1, 0, 1, 1};
    // Refers to the first entry of textures; only body sets one, and the root's texture query is
    // expected to fail.
    s.models[1].texture = 0;
    // Only the Y rotation gets a curve, so the X curve element comes back invalid; the key at 1.0
    // is the time read back from the second key.
    s.models[1].fcurves[kSaaRotY] = SaaFcurve{true, {0.5, 1.0}};
    s.models[2].name = "tip";
    s.models[2].parent = 1;
    // A 64 by 32 image whose crop minimum reads back as 2, 4; a crop maximum set beyond the image
    // clamps to 63, 31, one less than each size.
    s.textures.push_back(SaaTexture2D{"skin", 64, 32, 2, 4, 61, 29});
    return s;
}

// Installs a fresh scene before each test and fetches the scene element and the three model
// elements, which come back in model order, so m_[1] is body.
class SaaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scene_ = MakeScene();
        // The library keeps this pointer, not a copy: a change to scene_ after this call, such as
        // the evaluate callback, still reaches it.
        SaaSetScene(&scene_);
        // A fatal assertion here stops the test body from running, so no test proceeds with an
        // unset scene element.
        ASSERT_EQ(SAA_sceneGetCurrent(&s_), SAA_SUCCESS);
        int n = 0;
        ASSERT_EQ(SAA_sceneGetNbModels(&s_, &n), SAA_SUCCESS);
        ASSERT_EQ(n, 3);
        // Asks for exactly the three models counted just above.
        ASSERT_EQ(SAA_sceneGetModels(&s_, 3, m_), SAA_SUCCESS);
    }
    // Uninstalls the scene so that later tests never reach scene_ after this fixture is gone.
    void TearDown() override { SaaSetScene(nullptr); }

    SaaScene scene_;
    SAA_Elem s_;
    SAA_Elem m_[3];
};

// The element and key sizes are fixed at compile time, so a change to their layout fails the build
// rather than a run.
TEST_F(SaaTest, ElementsAreTwentyBytesAndCarryTheModel) {
    static_assert(sizeof(SAA_Elem) == 20);
    static_assert(sizeof(SAA_FcurveKey) == 36);
    char name[16];
    int level = -1, type = -1;
    ASSERT_EQ(SAA_elementGetName(&s_, &m_[1], sizeof name, name), SAA_SUCCESS);
    EXPECT_STREQ(name, "body");
    // With room for three bytes the name is cut to two characters plus the terminator, and the
    // call still succeeds.
    ASSERT_EQ(SAA_elementGetName(&s_, &m_[1], 3, name), SAA_SUCCESS);
    EXPECT_STREQ(name, "bo");
    // The level counts parents: root is 0, body 1 and tip 2.
    ASSERT_EQ(SAA_elementGetHierarchyLevel(&s_, &m_[2], &level), SAA_SUCCESS);
    EXPECT_EQ(level, 2);
    ASSERT_EQ(SAA_modelGetType(&s_, &m_[1], &type), SAA_SUCCESS);
    // The mesh type set in the scene is reported through the API's own model type constant.
    EXPECT_EQ(type, SAA_MODEL_MESH);

    int n = 0;
    SAA_Elem child;
    ASSERT_EQ(SAA_modelGetNbChildren(&s_, &m_[0], &n), SAA_SUCCESS);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(SAA_modelGetChildren(&s_, &m_[0], 1, &child), SAA_SUCCESS);
    // The child element must match the one from SAA_sceneGetModels byte for byte, so the same
    // model always gives identical bytes.
    EXPECT_EQ(std::memcmp(&child, &m_[1], sizeof child), 0);
    // Asking for more children than the model has fails instead of filling the extra slot.
    EXPECT_NE(SAA_modelGetChildren(&s_, &m_[0], 2, &child), SAA_SUCCESS);
}

TEST_F(SaaTest, ElementsOfAnEarlierSceneOrGarbageAreRefused) {
    SAA_Elem junk;
    // An element of arbitrary bytes must be refused both by the validity check and by an ordinary
    // model call.
    std::memset(&junk, 0xAB, sizeof junk);
    int type;
    EXPECT_FALSE(SAA_elementIsValid(&s_, &junk));
    EXPECT_NE(SAA_modelGetType(&s_, &junk, &type), SAA_SUCCESS);
    SaaScene other = MakeScene();
    // Another scene, built by the same MakeScene, becomes current; the old elements must stop
    // working although the models are identical.
    SaaSetScene(&other);
    // The scene element taken before the switch is refused.
    EXPECT_NE(SAA_modelGetType(&s_, &m_[0], &type), SAA_SUCCESS);
    SAA_Elem s2;
    ASSERT_EQ(SAA_sceneGetCurrent(&s2), SAA_SUCCESS);
    // Even with the current scene's element, a model element from the earlier scene gets
    // SAA_ERROR, so elements must tell which scene they came from, not only which model.
    EXPECT_EQ(SAA_modelGetType(&s2, &m_[0], &type), SAA_ERROR);
}

TEST_F(SaaTest, MeshGeometryThroughTrianglesAndControlVertices) {
    int n = 0, m = 0;
    // Six corners at three per triangle give the two triangles.
    ASSERT_EQ(SAA_modelGetNbTriangles(&s_, &m_[1], 0, 0, &n), SAA_SUCCESS);
    ASSERT_EQ(n, 2);
    // The root has no mesh, so counting its triangles fails.
    EXPECT_NE(SAA_modelGetNbTriangles(&s_, &m_[0], 0, 0, &n), SAA_SUCCESS); // no mesh
    SAA_Elem tris[2], cvs[6];
    int idx[6];
    ASSERT_EQ(SAA_modelGetTriangles(&s_, &m_[1], 0, 0, 2, tris), SAA_SUCCESS);
    // Three control vertices per triangle: two triangles fill all six slots.
    ASSERT_EQ(SAA_triangleGetCtrlVertices(&s_, &m_[1], 0, 0, 2, tris, cvs), SAA_SUCCESS);
    ASSERT_EQ(SAA_ctrlVertexGetIndices(&s_, &m_[1], 6, cvs, idx), SAA_SUCCESS);
    EXPECT_EQ(std::vector<int>(idx, idx + 6), (std::vector<int>{0, 1, 2, 0, 2, 3}));
    // Control vertices of one model are no use with another.
    EXPECT_NE(SAA_ctrlVertexGetIndices(&s_, &m_[2], 6, cvs, idx), SAA_SUCCESS);

    // The 16 vertex numbers give four vertices.
    ASSERT_EQ(SAA_modelGetNbTriVertices(&s_, &m_[1], &m), SAA_SUCCESS);
    ASSERT_EQ(m, 4);
    SAA_DVector v[4];
    ASSERT_EQ(SAA_modelGetTriVertices(&s_, &m_[1], 4, v), SAA_SUCCESS);
    // v[2] comes from the third group of four numbers, {1, 1, 0, 1}.
    EXPECT_EQ(v[2].x, 1);
    EXPECT_EQ(v[2].y, 1);
    EXPECT_EQ(v[2].w, 1);
    // Asking for five vertices when there are four fails.
    EXPECT_NE(SAA_modelGetTriVertices(&s_, &m_[1], 5, v), SAA_SUCCESS);
    EXPECT_EQ(SAA_modelClearTriangles(&s_, &m_[1]), SAA_SUCCESS);

    SAA_Elem tex;
    float u[6], vv[6];
    // The root has no texture, so there is no texture element to fetch.
    EXPECT_NE(SAA_modelRelationGetT2DGlbElements(&s_, &m_[0], 1, &tex), SAA_SUCCESS);
    ASSERT_EQ(SAA_modelRelationGetT2DGlbElements(&s_, &m_[1], 1, &tex), SAA_SUCCESS);
    // UVs are read per control vertex, so u[1] is cornerU[1] and vv[5] is cornerV[5], both 1.
    ASSERT_EQ(SAA_triCtrlVertexGetGlobalUVTxtCoords(&s_, &m_[1], 6, cvs, 1, &tex, u, vv),
              SAA_SUCCESS);
    EXPECT_EQ(u[1], 1.0f);
    EXPECT_EQ(vv[5], 1.0f);
}

TEST_F(SaaTest, SettingTheCropMaximumClampsToTheImage) {
    SAA_Elem tex;
    ASSERT_EQ(SAA_modelRelationGetT2DGlbElements(&s_, &m_[1], 1, &tex), SAA_SUCCESS);
    int u, v;
    ASSERT_EQ(SAA_texture2DGetCropMin(&s_, &tex, &u, &v), SAA_SUCCESS);
    EXPECT_EQ(u, 2);
    EXPECT_EQ(v, 4);
    // A maximum far beyond the image is clamped to its last pixel, 63 and 31 for the 64 by 32
    // texture.
    ASSERT_EQ(SAA_texture2DSetCropMax(&s_, &tex, 0x7FFF, 0x7FFF), SAA_SUCCESS);
    ASSERT_EQ(SAA_texture2DGetCropMax(&s_, &tex, &u, &v), SAA_SUCCESS);
    EXPECT_EQ(u, 63);
    EXPECT_EQ(v, 31);
}

TEST_F(SaaTest, FunctionCurvesKeysAndFrames) {
    SAA_Elem rx, ry, rz;
    // Only ry is a real curve; rx and rz come back as elements that fail the validity check.
    ASSERT_EQ(SAA_modelFcurveGetRotation(&s_, &m_[1], &rx, &ry, &rz), SAA_SUCCESS);
    EXPECT_FALSE(SAA_elementIsValid(&s_, &rx));
    ASSERT_TRUE(SAA_elementIsValid(&s_, &ry));
    int n = 0;
    ASSERT_EQ(SAA_fcurveGetNbKeys(&s_, &ry, &n), SAA_SUCCESS);
    ASSERT_EQ(n, 2);
    SAA_FcurveKey keys[2];
    ASSERT_EQ(SAA_fcurveGetKeys(&s_, &ry, 2, keys), SAA_SUCCESS);
    double t = 0;
    ASSERT_EQ(SAA_fcurveKeyGetTime(&s_, &keys[1], &t), SAA_SUCCESS);
    EXPECT_EQ(t, 1.0);
    // 1.0 s at 24 frames per second is frame 24.
    EXPECT_EQ(SAA_seconds2Frame(&s_, t), 24);
    // 24 times (1/24 minus 1e-9) is just under 1, and the answer is 1, so the frame is not
    // truncated down to 0.
    EXPECT_EQ(SAA_seconds2Frame(&s_, 1.0 / 24 - 1e-9), 1);
    // Frame 12 at 24 frames per second is half a second.
    EXPECT_DOUBLE_EQ(SAA_frame2Seconds(&s_, 12), 0.5);
}

TEST_F(SaaTest, SettingTheCurrentFrameEvaluatesTheScene) {
    std::vector<double> seen;
    // Set after the scene was installed; the library runs it when the frame is set, and it writes
    // twice the frame into body's X translation.
    scene_.evaluate = [&](SaaScene& s, double frame) {
        seen.push_back(frame);
        s.models[1].translation[0] = frame * 2;
    };
    // Frame 7 runs the callback once, leaving body's X translation at 14.
    ASSERT_EQ(SAA_sceneSetPlayCtrlCurrentFrame(&s_, 7), SAA_SUCCESS);
    int f = 0;
    ASSERT_EQ(SAA_sceneGetPlayCtrlCurrentFrame(&s_, &f), SAA_SUCCESS);
    EXPECT_EQ(f, 7);
    double x, y, z;
    ASSERT_EQ(SAA_modelGetTranslation(&s_, &m_[1], 0, &x, &y, &z), SAA_SUCCESS);
    EXPECT_EQ(x, 14);
    // The callback ran exactly once and only for frame 7.
    EXPECT_EQ(seen, std::vector<double>{7});
}

// Column-vector product R * p with R the transpose of the row-vector matrix.
void Rotate(const float m[16], const double p[3], double out[3]) {
    // Output component c reads column c of the first three rows; for p = (0,1,0) that is simply
    // m[4 + c], the second row.
    for (int c = 0; c < 3; c++)
        out[c] = p[0] * m[0 * 4 + c] + p[1] * m[1 * 4 + c] + p[2] * m[2 * 4 + c];
}

TEST(SaaMatrix, XYZRotationTurnsAboutXThenYThenZ) {
    // A quarter turn about each axis.
    const double h = M_PI / 2;
    float m[16];
    // X by a quarter turn takes y to z; then Y takes z to x; then Z takes x to y.
    ASSERT_EQ(SAA_matrixCreateXYZRotation(h, h, h, m), SAA_SUCCESS);
    double p[3] = {0, 1, 0}, q[3];
    Rotate(m, p, q);
    // y goes to z under X, z to x under Y, x to y under Z: y ends where it began.
    EXPECT_NEAR(q[0], 0, 1e-6);
    EXPECT_NEAR(q[1], 1, 1e-6);
    EXPECT_NEAR(q[2], 0, 1e-6);
    double p2[3] = {1, 0, 0}, q2[3];
    // x: X keeps it, Y takes x to -z, Z keeps -z.
    Rotate(m, p2, q2);
    EXPECT_NEAR(q2[0], 0, 1e-6);
    EXPECT_NEAR(q2[1], 0, 1e-6);
    EXPECT_NEAR(q2[2], -1, 1e-6);
    // Only the corner m[15] is checked to be 1, and m[3] and m[12] to be 0.
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[12], 0.0f);
}

TEST(SaaCustomValues, OnlyTheInstalledHandleAnswers) {
    SaaCustomValues values;
    values.text["strOutput"] = "out.abc";
    values.state["bAppendAnimInfo"] = 1;
    // The returned handle is the only one the lookups accept; an uninstalled object of the same
    // type is refused.
    void* handle = SaaSetCustomValues(&values);
    int len = 0;
    ASSERT_EQ(SAA_cusvalGetStringLength(handle, "strOutput", &len), SAA_SUCCESS);
    // The length leaves out the terminator, so the buffer gets len + 1, eight bytes.
    EXPECT_EQ(len, 7);
    char buf[8] = {};
    ASSERT_EQ(SAA_cusvalGetStringValue(handle, "strOutput", len + 1, buf), SAA_SUCCESS);
    EXPECT_STREQ(buf, "out.abc");
    int16_t state = 0;
    ASSERT_EQ(SAA_cusvalGetStateValue(handle, "bAppendAnimInfo", &state), SAA_SUCCESS);
    EXPECT_EQ(state, 1);
    // A key that was never set fails.
    EXPECT_NE(SAA_cusvalGetStringLength(handle, "missing", &len), SAA_SUCCESS);
    SaaCustomValues other;
    EXPECT_NE(SAA_cusvalGetStringLength(&other, "strOutput", &len), SAA_SUCCESS);
    // Uninstalls before values goes out of scope.
    SaaSetCustomValues(nullptr);
}

TEST(SaaHostUi, StatusAndDebugTextsAreRecordedAndBoxesGoToTheInstalledBox) {
    // Echo is turned off for the test and turned back on at its end, so later tests run with it on
    // again.
    SaaSetEcho(false);
    SaaClearRecorded();
    SaaSetStatusText("Writing file");
    SaaDebugOutput("Node: a (rigid)\n");
    // Each call is recorded once, in order, with its text unchanged, trailing newline included.
    EXPECT_EQ(SaaStatusTexts(), std::vector<std::string>{"Writing file"});
    EXPECT_EQ(SaaDebugOutputs(), std::vector<std::string>{"Node: a (rigid)\n"});
    RecordingMsgBox box;
    box.answer = MsgBoxAnswer::Yes;
    SaaSetMsgBox(&box);
    // The message goes to the installed box, and its preset answer is what SaaShowMessage returns.
    EXPECT_EQ(SaaShowMessage("Cap", "Text", MsgBoxStyle::YesNo, MsgBoxIcon::Question),
              MsgBoxAnswer::Yes);
    // Uninstalled before box leaves scope; what the box recorded can still be read afterwards.
    SaaSetMsgBox(nullptr);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].caption, "Cap");
    // Clearing empties the recorded texts.
    SaaClearRecorded();
    EXPECT_TRUE(SaaStatusTexts().empty());
    SaaSetEcho(true);
}

TEST(SaaInit, SecondStartAnswersThree) {
    // Another test in the same process may have started the library already, so either answer is
    // accepted the first time.
    int first = SAA_sceneInitInternal("SDKv1.71.6");
    EXPECT_TRUE(first == SAA_SUCCESS || first == SAA_ALREADY_INITIALISED);
    // A second start in the process must report that the library is already initialised.
    EXPECT_EQ(SAA_sceneInitInternal("SDKv1.71.6"), SAA_ALREADY_INITIALISED);
}

} // namespace
