// rastel.ren as the engine uses it: opened with dlopen, handed a host table,
// and driven through the slots it writes there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "display.h"
#include "fake_host.h"
#include "palette_lookup.h"
#include "rastel_host.h"
#include "textures.h"

namespace {

// These are the entry points found in the loaded module. Any of them stays null if the library or
// that symbol is missing, which SetUp checks.
struct Module {
    void* handle = nullptr;
    RenderDLLSetupFn setup = nullptr;
    GetSupportedModesFn modes = nullptr;
    FreeModeListFn freeModes = nullptr;
    RastelDrawTestPolygonsFn drawTest = nullptr;
};

Module& TheModule() {
    // The module is loaded once per process by this static initialiser. RTLD_NOW resolves every
    // symbol at load time, and RTLD_LOCAL keeps them out of the global namespace.
    static Module m = [] {
        Module r;
        const char* bin = std::getenv("TALV_BIN_DIR");
        const std::string path = std::string(bin ? bin : ".") + "/rastel.ren";
        r.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // If the load fails, the handle stays null and no symbol lookup is tried. SetUp then
        // reports dlerror.
        if (!r.handle) return r;
        r.setup = reinterpret_cast<RenderDLLSetupFn>(dlsym(r.handle, "RenderDLLSetup"));
        r.modes = reinterpret_cast<GetSupportedModesFn>(dlsym(r.handle, "GetSupportedModes"));
        r.freeModes = reinterpret_cast<FreeModeListFn>(dlsym(r.handle, "FreeModeList"));
        r.drawTest =
            reinterpret_cast<RastelDrawTestPolygonsFn>(dlsym(r.handle, "RastelDrawTestPolygons"));
        return r;
    }();
    return m;
}

// Where texel (x, y) of a tiled level of width w lies.
uint32_t TiledAt(uint32_t x, uint32_t y, uint32_t w) {
    // Tiles are 4 × 4 texels, 16 bytes each, and a row of tiles takes 4 × w bytes. Example for (5,
    // 6) with w 8: 1 × 32 + 1 × 16 + 2 × 4 + 1 = 57.
    return (y >> 2) * 4 * w + (x >> 2) * 16 + (y & 3) * 4 + (x & 3);
}

// One level of texels with its alpha nibbles, owned by the test.
struct TestLevel {
    uint32_t width, height;
    // alpha packs two nibbles per byte. Leaving it empty means the texture has no alpha data.
    std::vector<uint8_t> texels, alpha;
};

// The fixture loads the module and has it write its slots into the fake host's table. It also
// gives every test a headless 640 × 480 window.
class Rastel : public ::testing::Test {
  protected:
    void SetUp() override {
        Module& m = TheModule();
        ASSERT_NE(m.handle, nullptr) << dlerror();
        ASSERT_TRUE(m.setup && m.modes && m.freeModes && m.drawTest);
        host = &ResetFakeHost();
        t = &host->table;
        // After setup, every module slot the tests call is reached through t.
        m.setup(t);
        ASSERT_GE(DisplayOpen(DISPLAY_HEADLESS, nullptr, 0), 0);
        window = DisplayCreateWindow("rastel test", 640, 480);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // The mode is ended before the host-side texture data is deleted and the window destroyed.
        if (t && t->TermMode) t->TermMode();
        for (auto& [record, data] : host->textures)
            delete data;
        DisplayDestroyWindow(window);
    }

    // Init requests a 16-bit mode of the given size in the fixture's window and expects the answer
    // 0.
    void Init(uint32_t width, uint32_t height) {
        ModeInitRequest request{};
        request.mode.width = width;
        request.mode.height = height;
        request.mode.bitsPerPixel = 16;
        request.window = window;
        EXPECT_EQ(t->InitMode(&request), 0);
    }

    // Texture data over the given levels (their storage must outlive it).
    TextureData* AddTexture(HostTextureRecord* record, uint32_t key, std::vector<TestLevel>& levels,
                            int levelsWanted = 0, uint8_t threshold = 0, uint8_t override = 0) {
        // The data belongs to host->textures. TearDown deletes it unless the test already has.
        auto* d = new TextureData{};
        d->levelCount = uint16_t(levels.size());
        d->levelsWanted = uint8_t(levelsWanted);
        d->alphaThreshold = threshold;
        d->alphaOverride = override;
        d->paletteKey = key;
        // At most four levels are copied into the data, whatever the length of the vector.
        for (size_t i = 0; i < levels.size() && i < 4; ++i) {
            TestLevel& l = levels[i];
            // Each level's pitch equals its width. An empty alpha vector is passed as a null
            // pointer.
            d->levels[i] = {l.width, l.height, l.width, l.texels.data(),
                            l.alpha.empty() ? nullptr : l.alpha.data()};
        }
        host->textures[record] = d;
        return d;
    }

    static TestLevel Level(uint32_t w, uint32_t h, uint8_t base) {
        TestLevel l{w, h, std::vector<uint8_t>(size_t(w) * h), {}};
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                l.texels[y * w + x] = uint8_t(base + x + 3 * y) | 1;
        return l;
    }

    // A palette that grades every index from dark to bright, index 0 black
    // and index 1 white.
    void AddPalette(uint32_t key) {
        // Index 2 gets (40, 20, 10), which LookupRowsLightThePalette traces through the brightness
        // arithmetic.
        host->palettes[key] = MakePalette([](int i, uint8_t* rgb) {
            rgb[0] = uint8_t(i);
            rgb[1] = uint8_t(255 - i);
            rgb[2] = uint8_t((i * 7) & 255);
            if (i == 0) rgb[0] = rgb[1] = rgb[2] = 0;
            if (i == 1) rgb[0] = rgb[1] = rgb[2] = 255;
            if (i == 2) rgb[0] = 40, rgb[1] = 20, rgb[2] = 10;
        });
    }

