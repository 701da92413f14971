// A world scene through rastel.ren as the engine drives it: PrepareWorld,
// RenderScene of kind 1 with an empty object list, FreeWorldData.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include "display.h"
#include "fake_host.h"
#include "rastel_host.h"
#include "world_fixture.h"

namespace {

TEST(WorldModule, WorldSceneDrawsThroughTheModule) {
    const char* bin = std::getenv("TALV_BIN_DIR");
    // The module is looked up in the directory from the environment, or in the current directory
    // if that is unset.
    const std::string path = std::string(bin ? bin : ".") + "/rastel.ren";
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here instead of
    // mid-test.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto setup = reinterpret_cast<RenderDLLSetupFn>(dlsym(handle, "RenderDLLSetup"));
    auto stats = reinterpret_cast<RastelGetWorldStatsFn>(dlsym(handle, "RastelGetWorldStats"));
    ASSERT_TRUE(setup && stats);
    FakeHost& host = ResetFakeHost();
    HostRenderTable* t = &host.table;
    // Setup fills the host's table with the module's entry points, which every later t-> call
    // uses.
    setup(t);
    ASSERT_GE(DisplayOpen(DISPLAY_HEADLESS, nullptr, 0), 0);
    DisplayWindow* window = DisplayCreateWindow("world test", 64, 48);
    ASSERT_NE(window, nullptr);
    ModeInitRequest request{};
    request.mode.width = 64;
    request.mode.height = 48;
    request.mode.bitsPerPixel = 16;
    request.window = window;
    // The mode must be open before the world is prepared and drawn.
    ASSERT_EQ(t->InitMode(&request), 0);

    // A near wall in the middle in front of a far wall across the view.
    TestWorld w;
    // At z 100 with a 90° view, the near wall's 40 × 20 covers about 12.8 × 6.4 pixels at the
    // centre. 20/100 × 32 = 6.4 each side, and 10/75 × 24 = 3.2 up and down, about 80 pixels in
    // all.
    WorldPolygon* near = w.Polygon({{-20, 10, 100}, {20, 10, 100}, {20, -10, 100}, {-20, -10, 100}},
                                   w.Surface(0x1234));
    WorldPolygon* far =
        w.Polygon({{-900, 700, 400}, {900, 700, 400}, {900, -700, 400}, {-900, -700, 400}},
                  w.Surface(0x4321));
    // The root splits on the near wall's plane. Its back child is a childless node on the far
    // wall's plane, and its front child is one leaf holding both walls.
    w.Finish(w.Node(near, w.Node(far, nullptr, nullptr), w.Leaf({near, far}, {0, 0, 200, 2000})));
    void* world = t->PrepareWorld(&w.host);
    ASSERT_NE(world, nullptr);
    SceneDescription scene = WorldScene(world, 64, 48);
    const RenderRect all{0, 0, 64, 48};
    t->ClearBackBuffer(&all, 1);
    for (int frame = 0; frame < 3; ++frame) {
        scene.frameCode = uint16_t(frame);
        t->RenderScene(&scene);
    }
    RastelWorldStats s{};
    stats(&s);
    EXPECT_EQ(s.polygonsAdded, 2u);
    EXPECT_EQ(s.polygonsDropped, 0u);

    void* pixels = nullptr;
    int32_t pitch = 0;
    ASSERT_NE(t->LockBackBuffer(0, 0, 0, 0, &pixels, &pitch), 0);
    auto at = [&](int x, int y) {
        return static_cast<const uint16_t*>(pixels)[size_t(y) * (pitch / 2) + x];
    };
    // Each drawn pixel holds its surface's identity value.
    EXPECT_EQ(at(32, 24), 0x1234);
    EXPECT_EQ(at(2, 2), 0x4321);
    EXPECT_EQ(at(61, 45), 0x4321);
    int nearCount = 0, farCount = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            nearCount += at(x, y) == 0x1234;
            farCount += at(x, y) == 0x4321;
        }
    EXPECT_EQ(nearCount + farCount, 64 * 48); // every pixel from the world
    // About 80 near-wall pixels are expected, so more than 60 leaves room for edge rounding.
    EXPECT_GT(nearCount, 60);

    // A scene without a world reference draws nothing and does not fail.
    scene.world = nullptr;
    EXPECT_EQ(t->RenderScene(&scene), 0);
    // Teardown runs in the reverse order of setup: world, mode, then window.
    t->FreeWorldData(world);
    t->TermMode();
    DisplayDestroyWindow(window);
}

} // namespace
