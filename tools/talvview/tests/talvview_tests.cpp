// The viewer over the stand-in module (set-up, placement, keys, mouse and
// console line, the scene it lists), the program's command line, and the
// sample figure drawn by the real renderer against its reference frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "world_building.h"
#include "display.h"
#include "engine_world.h"
#include "enginehost.h"
#include "run_program.h"
#include "sample_figure.h"
#include "sample_krt.h"
#include "sample_level.h"
#include "sample_model.h"
#include "pictures.h"
#include "scratch.h"
#include "test_files.h"
#include "viewer.h"
#include "world.h"

namespace {

const std::string kStubDir = STUB_MODULE_DIR;
const std::string kReferenceDir = REFERENCE_DIR;
const std::string kProgramDir = PROGRAM_DIR; // where the program finds rastel.ren

// Every sample is written to a relative name in the current folder. An ASSERT here returns only
// from this helper: the calling test is marked failed but keeps running.
void WriteSamples() {
    ASSERT_TRUE(WriteSampleFigure("figure.abc"));
    ASSERT_TRUE(WriteSampleFigureSkin("figure.krt"));
    ASSERT_TRUE(WriteSampleModel("sample.abc"));
    ASSERT_TRUE(WriteSampleKrt("sprite.krt"));
}

// A nonzero shift makes this a shifted key, which some keys read as a different command or a
// larger step.
DisplayEvent Key(int key, int shift = 0) {
    DisplayEvent e{};
    e.type = DISPLAY_EVENT_KEY;
    e.key = key;
    e.shift = shift;
    return e;
}

// snprintf cuts the text to the event's buffer and always ends it with a terminator.
DisplayEvent Text(const char* text) {
    DisplayEvent e{};
    e.type = DISPLAY_EVENT_TEXT;
    std::snprintf(e.text, sizeof(e.text), "%s", text);
    return e;
}

// The screen position of every vertex of the instance as the renderer
// places it (node matrix, then the unrotated instance's scale and position,
// then the camera of the scene); false when one lies behind the near plane.
bool ProjectInstance(const RenderModelInstance& inst, const SceneDescription& scene, float lo[2],
                     float hi[2]) {
    // Turns the camera quaternion into a rotation matrix. Dividing by the squared length keeps it
    // a pure rotation when the quaternion is not of unit length. For (0,0,0,1), s is 2 and r is
    // the identity.
    const float *q = scene.cameraRot, x = q[0], y = q[1], z = q[2], w = q[3];
    float s = 2.0f / (x * x + y * y + z * z + w * w);
    float r[3][3] = {{1 - s * (y * y + z * z), s * (x * y - z * w), s * (x * z + y * w)},
                     {s * (x * y + z * w), 1 - s * (x * x + z * z), s * (y * z - x * w)},
                     {s * (x * z - y * w), s * (y * z + x * w), 1 - s * (x * x + y * y)}};
    // Half the view's field in each axis, as tangents; a point at cam[0] = tx·cam[2] lies on the
    // right edge.
    float tx = std::tan(scene.fovX / 2), ty = std::tan(scene.fovY / 2);
    // Half the view in pixels, less a tenth: 320 wide gives 159.95.
    float hw = (scene.viewRect[2] - 0.1f) / 2, hh = (scene.viewRect[3] - 0.1f) / 2;
    lo[0] = lo[1] = 1e9f;
    hi[0] = hi[1] = -1e9f;
    const RenderModelDefinition& d = *inst.model;
    for (uint32_t v = 0; v < d.vertexCount; ++v) {
        // Animated positions are used when the instance has them; otherwise the model's rest
        // positions are used.
        const float* p = inst.vertexPositions ? inst.vertexPositions[v] : d.vertices[v].position;
        const float* m = inst.nodeMatrices[d.vertices[v].node].m;
        float world[3], rel[3], cam[3];
        for (int i = 0; i < 3; ++i) {
            // Row i of the node's 3×4 matrix occupies m[4i..4i+3], with its translation last.
            float model =
                m[4 * i] * p[0] + m[4 * i + 1] * p[1] + m[4 * i + 2] * p[2] + m[4 * i + 3];
            world[i] = inst.object.position[i] + inst.object.scale[i] * model;
            rel[i] = world[i] - scene.cameraPos[i];
        }
        for (int i = 0; i < 3; ++i)
            cam[i] = r[i][0] * rel[0] + r[i][1] * rel[1] + r[i][2] * rel[2];
        // 7 is the near plane assumed here; ModelsStandSideBySideInView keeps the camera farther
        // than size + 7 for the same reason.
        if (cam[2] <= 7.0f) return false;
        // Maps the view's centre to hw and its edge to just inside 0 or 2hw. A point with
        // cam[0]/cam[2] = tx lands at 2hw − 0.0001 = 319.8999 for 320 pixels. Screen y grows
        // downward, hence the minus.
        float sx = hw + (hw - 0.0001f) * cam[0] / tx / cam[2];
        float sy = hh - (hh - 0.0001f) * cam[1] / ty / cam[2];
        lo[0] = std::min(lo[0], sx);
        lo[1] = std::min(lo[1], sy);
        hi[0] = std::max(hi[0], sx);
        hi[1] = std::max(hi[1], sy);
    }
    return true;
}

// The viewer over the stand-in module, headless.
class ViewerOnStub : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp skips the test body; the module is loaded headless at 320×240
    // before each test.
    void SetUp() override {
        WriteSamples();
        host.echo = false;
        std::string error;
        ASSERT_TRUE(EngineHostLoad(&host, EngineModulePath(kStubDir), &error)) << error;
        ASSERT_TRUE(EngineInitMode(&host, 320, 240, DISPLAY_HEADLESS, &error)) << error;
    }
    void TearDown() override {
        EngineHostUnload(&host);
        DisplayClose();
    }
    // Builds argv with the program name first. The char pointers point into words, which lives
    // until this method returns. Parsing must return 0, meaning go on.
    bool Start(const std::vector<std::string>& args, std::string* error) {
        std::vector<std::string> words = {"talvview"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        ViewerOptions options;
        EXPECT_EQ(ViewerParseArgs(static_cast<int>(argv.size()), argv.data(), &options, error), 0)
            << *error;
        return ViewerSetUp(&viewer, &host, options, error);
    }
    // −999 stands for a variable the host has never been given; ConsoleLineTypedInTheWindow relies
    // on a variable only existing once something sets it.
    float Variable(const char* name) {
        HostConsoleVariable* v = EngineFindVariable(&host, name);
        return v ? v->value : -999.0f;
    }
    EngineHost host;
    Viewer viewer;
};

TEST_F(ViewerOnStub, ModelsStandSideBySideInView) {
    std::string error;
    ASSERT_TRUE(Start({"figure.abc", "sample.abc", "figure.abc", "--skin", "figure.krt"}, &error))
        << error;
    ASSERT_EQ(viewer.instances.size(), 3u);
    ASSERT_NE(viewer.skin, nullptr);
    EXPECT_NE(viewer.skin->record.moduleTexture, nullptr);
    float previous = -1e9f;
    for (auto& inst : viewer.instances) {
        const RenderObject& o = inst->instance.object;
        EXPECT_EQ(inst->instance.skin, &viewer.skin->record);
        // Left to right, apart by more than their radii.
        float r = inst->instance.frameRadius[0] * o.scale[0];
        EXPECT_GT(o.position[0] - r * 0.5f, previous);
        previous = o.position[0] + r * 0.5f;
        EXPECT_GT(o.scale[0], 1.0f);
    }
    // The row is centred and the camera stands clear of the near plane.
    EXPECT_NEAR(viewer.instances[0]->instance.object.position[0] +
                    viewer.instances[2]->instance.object.position[0],
                0.0f, 1.0f);
    // The camera stays beyond the row's size plus the near plane of 7, so no vertex can fall
    // behind it.
    EXPECT_GT(viewer.distance, viewer.size + 7.0f);

    SceneDescription scene = ViewerScene(&viewer);
    // 2 is the kind of a scene of models alone; a world's scene is kind 1.
    EXPECT_EQ(scene.kind, 2);
    ASSERT_EQ(scene.objectCount, 3);
    EXPECT_EQ(scene.objects[1], &viewer.instances[1]->instance.object);
    EXPECT_EQ(scene.viewRect[2], 320);
    ASSERT_NE(scene.lightAt, nullptr);
    // The camera looks at the target, and every model is wholly in view,
    // filling a good part of it, left to right in their order.
    EXPECT_LT(scene.cameraPos[2], 0.0f);
    float previousRight = -1.0f;
    // 0 and 100 are the figure's keyframes and 50 lies between them, so placement must hold for
    // the whole animation.
    for (float time : {0.0f, 50.0f, 100.0f}) {
        viewer.timeMs = time;
        scene = ViewerScene(&viewer);
        // The left-to-right order is checked anew at each time.
        previousRight = -1.0f;
        for (auto& inst : viewer.instances) {
            SCOPED_TRACE(time);
            float lo[2], hi[2];
            ASSERT_TRUE(ProjectInstance(inst->instance, scene, lo, hi));
            EXPECT_GE(lo[0], 0.0f);
            EXPECT_GE(lo[1], 0.0f);
            EXPECT_LE(hi[0], 320.0f);
            EXPECT_LE(hi[1], 240.0f);
            // Each model must be taller than an eighth of the 240-pixel view, more than 30 pixels.
            EXPECT_GT(hi[1] - lo[1], 240.0f / 8);
            // Each model's left edge lies right of the previous one's right edge, so no two
            // overlap on screen.
            EXPECT_GT(lo[0], previousRight);
            previousRight = hi[0];
        }
    }
    EXPECT_TRUE(EngineDrawScene(&host, &scene));
}

TEST_F(ViewerOnStub, OneModelFillsTheView) {
    std::string error;
    ASSERT_TRUE(Start({"figure.abc"}, &error)) << error;
    for (float time : {0.0f, 100.0f}) {
        SCOPED_TRACE(time);
        viewer.timeMs = time;
        SceneDescription scene = ViewerScene(&viewer);
        float lo[2], hi[2];
        ASSERT_TRUE(ProjectInstance(viewer.instances[0]->instance, scene, lo, hi));
        EXPECT_GE(lo[0], 0.0f);
        EXPECT_GE(lo[1], 0.0f);
        EXPECT_LE(hi[0], 320.0f);
        EXPECT_LE(hi[1], 240.0f);
        // A single model must be taller than 40% of the view, more than 96 pixels.
        EXPECT_GT(hi[1] - lo[1], 240.0f * 0.4f);
    }
}

TEST_F(ViewerOnStub, EveryObjectKindCanBeAdded) {
    std::string error;
    ASSERT_TRUE(
        Start({"sample.abc", "--sprite", "sprite.krt", "--particles", "1500", "--grid"}, &error))
        << error;
    EXPECT_EQ(viewer.instances[0]->instance.skin, nullptr); // no skin: drawn flat
    // 'k' adds the light, which the scene lists last. The second press removes it, leaving 5
    // objects.
    ViewerHandleEvent(&viewer, Key('k'));
    SceneDescription scene = ViewerScene(&viewer);
    std::vector<int> types;
    for (int i = 0; i < scene.objectCount; ++i)
        types.push_back(scene.objects[i]->type);
    // One --sprite yields two sprite objects, listed after the model and before the particles,
    // grid and light.
    EXPECT_EQ(types,
              (std::vector<int>{RENDER_TYPE_MODEL, RENDER_TYPE_SPRITE, RENDER_TYPE_SPRITE,
                                RENDER_TYPE_PARTICLES, RENDER_TYPE_POLY_GRID, RENDER_TYPE_LIGHT}));
    EXPECT_EQ(viewer.particles->system.particleCount, 1500u);
    EXPECT_EQ(viewer.sprites[0].texture, &viewer.spriteTexture->record);
    ViewerHandleEvent(&viewer, Key('k'));
    EXPECT_EQ(ViewerScene(&viewer).objectCount, 5);
}

TEST_F(ViewerOnStub, KeysSwitchToggleAndStep) {
    std::string error;
    ASSERT_TRUE(Start({"figure.abc", "--skin", "figure.krt"}, &error)) << error;
    // Unpaused at the starting speed, 40 ms of advance moves the time by exactly 40.
    ViewerAdvance(&viewer, 40.0f);
    EXPECT_EQ(viewer.timeMs, 40.0f);

    struct Case {
        DisplayEvent event;
        const char* variable;
        float value;
    } toggles[] = {
        {Key('t'), "TextureModels", 0}, {Key('t'), "TextureModels", 1}, {Key('f'), "DrawFlat", 1},
        {Key('+'), "LodOffset", 1},     {Key('='), "LodOffset", 2},     {Key('-'), "LodOffset", 1},
        {Key('l'), "LightModels", 0},
    };
    for (const Case& c : toggles) {
        SCOPED_TRACE(c.variable);
        EXPECT_EQ(ViewerHandleEvent(&viewer, c.event), 0);
        EXPECT_EQ(Variable(c.variable), c.value);
    }

    // 'r' halves the alpha to 128 and a second press restores 255. The alpha is set when the scene
    // is built, hence the ViewerScene call before each check.
    ViewerHandleEvent(&viewer, Key('r'));
    ViewerScene(&viewer);
    EXPECT_EQ(viewer.instances[0]->instance.object.alpha, 128);
    ViewerHandleEvent(&viewer, Key('r'));
    ViewerScene(&viewer);
    EXPECT_EQ(viewer.instances[0]->instance.object.alpha, 255);

    // Keyframes of the figure: 0 and 100 ms; stepping pauses.
    ViewerHandleEvent(&viewer, Key('.'));
    EXPECT_TRUE(viewer.paused);
    EXPECT_EQ(viewer.timeMs, 100.0f);
    // While paused, advancing changes nothing.
    ViewerAdvance(&viewer, 500.0f);
    EXPECT_EQ(viewer.timeMs, 100.0f);
    ViewerHandleEvent(&viewer, Key(','));
    EXPECT_EQ(viewer.timeMs, 0.0f);
    ViewerHandleEvent(&viewer, Key(','));
    EXPECT_EQ(viewer.timeMs, 100.0f);
    ViewerHandleEvent(&viewer, Key(' '));
    EXPECT_FALSE(viewer.paused);
    // After ']', 10 ms of advance moves from 100 to 120, which is twice the speed.
    ViewerHandleEvent(&viewer, Key(']'));
    ViewerAdvance(&viewer, 10.0f);
    EXPECT_EQ(viewer.timeMs, 120.0f);

    // One animation: switching keeps it and starts it again.
    ViewerHandleEvent(&viewer, Key('a'));
    EXPECT_EQ(viewer.instances[0]->animation, 0u);
    EXPECT_EQ(viewer.timeMs, 0.0f);
    ViewerHandleEvent(&viewer, Key('a', 1));
    ViewerHandleEvent(&viewer, Key('5'));
    EXPECT_EQ(viewer.instances[0]->animation, 0u);

    // Mouse: orbit, zoom within limits.
    float yaw = viewer.yaw, distance = viewer.distance;
    DisplayEvent drag{};
    drag.type = DISPLAY_EVENT_DRAG;
    drag.dx = 20;
    drag.dy = 10;
    drag.buttons = DISPLAY_BUTTON_LEFT;
    // A left-button drag orbits: the yaw changes while the distance stays.
    ViewerHandleEvent(&viewer, drag);
    EXPECT_NE(viewer.yaw, yaw);
    EXPECT_EQ(viewer.distance, distance);
    DisplayEvent wheel{};
    wheel.type = DISPLAY_EVENT_WHEEL;
    wheel.dy = 2;
    // A positive wheel step moves closer. A step of 1000 is held at minDistance rather than
    // passing through the target.
    ViewerHandleEvent(&viewer, wheel);
    EXPECT_LT(viewer.distance, distance);
    wheel.dy = 1000;
    ViewerHandleEvent(&viewer, wheel);
    EXPECT_EQ(viewer.distance, viewer.minDistance);

    // A return of 1 is the viewer's request to quit, given for 'q' and for the window closing.
    EXPECT_EQ(ViewerHandleEvent(&viewer, Key('q')), 1);
    DisplayEvent close{};
    close.type = DISPLAY_EVENT_CLOSE;
    EXPECT_EQ(ViewerHandleEvent(&viewer, close), 1);
}

TEST_F(ViewerOnStub, ConsoleLineTypedInTheWindow) {
    std::string error;
    ASSERT_TRUE(Start({"figure.abc"}, &error)) << error;
    // The key opens the line; its own character is not part of it.
    ViewerHandleEvent(&viewer, Key('`', 1));
    EXPECT_TRUE(viewer.consoleOpen);
    for (const char* t : {"~", "Warble", "Scale 0.5x"})
        ViewerHandleEvent(&viewer, Text(t));
    // Keys while typing are text, not commands: q does not quit.
    EXPECT_EQ(ViewerHandleEvent(&viewer, Key('q')), 0);
    ViewerHandleEvent(&viewer, Key(DISPLAY_KEY_BACKSPACE));
    EXPECT_EQ(viewer.consoleLine, "WarbleScale 0.5");
    // Return runs the line and closes it, which sets WarbleScale to 0.5.
    ViewerHandleEvent(&viewer, Key(DISPLAY_KEY_RETURN));
    EXPECT_FALSE(viewer.consoleOpen);
    EXPECT_EQ(Variable("WarbleScale"), 0.5f);

    // Esc leaves the line without running it, then quits.
    ViewerHandleEvent(&viewer, Key('`'));
    ViewerHandleEvent(&viewer, Text("DrawFlat 1"));
    EXPECT_EQ(ViewerHandleEvent(&viewer, Key(DISPLAY_KEY_ESCAPE)), 0);
    EXPECT_FALSE(viewer.consoleOpen);
    // DrawFlat was never set in this test, so its absence proves the abandoned line did not run.
    EXPECT_EQ(EngineFindVariable(&host, "DrawFlat"), nullptr);
    // With the line already closed, Esc is a quit.
    EXPECT_EQ(ViewerHandleEvent(&viewer, Key(DISPLAY_KEY_ESCAPE)), 1);
}

TEST_F(ViewerOnStub, SetUpFailuresSayWhy) {
    // A file that exists but is not a model gets past the program's stat check and fails in the
    // viewer's loading instead.
    testkit::WriteText("junk.abc", "not a model");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"junk.abc"}, "Error loading junk.abc: "},
        {{"figure.abc", "--skin", "sample.abc"}, "Error loading sample.abc: "},
        {{"figure.abc", "--anim", "Walk"}, "no animation \"Walk\" in figure.abc"},
        {{"figure.abc", "sample.abc", "--anim", "Run"},
         "no animation \"Run\" in any of the models"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.error);
        // A fresh viewer for each case keeps instances and skins from carrying over.
        viewer = Viewer();
        std::string error;
        EXPECT_FALSE(Start(c.args, &error));
        // rfind at position 0 checks only that the error starts with the expected text; the reason
        // after "Error loading X: " may vary.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // An animation that only some of the models have is played by those.
    viewer = Viewer();
    std::string error;
    EXPECT_TRUE(Start({"figure.abc", "sample.abc", "--anim", "wave"}, &error)) << error;
}