    static SoftTexture* Texture(const HostTextureRecord& r) {
        // After an upload, moduleTexture holds the SoftTexture the module built for that record.
        return static_cast<SoftTexture*>(r.moduleTexture);
    }

    FakeHost* host = nullptr;
    HostRenderTable* t = nullptr;
    DisplayWindow* window = nullptr;
};

TEST_F(Rastel, SetupWritesExactlyTheModuleSlots) {
    HostRenderTable table;
    // The table is filled with 0xA5 bytes before setup. Afterwards every pointer-sized word inside
    // the two slot ranges must have changed, apart from notWrittenCC. Every word outside them must
    // still hold the pattern.
    std::memset(&table, 0xA5, sizeof table);
    TheModule().setup(&table);
    const auto* words = reinterpret_cast<const uintptr_t*>(&table);
    uintptr_t untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    const size_t w = sizeof(void*);
    // The slot ranges are measured in pointer-sized words from the offsets of their first and last
    // members.
    const size_t first0 = offsetof(HostRenderTable, InitMode) / w;
    const size_t last0 = offsetof(HostRenderTable, FreePaletteLookup) / w;
    const size_t first1 = offsetof(HostRenderTable, PrepareWorld) / w;
    const size_t last1 = offsetof(HostRenderTable, ReadConsoleVariables) / w;
    const size_t skip = offsetof(HostRenderTable, notWrittenCC) / w;
    for (size_t i = 0; i < sizeof table / w; ++i) {
        const bool slot = (i >= first0 && i <= last0) || (i >= first1 && i <= last1 && i != skip);
        EXPECT_EQ(words[i] != untouched, slot) << "word " << i;
    }
    // The constant and no-operation slots.
    EXPECT_EQ(table.ReturnZero98(), 0);
    EXPECT_EQ(table.ReturnZeroA0(), 0);
    EXPECT_EQ(table.ReturnOneA4(), 1);
    EXPECT_EQ(table.ReturnZeroBC(), 0);
    table.NoOperation94();
    table.NoOperationB8();
    table.NoOperationC0();
    table.NoOperationC8();
    table.NoOperationD0();
    EXPECT_EQ(table.PrepareWorld(nullptr), nullptr);
    table.FreeWorldData(nullptr);
    // Running setup again with the fixture's table makes the module's later calls, including
    // TearDown's TermMode, go to the fixture's host rather than this local table.
    TheModule().setup(t); // back to the fixture's host
}

TEST_F(Rastel, OffersOneMode) {
    // The mode list holds a single record, and freeModes releases it.
    RenderModeRecord* mode = TheModule().modes();
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->flags, 0);
    EXPECT_STREQ(mode->name, "NullRender");
    EXPECT_STREQ(mode->description, "NullRender: (debug renderer)");
    EXPECT_EQ(mode->width, 640u);
    EXPECT_EQ(mode->height, 480u);
    EXPECT_EQ(mode->bitsPerPixel, 16u);
    EXPECT_EQ(mode->next, nullptr);
    TheModule().freeModes(mode);
}

TEST_F(Rastel, InitModeCentresTheWindowAndMakesTheBackBuffer) {
    const DisplayRect desktop = DisplayGetDesktopRect();
    // The headless desktop is 1024 × 768. Centring 800 × 600 gives left (1024 − 800) / 2 = 112 and
    // top (768 − 600) / 2 = 84. Adjusting that rectangle for the window frame gives the expected
    // placement.
    ASSERT_EQ(desktop.right - desktop.left, 1024);
    ASSERT_EQ(desktop.bottom - desktop.top, 768);
    Init(800, 600);
    DisplayRect expected = {112, 84, 912, 684};
    DisplayAdjustWindowRect(&expected);
    const DisplayRect placed = DisplayGetWindowRect(window);
    EXPECT_EQ(placed.left, expected.left);
    EXPECT_EQ(placed.top, expected.top);
    EXPECT_EQ(placed.right, expected.right);
    EXPECT_EQ(placed.bottom, expected.bottom);

    void* origin = nullptr;
    int32_t pitch = 0;
    // Pixels are 16 bits, so the pitch is 800 × 2 = 1600 bytes.
    ASSERT_EQ(t->LockBackBuffer(0, 0, 0, 0, &origin, &pitch), 1);
    EXPECT_EQ(pitch, 1600);
    void* pixel = nullptr;
    // Pixel (10, 20) lies 20 × 1600 + 10 × 2 bytes past the origin. The other two arguments do not
    // move the address.
    ASSERT_EQ(t->LockBackBuffer(10, 20, 7, 9, &pixel, &pitch), 1);
    EXPECT_EQ(static_cast<uint8_t*>(pixel), static_cast<uint8_t*>(origin) + 20 * 1600 + 10 * 2);
    // The whole buffer is there to write.
    std::memset(origin, 0x11, size_t(1600) * 600);

    // The presented frame is the back buffer at 1:1.
    t->PresentFrame();
    int fw = 0, fh = 0;
    const uint16_t* frame = DisplayLastFrame(window, &fw, &fh);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(fw, 800);
    EXPECT_EQ(fh, 600);
    // The frame's last pixel carries the written pattern, so the presented frame is the back
    // buffer without scaling.
    EXPECT_EQ(frame[599 * 800 + 799], 0x1111);
}

TEST_F(Rastel, SceneAndOverlayFlagsAreOnlyRecorded) {
    Init(64, 48);
    EXPECT_EQ(t->IsInScene(), 0);
    // BeginScene answers 1 only when no scene is open, and EndScene answers 1 only when one is.
    // The overlay flag is tracked the same way.
    EXPECT_EQ(t->BeginScene(), 1);
    EXPECT_EQ(t->BeginScene(), 0);
    EXPECT_EQ(t->IsInScene(), 1);
    EXPECT_EQ(t->EndScene(), 1);
    EXPECT_EQ(t->EndScene(), 0);
    EXPECT_EQ(t->IsInScene(), 0);
    EXPECT_EQ(t->BeginOverlay(), 1);
    EXPECT_EQ(t->IsInOverlay(), 1);
    t->EndOverlay();
    EXPECT_EQ(t->IsInOverlay(), 0);
}

TEST_F(Rastel, TermModeTwiceLeavesNoBackBuffer) {
    Init(64, 48);
    EXPECT_EQ(t->TermMode(), 0);
    EXPECT_EQ(t->TermMode(), 0);
    // Sentinel values show that a refused lock leaves both outputs as they were.
    void* pixels = reinterpret_cast<void*>(1);
    int32_t pitch = -1;
    EXPECT_EQ(t->LockBackBuffer(0, 0, 0, 0, &pixels, &pitch), 0);
    EXPECT_EQ(pixels, reinterpret_cast<void*>(1));
    EXPECT_EQ(pitch, -1);
    // With no back buffer, clearing and presenting must pass without effect.
    t->ClearBackBuffer(nullptr, 1);
    t->PresentFrame();
    // And the mode comes back.
    Init(32, 16);
    EXPECT_EQ(t->LockBackBuffer(0, 0, 0, 0, &pixels, &pitch), 1);
    // The new 32-pixel-wide mode has a pitch of 32 × 2 = 64 bytes.
    EXPECT_EQ(pitch, 64);
}

TEST_F(Rastel, LockBackBufferRefusesPixelsOutsideTheBuffer) {
    Init(32, 16);
    struct Case {
        int x, y, locked;
    } cases[] = {{0, 0, 1},  {31, 15, 1},        {32, 0, 0},  {0, 16, 0},        {-1, 0, 0},
                 {0, -1, 0}, {100000, -5000, 0}, {31, 16, 0}, {INT32_MIN, 0, 0}, {0, INT32_MAX, 0}};
    void* origin = nullptr;
    int32_t pitch = 0;
    ASSERT_EQ(t->LockBackBuffer(0, 0, 0, 0, &origin, &pitch), 1);
    for (const Case& c : cases) {
        void* pixel = reinterpret_cast<void*>(1);
        int32_t p = -1;
        EXPECT_EQ(t->LockBackBuffer(c.x, c.y, 0, 0, &pixel, &p), c.locked) << c.x << "," << c.y;
        if (c.locked) {
            EXPECT_EQ(static_cast<uint8_t*>(pixel),
                      static_cast<uint8_t*>(origin) + size_t(c.y) * 64 + size_t(c.x) * 2);
            EXPECT_EQ(p, 64);
        } else {
            // Nothing handed out for a refused pixel.
            EXPECT_EQ(pixel, reinterpret_cast<void*>(1)) << c.x << "," << c.y;
            EXPECT_EQ(p, -1);
        }
    }
}

TEST_F(Rastel, InitModeReportsFrameBuffersItCannotMake) {
    struct Case {
        uint32_t width, height;
        const char* why;
    } cases[] = {
        {20000, 2, "no bitmap that wide"},
        {0x40000000u, 0x40000000u, "a depth buffer larger than memory"},
    };
    for (const Case& c : cases) {
        host->prints.clear();
        ModeInitRequest request{};
        request.mode.width = c.width;
        request.mode.height = c.height;
        request.mode.bitsPerPixel = 16;
        request.window = window;
        EXPECT_EQ(t->InitMode(&request), RENDER_INIT_MODE_FAILED) << c.why;
        EXPECT_EQ(host->CountPrints("gfxdriver.dll: out of memory"), 1) << c.why;
        void* pixels = nullptr;
        int32_t pitch = 0;
        EXPECT_EQ(t->LockBackBuffer(0, 0, 0, 0, &pixels, &pitch), 0) << c.why;
        EXPECT_EQ(t->TermMode(), 0);
    }
    // A mode that can be made says nothing and answers 0.
    host->prints.clear();
    Init(32, 16);
    EXPECT_EQ(host->CountPrints("out of memory"), 0);
}

TEST_F(Rastel, RegistersEveryVariableOnAnEmptyConsole) {
    Init(64, 48);
    // Each of the 93 variables is created by one console command carrying its default with six
    // decimals. The host then holds 93 names.
    ASSERT_EQ(host->commands.size(), 93u);
    EXPECT_EQ(host->commands.front(), "TintModels 1.000000");
    EXPECT_EQ(host->commands.back(), "Dither 1.000000");
    EXPECT_EQ(host->commands[20], "EnvPanSpeed 0.000500");
    EXPECT_EQ(host->commands[27], "GroupOffset0 0.000000");
    EXPECT_EQ(host->names.size(), 93u);
    // A second mode finds them all.
    t->TermMode();
    // The second mode finds every variable already present and issues no further command.
    Init(64, 48);
    EXPECT_EQ(host->commands.size(), 93u);
}

TEST_F(Rastel, KeepsAVariableTheConsoleAlreadyHas) {
    // The console already holds RenderDebug and FogR. Registration issues commands only for the
    // other 91, and FogR keeps its value of 17.
    host->Set("RenderDebug", 2.0f);
    host->Set("FogR", 17.0f);
    Init(64, 48);
    EXPECT_EQ(host->commands.size(), 91u);
    for (const std::string& c : host->commands) {
        EXPECT_NE(c.rfind("RenderDebug ", 0), 0u);
        EXPECT_NE(c.rfind("FogR ", 0), 0u);
    }
    EXPECT_EQ(host->values[host->names["FogR"]], 17.0f);
    // RenderDebug 2 was read: a lookup build is reported.
    AddPalette(7);
    std::vector<TestLevel> levels = {Level(8, 8, 0)};
    HostTextureRecord record{};
    AddTexture(&record, 7, levels);
    t->UploadTexture(&record);
    // RenderDebug 2 was read during Init, so the first lookup build prints a line starting
    // "Created palette lookup 0 in ".
    EXPECT_EQ(host->CountPrints("Created palette lookup 0 in "), 1);
}