TEST(TalvviewProgram, UsageMistakesSayWhat) {
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"", "no model or world given"},
        {"m.abc --textures t", "--textures needs a world (WORLD.ed)"},
        {"m.abc --camera 1,2,3,4,5", "--camera needs a world (WORLD.ed)"},
        {"a.ed b.ed", "one world at a time: a.ed and b.ed"},
        {"a.ed --grid", "--sprite, --particles and --grid are for models alone, not in a world"},
        {"a.ed --camera", "missing X,Y,Z,YAW,PITCH after --camera"},
        {"a.ed --camera 1,2,3", "--camera needs X,Y,Z,YAW,PITCH: five numbers, the angles in "
                                "degrees, not \"1,2,3\""},
        {"a.ed --textures", "missing folder after --textures"},
        {"a.ed --png a.ed", "the PNG would overwrite a.ed"},
        {"m.abc --size 8x8", "--size needs WIDTHxHEIGHT, 16 to 4096 each, not \"8x8\""},
        {"m.abc --speed", "--speed needs a number from 0 to 100, not \"\""},
        {"m.abc --speed -1", "--speed needs a number from 0 to 100, not \"-1\""},
        {"m.abc --particles 2.5", "--particles needs a count from 0 to 100000, not \"2.5\""},
        {"m.abc --particles 100001", "not \"100001\""},
        {"m.abc --frame x --png a.png", "--frame needs a time in milliseconds, not \"x\""},
        {"m.abc --frame 100", "--frame needs --png OUT.png"},
        {"m.abc --headless", "--headless needs --png OUT.png: nothing would be shown"},
        {"m.abc --png m.abc", "the PNG would overwrite m.abc"},
        {"m.abc --skin", "missing file name after --skin"},
        {"m.abc --anim", "missing name after --anim"},
        {"m.abc --plugins", "missing folder after --plugins"},
        {"m.abc --bogus", "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Each mistake must exit with 2 and print both its own message and the usage to stderr.
        testkit::RunResult r = testkit::RunProgram("talvview", testkit::Words(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: talvview"), std::string::npos);
    }
    // --help is the answered case: status 0, with the key list on stdout.
    testkit::RunResult help = testkit::RunProgram("talvview", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("keys: "), std::string::npos);
}

TEST(TalvviewProgram, WritesAFrameWithTheModuleOfAFolder) {
    WriteSamples();
    testkit::RunResult r =
        testkit::RunProgram("talvview", {"figure.abc", "--skin", "figure.krt", "--plugins",
                                         kStubDir, "--png", "f.png", "--frame", "50"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With no --size the frame is 640×480, and the time printed is the --frame given.
    EXPECT_NE(r.out.find("wrote f.png (640 x 480, 50 ms)"), std::string::npos) << r.out;
    testkit::RgbImage png;
    ASSERT_TRUE(testkit::ReadRgbPng("f.png", &png));
    EXPECT_EQ(png.width, 640);

    // --headless is accepted here because --png is given; every model-only object kind is drawn
    // into a 200×100 frame.
    r = testkit::RunProgram("talvview", {"figure.abc", "sample.abc", "--headless", "--size",
                                         "200x100", "--plugins", kStubDir, "--png", "g.png",
                                         "--particles", "30", "--grid", "--sprite", "sprite.krt"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(testkit::ReadRgbPng("g.png", &png));
    EXPECT_EQ(png.width, 200);
    EXPECT_EQ(png.height, 100);
}

TEST(TalvviewProgram, FailuresNameTheirCause) {
    WriteSamples();
    testkit::RunResult r =
        testkit::RunProgram("talvview", {"nothing.abc", "--plugins", kStubDir, "--png", "x.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error loading nothing.abc: not found"), std::string::npos) << r.err;

    // An empty plugins folder means the module is not found. The PNG is never written because the
    // failure comes before drawing.
    std::string empty = testkit::ScratchFolder("plugins");
    r = testkit::RunProgram("talvview", {"figure.abc", "--plugins", empty, "--png", "x.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error loading " + empty + "/rastel.ren: not found"), std::string::npos)
        << r.err;
    EXPECT_FALSE(testkit::Exists("x.png"));

    // env -u removes both display variables, so window mode has no screen and must fail with
    // status 1.
    r = testkit::RunProgram("/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                             testkit::ProgramPath("talvview"), "figure.abc",
                                             "--plugins", kStubDir});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no display to show the models or world on"), std::string::npos) << r.err;
}

// The sample figure drawn by the real renderer at its two keyframes,
// against the frames it drew when last checked by eye. A 5-bit channel one
// step apart differs by 8 in the PNG; a few pixels on edges may differ more
// where float rounding moves an edge by a pixel.
TEST(TalvviewReference, SampleFigureAtItsTwoKeyframes) {
    for (const char* time : {"0", "100"}) {
        SCOPED_TRACE(time);
        std::string reference = kReferenceDir + "/figure_" + time + ".png";
        // A missing reference frame skips the test rather than failing it.
        if (!testkit::Exists(reference))
            GTEST_SKIP() << "no reference frame " << reference
                         << "; make them with tools/talvview/make-reference BUILD_DIR once the "
                            "renderer draws the figure as it should";
        if (!testkit::Exists("figure.abc")) WriteSamples();
        testkit::RunResult r = testkit::RunProgram(
            "talvview", {"figure.abc", "--skin", "figure.krt", "--png", "f.png", "--frame", time});
        ASSERT_EQ(r.status, 0) << r.err;
        testkit::RgbImage got, want;
        ASSERT_TRUE(testkit::ReadRgbPng("f.png", &got));
        ASSERT_TRUE(testkit::ReadRgbPng(reference, &want));
        size_t lit = 0;
        // A pixel counts as lit when any channel is nonzero; i + 2 < size keeps a partial last
        // triple out.
        for (size_t i = 0; i + 2 < got.bytes.size(); i += 3)
            lit += got.bytes[i] || got.bytes[i + 1] || got.bytes[i + 2];
        // More than 2% of the pixels must be lit: for 640×480 that is more than 6144 of 307200.
        EXPECT_GT(lit, got.bytes.size() / 3 / 50) << "the figure is missing from the frame";
        EXPECT_TRUE(testkit::MatchesReference(got, want));
    }
}

// ---- worlds ----

TEST(TalvviewCamera, ParsesFiveNumbersAndSaysWhatIsWrong) {
    float c[5];
    std::string error;
    // Each coordinate may be any finite number and the yaw is not limited, as −720 shows.
    // Exponents such as 1e2 are accepted.
    ASSERT_TRUE(ViewerParseCamera("-520,64,0.5,90,-12.5", c, &error)) << error;
    EXPECT_EQ(std::vector<float>(c, c + 5), (std::vector<float>{-520, 64, 0.5f, 90, -12.5f}));
    ASSERT_TRUE(ViewerParseCamera("1e2,0,0,-720,90", c, &error));
    EXPECT_EQ(c[0], 100.0f);
    const std::string five = "--camera needs X,Y,Z,YAW,PITCH: five numbers, the angles in degrees";
    struct Case {
        const char* text;
        std::string message;
    } cases[] = {
        {"", five},
        {"1,2,3,4", five},
        {"1,2,3,4,5,6", five},
        {"1,2,3,4,5,", five},
        {"1,,3,4,5", five},
        {"a,b,c,d,e", five},
        {"1;2;3;4;5", five},
        {"1,2,3,4,5x", five},
        {"1,2,nan,4,5", five},
        {"1,2,3,inf,5", five},
        {"1,2,3,4,90.5", "--camera: the pitch must be from -90 to 90 degrees"},
        {"1,2,3,4,-91", "--camera: the pitch must be from -90 to 90 degrees"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // The output is filled with 7s so that any partial write on failure would show in keep[0].
        float keep[5] = {7, 7, 7, 7, 7};
        error.clear();
        EXPECT_FALSE(ViewerParseCamera(k.text, keep, &error));
        // Every error is the message followed by `, not "TEXT"` with the text as given, including
        // an empty one.
        EXPECT_EQ(error, k.message + ", not \"" + k.text + "\"");
        EXPECT_EQ(keep[0], 7.0f); // untouched on a mistake
    }
}

// The sample level in a folder of its own, with its model beside it.
std::string WriteLevel(const char* folder, bool withModel = true) {
    std::string dir = testkit::ScratchFolder(folder);
    EXPECT_TRUE(WriteSampleLevel(dir + "/level.ed"));
    if (withModel) {
        EXPECT_TRUE(WriteSampleModel(dir + "/sample.abc"));
    }
    return dir + "/level.ed";
}

// The viewer over the real module (the stand-in prepares no worlds), headless.
class ViewerInWorld : public ViewerOnStub {
  protected:
    void SetUp() override {
        WriteSamples();
        host.echo = false;
        std::string error;
        // The module beside the program is used here, loaded from kProgramDir through
        // EngineModulePath.
        ASSERT_TRUE(EngineHostLoad(&host, EngineModulePath(kProgramDir), &error)) << error;
        ASSERT_TRUE(EngineInitMode(&host, 320, 240, DISPLAY_HEADLESS, &error)) << error;
    }
    // The world goes back to the module that made it, before the module goes.
    void TearDown() override {
        viewer = Viewer();
        ViewerOnStub::TearDown();
    }
};

bool Contains(const std::vector<RenderObject*>& list, const RenderObject* o) {
    return std::find(list.begin(), list.end(), o) != list.end();
}

TEST_F(ViewerInWorld, TheSampleLevelWithItsModelAndTheCommandLinesAtTheStart) {
    std::string level = WriteLevel("level");
    std::string error;
    ASSERT_TRUE(Start({level, "figure.abc", "--skin", "figure.krt"}, &error)) << error;
    ASSERT_TRUE(viewer.level);
    EngineWorld& w = *viewer.level;
    EXPECT_NE(w.prepared, nullptr);
    // The streamed warning is only evaluated when the check fails, and then at least one warning
    // exists.
    EXPECT_TRUE(viewer.warnings.empty()) << viewer.warnings[0];
    // Textures found in the world's folder without --textures.
    for (const WorldSurface& s : w.surfaces)
        EXPECT_TRUE(s.texture || (s.flags & WORLD_SURFACE_SKY));

    // The camera stands at the start, facing its way.
    EXPECT_TRUE(w.start.fromStartObject);
    EXPECT_EQ(std::vector<float>(viewer.eye, viewer.eye + 3),
              std::vector<float>(w.start.position, w.start.position + 3));
    EXPECT_FLOAT_EQ(viewer.yaw, w.start.yaw);

    // The figure of the command line first, skinned, just ahead of the start;
    // then the world's model at its object. Each in the leaf it stands in.
    ASSERT_EQ(viewer.instances.size(), 2u);
    const RenderObject& figure = viewer.instances[0]->instance.object;
    EXPECT_EQ(viewer.instances[0]->instance.skin, &viewer.skin->record);
    float ahead = 0.0f;
    // Yaw 0 faces +z and yaw 90° faces +x. ahead is the figure's distance along that facing, which
    // must lie between 20 and 300.
    const float forward[3] = {std::sin(viewer.yaw), 0.0f, std::cos(viewer.yaw)};
    for (int k = 0; k < 3; ++k)
        ahead += (figure.position[k] - viewer.eye[k]) * forward[k];
    EXPECT_GT(ahead, 20.0f);
    EXPECT_LT(ahead, 300.0f);
    const RenderObject& placed = viewer.instances[1]->instance.object;
    ASSERT_EQ(w.placements.size(), 1u);
    EXPECT_EQ(std::vector<float>(placed.position, placed.position + 3),
              std::vector<float>(w.placements[0].position, w.placements[0].position + 3));
    // Listed by one empty leaf: where it stands, or a neighbour when it
    // stands on the floor, inside the solid.
    for (auto& inst : viewer.instances) {
        // Each instance must be listed by exactly one leaf, and that leaf must not be solid. When
        // the instance's own leaf is empty, the listing leaf must be that one.
        int32_t leaf = EngineWorldFindLeaf(&w, inst->instance.object.position);
        ASSERT_GE(leaf, 0);
        int listed = 0;
        for (size_t k = 0; k < w.leafObjects.size(); ++k)
            if (Contains(w.leafObjects[k], &inst->instance.object)) {
                ++listed;
                EXPECT_FALSE(w.leafSolid[k]);
                if (!w.leafSolid[size_t(leaf)]) {
                    EXPECT_EQ(k, size_t(leaf));
                }
            }
        EXPECT_EQ(listed, 1);
    }

    SceneDescription scene = ViewerScene(&viewer);
    EXPECT_EQ(scene.kind, 1);
    EXPECT_EQ(scene.world, w.prepared);
    EXPECT_EQ(scene.cameraPos[0], w.start.position[0]);
    EXPECT_EQ(scene.modelTicks, &viewer.modelTicks);
    EXPECT_TRUE(EngineDrawScene(&host, &scene));
}

TEST_F(ViewerInWorld, TheCameraOptionAndTheFlyKeys) {
    std::string level = WriteLevel("level");
    std::string error;
    ASSERT_TRUE(Start({level, "--camera", "100,50,-20,90,-30"}, &error)) << error;
    EXPECT_EQ(std::vector<float>(viewer.eye, viewer.eye + 3), (std::vector<float>{100, 50, -20}));
    // --camera angles are degrees: 90 becomes π/2 and −30 becomes −π/6.
    EXPECT_NEAR(viewer.yaw, M_PI / 2, 1e-5);
    EXPECT_NEAR(viewer.pitch, -M_PI / 6, 1e-5);

    // Level: w goes along +x (yaw 90 degrees), d to the right (−z), PageUp up;
    // shift goes four times as far. Collision is off: nothing stops it.
    viewer.pitch = 0.0f;
    float s = viewer.step;
    EXPECT_GE(s, 4.0f);
    struct Case {
        DisplayEvent event;
        float delta[3];
    } cases[] = {
        {Key('w'), {s, 0, 0}},
        {Key('s'), {-s, 0, 0}},
        {Key('w', 1), {4 * s, 0, 0}},
        {Key('d'), {0, 0, -s}},
        {Key('a'), {0, 0, s}},
        {Key(DISPLAY_KEY_PAGE_UP), {0, s, 0}},
        {Key(DISPLAY_KEY_PAGE_DOWN, 1), {0, -4 * s, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event.key);
        float before[3] = {viewer.eye[0], viewer.eye[1], viewer.eye[2]};
        EXPECT_EQ(ViewerHandleEvent(&viewer, c.event), 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(viewer.eye[k] - before[k], c.delta[k], 1e-3f);
    }
    // Mouse look: right turns right, down looks down, the pitch stays short of straight.
    DisplayEvent drag{};
    drag.type = DISPLAY_EVENT_DRAG;
    drag.dx = 20;
    drag.dy = 10;
    drag.buttons = DISPLAY_BUTTON_LEFT;
    float yaw = viewer.yaw;
    ViewerHandleEvent(&viewer, drag);
    // Dragging right raises the yaw and dragging down lowers the pitch.
    EXPECT_GT(viewer.yaw, yaw);
    EXPECT_LT(viewer.pitch, 0.0f);
    drag.dy = 100000;
    ViewerHandleEvent(&viewer, drag);
    // A huge drag holds the pitch just above −π/2, about −1.5708, never straight down.
    EXPECT_GT(viewer.pitch, -1.56f);
    // Console variables work as for models.
    ViewerHandleEvent(&viewer, Key('f'));
    EXPECT_EQ(Variable("DrawFlat"), 1.0f);
    SceneDescription scene = ViewerScene(&viewer);
    EXPECT_TRUE(EngineDrawScene(&host, &scene));
}

TEST_F(ViewerInWorld, TheReadoutPrintsOnceASecondWithTheWorldCounters) {
    std::string level = WriteLevel("level");
    std::string error;
    ASSERT_TRUE(Start({level}, &error)) << error;
    ASSERT_NE(viewer.worldStats, nullptr);
    // With the readout off, 20 counted frames of 100 ms each print nothing.
    for (int i = 0; i < 20; ++i) { // off: nothing printed
        SceneDescription scene = ViewerScene(&viewer);
        EngineDrawScene(&host, &scene);
        ViewerCountFrame(&viewer, 100.0f);
    }
    ViewerHandleEvent(&viewer, Key('f', 1));
    // The toggle message is printed before before is taken, so only readout lines are counted
    // after it.
    EXPECT_EQ(host.printed.back(), "frame-time readout on");
    size_t before = host.printed.size();
    for (int i = 0; i < 10; ++i) {
        SceneDescription scene = ViewerScene(&viewer);
        EngineDrawScene(&host, &scene);
        ViewerCountFrame(&viewer, 110.0f);
    }
    // Ten frames of 110 ms make 1.1 s, which is one readout. 1000 / 110 gives the "9.1 fps" in the
    // line.
    ASSERT_EQ(host.printed.size(), before + 1);
    const std::string& line = host.printed.back();
    EXPECT_EQ(line.rfind("9.1 fps (110.00 ms a frame); world polygons ", 0), 0u) << line;
    EXPECT_NE(line.find(" dropped; edges "), std::string::npos) << line;
    EXPECT_NE(line.find("; ticks: models "), std::string::npos) << line;
    // Some world polygons were drawn from the start.
    unsigned added = 0;
    // 15 is the length of "world polygons ", which puts sscanf at the count.
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("world polygons ") + 15, "%u", &added), 1);
    EXPECT_GT(added, 0u);
    ViewerHandleEvent(&viewer, Key('f', 1));
    EXPECT_EQ(host.printed.back(), "frame-time readout off");
}

// Seen from inside and outside, looking along walls, into corners and up
// through the sky: no world pixel is drawn twice (a module of a checking
// build counts them).
TEST_F(ViewerInWorld, EveryWorldPixelIsDrawnOnce) {
    std::string level = WriteLevel("level");
    std::string error;
    ASSERT_TRUE(Start({level}, &error)) << error;
    ASSERT_NE(viewer.worldStats, nullptr);
    // Each row is X, Y, Z, yaw and pitch, with the angles in degrees, converted below.
    const float cameras[][5] = {
        {-520, 64, 0, 90, 0},       {250, 120, -150, 48, 25}, {0, 64, 0, 90, 0},
        {-590, 250, -190, 45, -30}, {400, 100, 0, 0, 80},     {-200, 64, 0, -90, 10},
        {0, 2000, -3000, 0, -30},
    };
    for (const auto& c : cameras) {
        SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << "," << c[2]);
        std::copy(c, c + 3, viewer.eye);
        viewer.yaw = c[3] * float(M_PI / 180);
        viewer.pitch = c[4] * float(M_PI / 180);
        SceneDescription scene = ViewerScene(&viewer);
        ASSERT_TRUE(EngineDrawScene(&host, &scene));
        RastelWorldStats st{};
        viewer.worldStats(&st);
        // A module that counts no writes cannot answer the question, so the test is skipped rather
        // than passed.
        if (st.pixelsCounted == 0) GTEST_SKIP() << "the module does not count its writes";
        EXPECT_GT(st.polygonsAdded, 0u);
        EXPECT_EQ(st.polygonsDropped, 0u);
        EXPECT_EQ(st.pixelsRewritten, 0u);
    }
}

// The benchmark's level of 20 000 polygons, whose polygons overflow the edge
// pool from some cameras: what is drawn is still drawn once, and what is
// dropped is counted.
TEST_F(ViewerInWorld, EveryPixelOfALargeLevelIsDrawnOnce) {
    CWorld source;
    MakeBoxWorld(source, 3400);
    std::vector<std::string> warnings; // its "wall" texture is missing
    std::string error;
    // The world is built and prepared directly, without the viewer, so the dropped polygons are
    // not reported by it.
    std::unique_ptr<EngineWorld> w = EngineBuildWorld(&host, source, "", {}, &warnings, &error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(EnginePrepareWorld(&host, w.get()));
    auto stats =
        reinterpret_cast<RastelGetWorldStatsFn>(dlsym(host.library, "RastelGetWorldStats"));
    ASSERT_NE(stats, nullptr);
    // Unlike the degrees of the viewer test above, these yaw and pitch values are passed straight
    // to EngineWorldScene in radians.
    const float cameras[][5] = {
        {6000, 300, 6000, 0.785f, 0.0f},
        {5800, 120, 5800, 2.0f, 0.0f},
        {100, 20, 60, 0.1f, 0.05f},
        {-90, 590, -90, 0.785f, -0.5f},
    };
    uint32_t dropped = 0;
    for (const auto& c : cameras) {
        SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << "," << c[2]);
        SceneDescription scene = EngineWorldScene(w.get(), 320, 240, c[0], c[1], c[2], c[3], c[4]);
        ASSERT_TRUE(EngineDrawScene(&host, &scene));
        RastelWorldStats st{};
        stats(&st);
        if (st.pixelsCounted == 0) GTEST_SKIP() << "the module does not count its writes";
        EXPECT_GT(st.polygonsAdded, 0u);
        EXPECT_EQ(st.pixelsRewritten, 0u);
        dropped += st.polygonsDropped;
    }
    // Drops are summed over all cameras; if none were dropped, the level no longer tests the
    // overflow at all.
    EXPECT_GT(dropped, 0u) << "the level no longer fills the edge pool";
    // The world is handed back before the fixture unloads the module that made it.
    EngineReleaseWorld(w.get());
}

// The module turns the world's vertex colours into light in place when it
// prepares the world. Preparing the same world again (as the viewer does on
// a reload) must light it from the colours it was built with, not darken it.
TEST_F(ViewerInWorld, TheSampleLevelPreparedThreeTimesDrawsTheSameFrame) {
    std::string level = WriteLevel("level");
    std::vector<std::string> warnings;
    std::string error;
    std::unique_ptr<EngineWorld> w = EngineLoadWorld(&host, level, {}, &warnings, &error);
    ASSERT_TRUE(w) << error;
    const EngineWorldCamera& eye = w->start;
    std::vector<uint16_t> first;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(testing::Message() << "preparation " << round);
        ASSERT_TRUE(EnginePrepareWorld(&host, w.get()));
        SceneDescription scene =
            EngineWorldScene(w.get(), 320, 240, eye.position[0], eye.position[1], eye.position[2],
                             eye.yaw, eye.pitch);
        ASSERT_TRUE(EngineDrawScene(&host, &scene));
        int width = 0, height = 0;
        // The frame is copied because the buffer belongs to the window and is redrawn on the next
        // round.
        const uint16_t* frame = DisplayLastFrame(host.window, &width, &height);
        ASSERT_NE(frame, nullptr);
        std::vector<uint16_t> got(frame, frame + size_t(width) * size_t(height));
        if (round == 1) {
            size_t lit = std::count_if(got.begin(), got.end(), [](uint16_t p) {
                // Pixels hold three 5-bit channels at bits 10, 5 and 0. A sum above 5 counts as
                // lit, and a white 0x7FFF gives 93.
                return (p >> 10 & 31) + (p >> 5 & 31) + (p & 31) > 5;
            });
            EXPECT_GT(lit, got.size() / 2) << "most of the frame should show the level";
            first = got;
            continue;
        }
        size_t differ = 0;
        for (size_t i = 0; i < got.size() && i < first.size(); ++i)
            differ += got[i] != first[i];
        EXPECT_EQ(got.size(), first.size());
        EXPECT_EQ(differ, 0u) << "pixels unlike the first preparation's frame";
    }
    EngineReleaseWorld(w.get());
}

TEST_F(ViewerInWorld, AMissingModelIsAWarningAndAMissingWorldAnError) {
    std::string level = WriteLevel("bare", false);
    std::string error;
    ASSERT_TRUE(Start({level}, &error)) << error;
    ASSERT_EQ(viewer.warnings.size(), 1u);
    // The world still loads with its model missing: one warning, and no instance.
    EXPECT_EQ(viewer.warnings[0].rfind("Warning: no model at Figure: Error loading ", 0), 0u)
        << viewer.warnings[0];
    EXPECT_TRUE(viewer.instances.empty());

    viewer = Viewer();
    EXPECT_FALSE(Start({"none.ed"}, &error));
    // A missing world is an error with the system's text, and set-up fails.
    EXPECT_EQ(error, "Error loading none.ed: No such file or directory");
}

// The sample level drawn headless by the program from the start and from a
// camera given: frames with light in them that differ.
TEST(TalvviewWorld, WritesFramesOfTheSampleLevelFromTwoCameras) {
    std::string level = WriteLevel("level");
    testkit::RunResult r = testkit::RunProgram("talvview", {level, "--png", "a.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty stderr means no warnings and no dropped polygons.
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("wrote a.png (640 x 480, camera -520,64,0,90,0)"), std::string::npos)
        << r.out;
    r = testkit::RunProgram("talvview", {level, "--png", "b.png", "--size", "640x480", "--camera",
                                         "250,120,-150,48,25"});
    ASSERT_EQ(r.status, 0) << r.err;
    testkit::RgbImage a, b;
    ASSERT_TRUE(testkit::ReadRgbPng("a.png", &a));
    ASSERT_TRUE(testkit::ReadRgbPng("b.png", &b));
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    for (const testkit::RgbImage* image : {&a, &b}) {
        size_t lit = 0;
        for (size_t i = 0; i < image->bytes.size(); i += 3)
            lit += image->bytes[i] + image->bytes[i + 1] + image->bytes[i + 2] > 30;
        EXPECT_GT(lit, image->bytes.size() / 3 / 2) << "most of the frame should show the level";
    }
    size_t differ = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i)
        differ += a.bytes[i] != b.bytes[i];
    // More than a quarter of the bytes must change between the two cameras.
    EXPECT_GT(differ, a.bytes.size() / 4);

    // A folder is refused before the renderer starts, with status 1.
    r = testkit::RunProgram("talvview", {testkit::ScratchFolder("level"), "--png", "c.png"});
    EXPECT_EQ(r.status, 1); // a folder is not a world: named, not found as a model
}

// The sample level from two cameras against the frames drawn when last
// checked by eye, with the tolerance of the figure's references.
TEST(TalvviewReference, SampleLevelFromTwoCameras) {
    struct Case {
        const char* name;
        std::vector<std::string> camera;
    } cases[] = {
        {"level_start", {}},
        {"level_east", {"--camera", "250,120,-150,48,25"}},
    };
    std::string level = WriteLevel("level");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reference = kReferenceDir + "/" + c.name + ".png";
        if (!testkit::Exists(reference))
            GTEST_SKIP() << "no reference frame " << reference
                         << "; make them with tools/talvview/make-reference BUILD_DIR";
        std::vector<std::string> args = {level, "--png", "l.png"};
        args.insert(args.end(), c.camera.begin(), c.camera.end());
        testkit::RunResult r = testkit::RunProgram("talvview", args);
        ASSERT_EQ(r.status, 0) << r.err;
        testkit::RgbImage got, want;
        ASSERT_TRUE(testkit::ReadRgbPng("l.png", &got));
        ASSERT_TRUE(testkit::ReadRgbPng(reference, &want));
        EXPECT_TRUE(testkit::MatchesReference(got, want));
    }
}

} // namespace

namespace {

// --stats prints one JSON line for the frame with what it drew; a world of
// nothing but sky has nothing to draw, which is a failure, not a black frame.
TEST(TalvviewWorld, StatsLineAndNothingToDraw) {
    std::string level = WriteLevel("level");
    testkit::RunResult r = testkit::RunProgram("talvview", {level, "--png", "s.png", "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("{\"polygons_added\": "), std::string::npos) << r.out;
    // The sample level drops nothing, and neither polygons_added nor leaves_visible may be 0.
    EXPECT_NE(r.out.find("\"polygons_dropped\": 0, \"leaves_visible\": "), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\"polygons_added\": 0,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"leaves_visible\": 0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"frame_ms\": "), std::string::npos) << r.out;

    CWorld world;
    // A box whose six faces are all sky gives a world with nothing to draw.
    const char* const sky[6] = {"sky", "sky", "sky", "sky", "sky", "sky"};
    const float lo[3] = {-100, -100, -100}, hi[3] = {100, 100, 100};
    world.m_Root.AddChild(AddBoxBrush(world, lo, hi, sky, true));
    std::string path = testkit::ScratchPath("sky.ed");
    ASSERT_TRUE(SaveWorldFile(path, world, false));
    r = testkit::RunProgram("talvview", {path, "--png", "k.png"});
    EXPECT_EQ(r.status, 1);
    // Nothing to draw is a failure with status 1, and no PNG is left behind.
    EXPECT_NE(r.err.find("talvview: nothing to draw in " + path), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::Exists("k.png"));
}

} // namespace