TEST_F(Rastel, ReadSlotRoundsIntegerSettingsHalfToEven) {
    Init(64, 48);
    AddPalette(7);
    std::vector<TestLevel> levels = {Level(8, 8, 0)};
    struct Case {
        float renderDebug;
        int prints; // the level-2 timing line shows only from RenderDebug 2
    } cases[] = {{1.5f, 1}, {2.5f, 1}, {1.49f, 0}, {0.5f, 0}};
    for (const Case& c : cases) {
        host->Set("RenderDebug", c.renderDebug);
        t->ReadConsoleVariables();
        host->prints.clear();
        HostTextureRecord record{};
        host->lookups.clear(); // a fresh build each time
        AddTexture(&record, 7, levels);
        t->UploadTexture(&record);
        EXPECT_EQ(host->CountPrints("Created palette lookup"), c.prints) << c.renderDebug;
        t->FreeTexture(&record);
        // The test deletes the data it allocated and drops the map entry, so TearDown does not
        // delete it a second time.
        delete host->textures[&record];
        host->textures.erase(&record);
    }
}

TEST_F(Rastel, ClearsTheBackBufferOnlyWithFlagBitZero) {
    Init(33, 5); // an odd width takes the last pixel alone
    void* p = nullptr;
    int32_t pitch = 0;
    ASSERT_EQ(t->LockBackBuffer(0, 0, 0, 0, &p, &pitch), 1);
    auto* px = static_cast<uint16_t*>(p);
    std::fill(px, px + 33 * 5, uint16_t(0x1234));
    const RenderRect rect = {1, 1, 4, 4};
    // Flags 0 and 2 lack bit 0, so the pixels stay as filled. With bit 0 set, every pixel is
    // zeroed, so the rectangle does not narrow the clear.
    t->ClearBackBuffer(&rect, 0);
    t->ClearBackBuffer(nullptr, 2);
    for (int i = 0; i < 33 * 5; ++i)
        ASSERT_EQ(px[i], 0x1234) << i;
    t->ClearBackBuffer(&rect, 1);
    for (int i = 0; i < 33 * 5; ++i)
        ASSERT_EQ(px[i], 0) << i;
}

TEST_F(Rastel, SurfacesHoldTheirSizeAndPixels) {
    void* s = t->CreateSurface(64, 32);
    ASSERT_NE(s, nullptr);
    uint32_t w = 0, h = 0, pitch = 0;
    t->GetSurfaceInfo(s, &w, &h, &pitch);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    // A 64 × 32 surface of 16-bit pixels has a pitch of 128 bytes. GetSurfaceInfo also accepts
    // null for any output it is not asked for.
    EXPECT_EQ(pitch, 128u);
    t->GetSurfaceInfo(s, nullptr, &h, nullptr);
    auto* pixels = static_cast<uint8_t*>(t->LockSurface(s));
    // The pixels start 8 bytes past the handle, after the surface's header.
    EXPECT_EQ(pixels, static_cast<uint8_t*>(s) + 8);
    std::memset(pixels, 0x7F, 64 * 32 * 2 + 2); // the two spare bytes belong to it
    t->DeleteSurface(s);
    t->DeleteSurface(nullptr);
    // A size no heap gives is refused without the out-of-memory line.
    EXPECT_EQ(t->CreateSurface(0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(host->prints.size(), 0u);
}

TEST_F(Rastel, UploadKeepsThreeLevelsTiled) {
    Init(64, 48);
    AddPalette(7);
    // Four levels are offered. With levelsWanted left at 0, the upload keeps three of them: 64, 32
    // and 16.
    std::vector<TestLevel> levels = {Level(64, 64, 0), Level(32, 32, 1), Level(16, 16, 2),
                                     Level(8, 8, 3)};
    HostTextureRecord record{};
    AddTexture(&record, 7, levels, 0);
    EXPECT_EQ(t->UploadTexture(&record), 1); // ReleaseTextureData's answer
    // The host's data is released exactly once per upload.
    EXPECT_EQ(host->releaseCalls, 1);
    SoftTexture* tex = Texture(record);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->levelCount, 3u);
    // Without alpha data the alpha level is the full 15.
    EXPECT_EQ(tex->alphaLevel, 15u);
    EXPECT_EQ(tex->record, &record);
    // The texture uses the lookup the host cached for palette key 7.
    EXPECT_EQ(tex->lookup, host->lookups[7]);
    const uint32_t sides[3] = {64, 32, 16};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tex->levels[i].width, sides[i]);
        EXPECT_EQ(tex->levels[i].height, sides[i]);
    }
    // The levels follow one another after the object: 4096 + 1024 + 256.
    EXPECT_EQ(tex->levels[0].texels, reinterpret_cast<uint8_t*>(tex + 1));
    EXPECT_EQ(tex->levels[1].texels, tex->levels[0].texels + 4096);
    EXPECT_EQ(tex->levels[2].texels, tex->levels[1].texels + 1024);
    EXPECT_EQ(tex->levels[2].texels + 256 - tex->levels[0].texels, 5376);
    // 4 × 4 tiles, row-major inside the tile and over the texture.
    for (int i = 0; i < 3; ++i) {
        const uint32_t w = sides[i];
        const uint8_t* tiled = tex->levels[i].texels;
        for (uint32_t y = 0; y < w; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // This is the same tiling formula as TiledAt, checked for every texel of each kept
                // level.
                const uint32_t at = (y >> 2) * 4 * w + (x >> 2) * 16 + (y & 3) * 4 + (x & 3);
                ASSERT_EQ(tiled[at], levels[i].texels[y * w + x]) << i << " " << x << "," << y;
            }
    }
    // Levels wanted below the levels present are kept to.
    HostTextureRecord two{};
    // levelsWanted 2 keeps exactly two of the four levels offered.
    AddTexture(&two, 7, levels, 2);
    t->UploadTexture(&two);
    ASSERT_NE(Texture(two), nullptr);
    EXPECT_EQ(Texture(two)->levelCount, 2u);
}

TEST_F(Rastel, LevelsBelowFourAreCopiedRowByRow) {
    Init(64, 48);
    AddPalette(7);
    // These levels are shorter than one tile. Their bytes are expected in plain row order,
    // identical to the source.
    std::vector<TestLevel> levels = {Level(8, 2, 0), Level(4, 1, 9)};
    HostTextureRecord record{};
    AddTexture(&record, 7, levels);
    t->UploadTexture(&record);
    SoftTexture* tex = Texture(record);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(std::memcmp(tex->levels[0].texels, levels[0].texels.data(), 16), 0);
    EXPECT_EQ(std::memcmp(tex->levels[1].texels, levels[1].texels.data(), 4), 0);
}

// An 8 × 8 level whose alpha nibble is the given function of the texel.
TestLevel AlphaLevel(uint8_t (*nibble)(uint32_t x, uint32_t y)) {
    // The level has 64 texels of 0x42 and 32 alpha bytes of two nibbles each. Even x uses the low
    // nibble and odd x the high one.
    TestLevel l = {8, 8, std::vector<uint8_t>(64, 0x42), std::vector<uint8_t>(32, 0)};
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            l.alpha[y * 4 + x / 2] |= uint8_t(nibble(x, y) << ((x & 1) * 4));
    return l;
}

TEST_F(Rastel, AlphaBelowTheThresholdBecomesTheColourKey) {
    Init(64, 48);
    AddPalette(7);
    struct Case {
        uint8_t thresholdByte;
        uint8_t nibble;
        bool kept;
    } cases[] = {{0, 7, false},   {0, 8, true},     {0x83, 2, false},
                 {0x83, 3, true}, {0x03, 7, false}, {0x80, 0, true}};
    for (const Case& c : cases) {
        static uint8_t s_nibble;
        // The lambda must stay captureless to convert to a function pointer, so the nibble under
        // test reaches it through a static.
        s_nibble = c.nibble;
        // Texel (5, 6) carries the nibble under test; the rest are opaque.
        std::vector<TestLevel> levels = {AlphaLevel(
            [](uint32_t x, uint32_t y) -> uint8_t { return x == 5 && y == 6 ? s_nibble : 15; })};
        HostTextureRecord record{};
        AddTexture(&record, 7, levels, 0, c.thresholdByte);
        t->UploadTexture(&record);
        SoftTexture* tex = Texture(record);
        ASSERT_NE(tex, nullptr);
        const uint8_t* tiled = tex->levels[0].texels;
        // A dropped texel becomes 0, the colour key. Its neighbour (4, 6) shares the same alpha
        // byte and keeps its value.
        EXPECT_EQ(tiled[TiledAt(5, 6, 8)], c.kept ? 0x42 : 0)
            << int(c.thresholdByte) << " " << int(c.nibble);
        EXPECT_EQ(tiled[TiledAt(4, 6, 8)], 0x42);
        t->FreeTexture(&record);
        EXPECT_EQ(record.moduleTexture, nullptr);
        delete host->textures[&record];
        host->textures.erase(&record);
    }
}

TEST_F(Rastel, AlphaLevelIsTheMeanNibbleOrTheOverride) {
    Init(64, 48);
    AddPalette(7);
    struct Case {
        int pattern; // 0 all 15, 1 half 15 half 0, 2 all 9
        uint8_t override;
        uint32_t level;
    } cases[] = {{0, 0, 15}, {0, 20, 15}, {0, 6, 6}, {1, 0, 7}, {2, 0, 9}, {1, 15, 15}};
    for (const Case& c : cases) {
        static int s_pattern;
        s_pattern = c.pattern;
        std::vector<TestLevel> levels = {AlphaLevel([](uint32_t x, uint32_t) -> uint8_t {
            return s_pattern == 0 ? 15 : s_pattern == 1 ? (x < 4 ? 15 : 0) : 9;
        })};
        HostTextureRecord record{};
        AddTexture(&record, 7, levels, 0, 0, c.override);
        t->UploadTexture(&record);
        ASSERT_NE(Texture(record), nullptr);
        EXPECT_EQ(Texture(record)->alphaLevel, c.level) << c.pattern << " " << int(c.override);
        t->FreeTexture(&record);
        delete host->textures[&record];
        host->textures.erase(&record);
    }
    // Without alpha data the override is not looked at.
    std::vector<TestLevel> plain = {Level(8, 8, 0)};
    HostTextureRecord record{};
    AddTexture(&record, 7, plain, 0, 0, 6);
    t->UploadTexture(&record);
    ASSERT_NE(Texture(record), nullptr);
    EXPECT_EQ(Texture(record)->alphaLevel, 15u);
}

TEST_F(Rastel, UploadWithoutDataOrPalette) {
    Init(64, 48);
    HostTextureRecord none{};
    // A record with no texture data answers 0, and nothing is released.
    EXPECT_EQ(t->UploadTexture(&none), 0);
    EXPECT_EQ(host->releaseCalls, 0);
    // No palette of the key: no texture, the data released, the field kept.
    std::vector<TestLevel> levels = {Level(8, 8, 0)};
    HostTextureRecord record{};
    record.moduleTexture = reinterpret_cast<void*>(0x10);
    AddTexture(&record, 99, levels);
    // With no palette for key 99, the data is still released (hence the 1), no texture is made,
    // and the existing field is left untouched.
    EXPECT_EQ(t->UploadTexture(&record), 1);
    EXPECT_EQ(record.moduleTexture, reinterpret_cast<void*>(0x10));
    record.moduleTexture = nullptr;
}

TEST_F(Rastel, RefusesTextureDataItCannotReadSafely) {
    // RenderDebug 1 lets each refusal print its line.
    host->Set("RenderDebug", 1.0f);
    Init(64, 48);
    AddPalette(7);
    struct Case {
        const char* what;
        uint16_t levelCount;
        uint32_t width, height;
        bool texels;
    } cases[] = {
        {"no levels", 0, 8, 8, true},  {"five levels", 5, 8, 8, true}, {"width 3", 1, 3, 8, true},
        {"height 12", 1, 8, 12, true}, {"width 512", 1, 512, 8, true}, {"width 0", 1, 0, 8, true},
        {"no texels", 1, 8, 8, false},
    };
    std::vector<uint8_t> texels(512 * 16, 1);
    for (const Case& c : cases) {
        auto* d = new TextureData{};
        d->levelCount = c.levelCount;
        d->paletteKey = 7;
        // Every level slot gets the same shape, so whichever level the module inspects sees the
        // bad value.
        for (auto& l : d->levels)
            l = {c.width, c.height, c.width, c.texels ? texels.data() : nullptr, nullptr};
        HostTextureRecord record{};
        host->textures[&record] = d;
        const int releases = host->releaseCalls;
        host->prints.clear();
        t->UploadTexture(&record);
        EXPECT_EQ(record.moduleTexture, nullptr) << c.what;
        // Each refused upload releases the data exactly once and prints one line containing
        // "refused".
        EXPECT_EQ(host->releaseCalls, releases + 1) << c.what;
        EXPECT_EQ(host->CountPrints("refused"), 1) << c.what;
        host->textures.erase(&record);
        delete d;
    }
    // A bad level beyond the levels kept does not matter.
    std::vector<TestLevel> levels = {Level(8, 8, 0), Level(4, 4, 0)};
    HostTextureRecord record{};
    TextureData* d = AddTexture(&record, 7, levels, 1);
    // Only level 1 is bad, and levelsWanted 1 keeps level 0 alone, so the upload succeeds.
    d->levels[1].width = 3;
    t->UploadTexture(&record);
    EXPECT_NE(record.moduleTexture, nullptr);
    // RenderDebug 0 keeps the refusal quiet.
    host->Set("RenderDebug", 0.0f);
    // Setting the value is not enough: it takes effect only once ReadConsoleVariables reads it.
    t->ReadConsoleVariables();
    host->prints.clear();
    HostTextureRecord bad{};
    TextureData* b = AddTexture(&bad, 7, levels);
    b->levelCount = 0;
    t->UploadTexture(&bad);
    EXPECT_EQ(bad.moduleTexture, nullptr);
    EXPECT_EQ(host->prints.size(), 0u);
}

TEST_F(Rastel, LookupRowsLightThePalette) {
    Init(64, 48);
    AddPalette(7);
    std::vector<TestLevel> levels = {Level(8, 8, 0)};
    HostTextureRecord record{};
    AddTexture(&record, 7, levels);
    t->UploadTexture(&record);
    auto* lookup = static_cast<PaletteLookup*>(host->lookups[7]);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->key, 7u);
    EXPECT_EQ(lookup->rows[31][1], 0x7FFF); // white is not boosted past white
    for (int r = 0; r < 32; ++r) {
        EXPECT_EQ(lookup->rows[r][0], 0) << r; // black stays black
        // Index 250 keeps one colour across all rows, so it does not darken with the light level.
        EXPECT_EQ(lookup->rows[r][250], lookup->rows[31][250]) << r;
    }
    // Index 10 darkens from row 31 down to row 0, component by component.
    auto red = [&](int r) { return (lookup->rows[r][10] >> 10) & 31; };
    auto green = [&](int r) { return (lookup->rows[r][10] >> 5) & 31; };
    for (int r = 1; r < 32; ++r) {
        EXPECT_LE(red(r - 1), red(r));
        EXPECT_LE(green(r - 1), green(r));
    }
    EXPECT_LT(green(0), green(31));
    // (10, 245, 70) is bright enough not to be boosted: row 31 is its own colour.
    EXPECT_EQ(lookup->rows[31][10], (1 << 10) | (30 << 5) | 8);
    // (40, 20, 10) is boosted by (765 - 70) × 1.5 / 765: red starts at
    // round(40 × 348.86) = 13955, that is 54, and steps by -437 a row.
    EXPECT_EQ(lookup->rows[31][2], (6 << 10) | (3 << 5) | 1);
    // Green and blue follow the same rule. 20 × 348.86 ≈ 6977 steps down by 219 a row, and 10 ×
    // 348.86 ≈ 3489 steps down by 110. Shifting right by 11 turns each into 5 bits.
    EXPECT_EQ(lookup->rows[30][2],
              ((13518 >> 11) << 10) | (((6977 - 219) >> 11) << 5) | ((3489 - 110) >> 11));
    // By row 0, red is down to 13955 − 31 × 437 = 408, green to 188 and blue to 79. All are below
    // 2048, so every 5-bit component is 0.
    EXPECT_EQ(lookup->rows[0][2], 0);
    // A second texture of the key uses the cached lookup.
    HostTextureRecord again{};
    AddTexture(&again, 7, levels);
    t->UploadTexture(&again);
    EXPECT_EQ(Texture(again)->lookup, lookup);
}

TEST_F(Rastel, ReportsTheBuildOfEachLookupUnderRenderDebugTwo) {
    // At RenderDebug 2 each of three new lookups prints one line, numbered from 0 and ending "
    // ticks.". At 1 nothing prints.
    for (int debug : {2, 1}) {
        host->Set("RenderDebug", float(debug));
        Init(64, 48);
        host->prints.clear();
        std::vector<TestLevel> levels = {Level(8, 8, 0)};
        HostTextureRecord records[3] = {};
        for (uint32_t k = 0; k < 3; ++k) {
            AddPalette(20 + k);
            AddTexture(&records[k], 20 + k, levels);
            t->UploadTexture(&records[k]);
        }
        if (debug == 2) {
            ASSERT_EQ(host->prints.size(), 3u);
            EXPECT_EQ(host->prints[2].rfind("Created palette lookup 2 in ", 0), 0u);
            EXPECT_EQ(host->prints[2].substr(host->prints[2].size() - 7), " ticks.");
        } else {
            EXPECT_EQ(host->prints.size(), 0u);
        }
        // The records array goes out of scope after each pass. The mode is ended and the data
        // deleted and forgotten so neither the next pass nor TearDown reaches them.
        t->TermMode();
        for (auto& [record, data] : host->textures)
            delete data;
        host->textures.clear();
    }
}

TEST_F(Rastel, FreePaletteLookupFreesItsTextures) {
    Init(64, 48);
    AddPalette(7);
    AddPalette(9);
    std::vector<TestLevel> levels = {Level(8, 8, 0)};
    HostTextureRecord a{}, b{}, c{};
    AddTexture(&a, 7, levels);
    AddTexture(&b, 9, levels);
    AddTexture(&c, 7, levels);
    t->UploadTexture(&a);
    t->UploadTexture(&b);
    t->UploadTexture(&c);
    ASSERT_TRUE(a.moduleTexture && b.moduleTexture && c.moduleTexture);
    // Freeing key 7 answers 1 and frees textures a and c, which were built on it. b, built on key
    // 9, keeps its texture.
    EXPECT_EQ(t->FreePaletteLookup(7), 1);
    EXPECT_EQ(a.moduleTexture, nullptr);
    EXPECT_EQ(c.moduleTexture, nullptr);
    EXPECT_NE(b.moduleTexture, nullptr);
    // The host's cache entry is the host's to drop.
    host->lookups.erase(7);
    // Freeing a key again, or freeing a key never seen, still answers 1 with nothing to free.
    EXPECT_EQ(t->FreePaletteLookup(7), 1);
    EXPECT_EQ(t->FreePaletteLookup(12345), 1);
    // FreeTexture on a record without a texture does nothing.
    t->FreeTexture(&a);
    // FreeTexture clears the record's pointer to the module's texture.
    t->FreeTexture(&b);
    EXPECT_EQ(b.moduleTexture, nullptr);
}

TEST_F(Rastel, TermModeForgetsEveryLookupAndTexture) {
    Init(64, 48);
    AddPalette(7);
    AddPalette(9);
    std::vector<TestLevel> levels = {Level(8, 8, 0)};
    HostTextureRecord a{}, b{};
    AddTexture(&a, 7, levels);
    AddTexture(&b, 9, levels);
    t->UploadTexture(&a);
    t->UploadTexture(&b);
    ASSERT_EQ(host->lookups.size(), 2u);
    t->TermMode();
    // TermMode removes every lookup from the host's cache and clears each record's texture
    // pointer.
    EXPECT_TRUE(host->lookups.empty());
    EXPECT_EQ(a.moduleTexture, nullptr);
    EXPECT_EQ(b.moduleTexture, nullptr);
}

TEST_F(Rastel, SkyBoxAndWorldSlotsTakeAnything) {
    Init(64, 48);
    HostTextureRecord faces[6] = {};
    // A mix of records and nulls, and a null array, are both accepted.
    HostTextureRecord* six[6] = {&faces[0], nullptr, &faces[2], &faces[3], nullptr, &faces[5]};
    t->SetSkyBoxTextures(six);
    t->SetSkyBoxTextures(nullptr);
    EXPECT_EQ(t->PrepareWorld(nullptr), nullptr);
    t->FreeWorldData(nullptr);
}

} // namespace

namespace {

// An object-list scene of a 64 × 64 frame, camera at the origin looking
// along +z.
SceneDescription ObjectScene(RenderObject** objects, int count) {
    SceneDescription s{};
    s.kind = 2;
    s.viewRect[2] = s.viewRect[3] = 64;
    // A 90° view in both axes over 64 pixels maps a point at depth z to 32 + 32 · x / z.
    s.fovX = s.fovY = float(M_PI / 2);
    s.farZ = 5000.0f;
    // The rotation (0, 0, 0, 1), the same the objects carry, leaves the camera looking along +z.
    s.cameraRot[3] = 1.0f;
    s.colourScale[0] = s.colourScale[1] = s.colourScale[2] = 1.0f;
    // Each queued object is stamped with this code. A later scene with the same code passes over
    // objects already stamped.
    s.frameCode = 5;
    s.objects = objects;
    s.objectCount = count;
    return s;
}

} // namespace

// One scene holds a textured model, a sprite, a particle system and a light. Probe pixels in a
// buffer pre-filled with white show what was drawn.
TEST_F(Rastel, ObjectSceneDrawsItsModelsSpritesAndParticles) {
    Init(64, 64);
    AddPalette(3);
    std::vector<TestLevel> levels = {Level(16, 16, 4)};
    HostTextureRecord skin{};
    AddTexture(&skin, 3, levels);
    ASSERT_EQ(t->UploadTexture(&skin), 1);

    // A textured square of two triangles on the left at depth 40.
    RenderModelVertex v[4] = {};
    // At depth 40 the square spans about columns 16 to 29 and rows 26 to 38, which covers the
    // probe at (22, 32).
    const float corners[4][3] = {{-20, 8, 0}, {-4, 8, 0}, {-20, -8, 0}, {-4, -8, 0}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            v[i].position[k] = corners[i][k];
    const RenderModelTriangle tris[2] = {{{0, 1, 2}, {}, 0}, {{1, 3, 2}, {}, 0}};
    const RenderTriangleUVs uvs[2] = {{{{0, 0}, {1, 0}, {0, 1}}}, {{{1, 0}, {1, 1}, {0, 1}}}};
    RenderMatrix identity{};
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    const uint16_t firstRemoved = 4;
    RenderModelDefinition def{};
    def.vertices = v;
    def.vertexCount = 4;
    def.triangles = tris;
    def.triangleUVs = uvs;
    def.triangleCount = 2;
    def.nodeCount = 1;
    def.lodCount = 1;
    def.lodFirstRemoved = &firstRemoved;
    // The model's depth of 40 lies far inside the level-of-detail start distance of 1000.
    def.lodStartDistance = 1000.0f;
    def.lodDistancePerLevel = 100.0f;
    def.lodMaxDistance = 4000.0f;
    RenderModelInstance model{};
    model.object = {
        RENDER_OBJECT_VISIBLE, {0, 0, 40}, {0, 0, 0, 1}, {1, 1, 1}, 120, 120, 120, 255, 0,
        RENDER_TYPE_MODEL,     0};
    model.model = &def;
    model.skin = &skin;
    model.nodeMatrices = &identity;
    model.frameRadius[0] = model.frameRadius[1] = 30.0f;

    // A sprite on the right and a particle at the bottom.
    RenderSprite sprite{};
    sprite.object = {RENDER_OBJECT_VISIBLE | RENDER_OBJECT_SCENE_COLOUR,
                     {12, 0, 40},
                     {0, 0, 0, 1},
                     {0.25f, 0.25f, 1},
                     255,
                     255,
                     255,
                     255,
                     0,
                     RENDER_TYPE_SPRITE,
                     0};
    sprite.texture = &skin;
    // At depth 40, y = -20 projects to row 32 + 16 = 48 in column 32. The pixel there is expected
    // as blue 200 >> 3 = 25, with red and green 0.
    RenderParticle particle = {{0, -20, 40}, 0, 0, 200, 255};
    RenderParticleSystem system{};
    system.object = {
        RENDER_OBJECT_VISIBLE, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, 255, 255, 255, 255, 0,
        RENDER_TYPE_PARTICLES, 0};
    system.radius = 100.0f;
    system.particleSize = 2.0f;
    system.particles = &particle;
    system.particleCount = 1;
    RenderDynamicLight light{};
    light.object = {RENDER_OBJECT_VISIBLE, {0, 0, 40}, {0, 0, 0, 1}, {1, 1, 1}, 0, 0, 0, 0, 0,
                    RENDER_TYPE_LIGHT,     0};
    light.radius = 1.0f;
    RenderObject* objects[] = {&model.object, &sprite.object, &system.object, &light.object};
    SceneDescription scene = ObjectScene(objects, 4);
    uint32_t modelTicks = 0, spriteTicks = 0;
    scene.modelTicks = &modelTicks;
    scene.spriteTicks = &spriteTicks;

    void* p = nullptr;
    int32_t pitch = 0;
    ASSERT_EQ(t->LockBackBuffer(0, 0, 0, 0, &p, &pitch), 1);
    auto* px = static_cast<uint16_t*>(p);
    // White is the background, so any pixel drawn over reads as something other than 0x7FFF.
    std::fill(px, px + 64 * 64, uint16_t(0x7FFF));
    // RenderScene answers 0, stamps every object with frame code 5 and writes non-zero tick counts
    // for models and sprites.
    EXPECT_EQ(t->RenderScene(&scene), 0);
    for (RenderObject* o : objects)
        EXPECT_EQ(o->frameCode, 5);
    EXPECT_GT(modelTicks, 0u);
    EXPECT_GT(spriteTicks, 0u);
    auto at = [&](int x, int y) { return px[y * (pitch / 2) + x]; };
    EXPECT_NE(at(22, 32), 0x7FFF);            // model
    EXPECT_NE(at(41, 32), 0x7FFF);            // sprite
    EXPECT_EQ(at(32, 48), 0x1F & (200 >> 3)); // particle: blue only
    // (32, 5) and (1, 1) lie outside every object's projection.
    EXPECT_EQ(at(32, 5), 0x7FFF);
    EXPECT_EQ(at(1, 1), 0x7FFF);

    // A second scene with the same frame code queues nothing again.
    std::fill(px, px + 64 * 64, uint16_t(0x7FFF));
    EXPECT_EQ(t->RenderScene(&scene), 0);
    EXPECT_EQ(at(22, 32), 0x7FFF);
    EXPECT_EQ(at(41, 32), 0x7FFF);
    // With the next frame code they are drawn again; DrawModels off skips
    // the model only.
    host->Set("DrawModels", 0.0f);
    scene.frameCode = 6;
    // The buffer still holds the previous fill, since that scene drew nothing. No
    // ReadConsoleVariables call is made, so RenderScene itself picks up the new DrawModels value.
    EXPECT_EQ(t->RenderScene(&scene), 0);
    EXPECT_EQ(at(22, 32), 0x7FFF);
    EXPECT_NE(at(41, 32), 0x7FFF);
}
