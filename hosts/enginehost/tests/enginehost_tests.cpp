// The engine host with a stand-in module loaded through dlopen: loading and
// its errors, the host services as the module calls them through the table,
// modes and frames on the headless display, the console, palettes, KRT
// textures and their loans, attached objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytestream.h"
#include "display.h"
#include "enginehost.h"
#include "krt.h"
#include "plugin_dirs.h"
#include "scratch.h"
#include "test_files.h"

namespace {

const std::string kStubDir = STUB_MODULE_DIR;

// A host with the stand-in module loaded; unloaded (and the display closed)
// after each test.
class Host : public ::testing::Test {
  protected:
    // Echo is switched off before the load. If loading fails, the ASSERT ends the test and shows
    // the loader's own error text.
    void SetUp() override {
        host.echo = false;
        std::string error;
        ASSERT_TRUE(EngineHostLoad(&host, EngineModulePath(kStubDir), &error)) << error;
    }
    // The current-host check runs after the unload. It proves the unload cleared the process-wide
    // host, so the next test's load is not refused with "another module is loaded".
    void TearDown() override {
        EngineHostUnload(&host);
        DisplayClose();
        EXPECT_EQ(EngineCurrentHost(), nullptr);
    }
    EngineHost host;
};

// A console of its own, with no module.
class Console : public ::testing::Test {
  protected:
    // No module is loaded here. TearDown still calls EngineHostUnload, which the load-refusal test
    // also calls on hosts that never loaded.
    void SetUp() override { host.echo = false; }
    void TearDown() override { EngineHostUnload(&host); }
    EngineHost host;
};

// A KRT texture in memory: texel (x, y) of level i is (x + y + i) & 255, the
// palette a grey ramp (entry k = k, k, k, or shifted by `tint`), alpha
// nibbles (x & 15) when extra blocks are asked for.
KrtTexture* MakeKrt(KrtPalettePool* pool, int size, int levels, bool extra, int tint = 0) {
    // A failed KrtCreate passes null straight up. EngineAddKrtTexture refuses a null texture, as
    // KrtRefusals checks.
    KrtTexture* tex = KrtCreate(size, size, extra, levels);
    if (!tex) return nullptr;
    // There are four bytes per entry for 256 entries. Through GetPalette, byte 1 comes back as
    // red, so tint 1 makes entry 77 read red 78, while bytes 2 and 3 keep k. The uint8_t cast
    // wraps k = 255 with tint 1 to 0.
    uint8_t entries[1024];
    for (int k = 0; k < 256; ++k) {
        entries[k * 4] = 0;
        entries[k * 4 + 1] = static_cast<uint8_t>(k + tint);
        entries[k * 4 + 2] = static_cast<uint8_t>(k);
        entries[k * 4 + 3] = static_cast<uint8_t>(k);
    }
    // The key is 0x1000 plus the tint, so textures with the same tint ask the pool for the same
    // key and entries and share one palette. The upload test relies on this. Tint 1 asks for key
    // 0x1001, which keeps plain.krt's palette apart.
    tex->palette = KrtPalettePoolFind(pool, 0x1000u + static_cast<uint32_t>(tint), 7, entries);
    for (int i = 0; i < levels; ++i) {
        // Rows are indexed by pitch, not width, since a level's pitch may be wider. For example,
        // level 2 at (x 1, y 3) holds 1 + 3 + 2 = 6.
        KrtLevel& lv = tex->levels[i];
        for (uint32_t y = 0; y < lv.height; ++y)
            for (uint32_t x = 0; x < lv.width; ++x)
                lv.data[y * lv.pitch + x] = static_cast<uint8_t>(x + y + i);
        if (!extra) continue;
        // Each extra byte packs two texels' alpha nibbles, low nibble first. Byte k holds (2k) &
        // 15 low and (2k + 1) & 15 high, so byte 1 is 0x32.
        uint64_t n = KrtExtraSize(size, size, i);
        for (uint64_t k = 0; k < n; ++k)
            lv.extra[k] = static_cast<uint8_t>(((2 * k) & 15) | (((2 * k + 1) & 15) << 4));
    }
    return tex;
}

// The palette's own key is written with the texture, so tex->palette must not be null.
// CloseFileByteStream is the left operand of &&, so the stream is closed even when KrtSave failed,
// and the result is true only if both succeeded.
bool SaveKrt(KrtTexture* tex, const std::string& path) {
    ByteStream* s = OpenFileByteStream(path.c_str(), "wb");
    if (!s) return false;
    bool saved = KrtSave(tex, tex->palette->key, s) == 0;
    return CloseFileByteStream(s) && saved;
}

// Each case uses a fresh host. The error must start with "Error loading <path>: " and contain the
// reason. A real shared library without the RenderDLLSetup export is refused only after it opens.
TEST(EngineHostLoad, RefusalsNameTheFileAndTheReason) {
    testkit::WriteText("notes.ren", "not a library\n");
    testkit::ScratchFolder("folder.ren");
    // A shared library that is no renderer: the display itself.
    std::string display = std::string(TALV_DISPLAY_LIBRARY);
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {"missing.ren", "not found"},
        {"folder.ren", "is a folder"},
        {"notes.ren", "notes.ren"},
        {display, "not a renderer module: no RenderDLLSetup export"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EngineHost host;
        std::string error;
        EXPECT_FALSE(EngineHostLoad(&host, c.path, &error));
        EXPECT_EQ(error.rfind("Error loading " + c.path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A refused load leaves no library handle and no current host. Unloading such a host
        // afterwards must do nothing harmful.
        EXPECT_EQ(host.library, nullptr);
        EXPECT_EQ(EngineCurrentHost(), nullptr);
        EngineHostUnload(&host);
    }
}

TEST(EngineHostLoad, ModulePathAndPluginsOption) {
    // A folder gets "/rastel.ren" appended. An empty folder falls back to the folder of the
    // running program.
    EXPECT_EQ(EngineModulePath("/some/dir"), "/some/dir/rastel.ren");
    // No module beside the test program and none installed: beside it is named.
    EXPECT_EQ(EngineModulePath(""), ProgramFolder() + "/rastel.ren");

    // The parser looks at argv[i]. When that is --plugins it returns true and, on success, leaves
    // i on the folder's index (1 → 2). A missing or empty folder still counts as taken but sets
    // the error and leaves i at 1. Any other option is not taken and nothing changes.
    struct Case {
        std::vector<const char*> args;
        bool taken;
        std::string dir, error;
        int next;
    } cases[] = {
        {{"prog", "--plugins", "d"}, true, "d", "", 2},
        {{"prog", "--plugins"}, true, "", "missing folder after --plugins", 1},
        {{"prog", "--plugins", ""}, true, "", "missing folder after --plugins", 1},
        {{"prog", "--png", "d"}, false, "", "", 1},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        // Parsing starts at 1, past the program name.
        int i = 1;
        std::string dir, error;
        EXPECT_EQ(
            EngineParsePluginsOption(static_cast<int>(argv.size()), argv.data(), &i, &dir, &error),
            c.taken);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(i, c.next);
    }
}

// Every host service in the table is filled at load, and the module's slots such as InitMode and
// RenderScene are set too. Reading a null variable handle gives 0 rather than a crash.
TEST_F(Host, ServicesFilledAndSlotsWrittenByTheModule) {
    EXPECT_EQ(EngineCurrentHost(), &host);
    const HostRenderTable& t = host.table;
    EXPECT_TRUE(t.GetAttachedObject && t.GetTextureData && t.ReleaseTextureData && t.GetPalette &&
                t.GetPaletteLookup && t.SetPaletteLookup && t.RunConsoleCommand && t.PrintConsole &&
                t.FindConsoleVariable && t.GetConsoleVariableFloat);
    EXPECT_NE(t.InitMode, nullptr);
    EXPECT_NE(t.RenderScene, nullptr);
    EXPECT_NE(host.drawTestPolygons, nullptr);
    EXPECT_EQ(t.GetConsoleVariableFloat(nullptr), 0.0f);

    // A second host cannot load while this one is loaded.
    EngineHost other;
    // Only one module may be loaded at a time across all hosts, so a second load fails while this
    // host holds it.
    std::string error;
    EXPECT_FALSE(EngineHostLoad(&other, EngineModulePath(kStubDir), &error));
    EXPECT_NE(error.find("another module is loaded"), std::string::npos) << error;

    std::vector<RenderModeRecord> modes = EngineListModes(&host);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_STREQ(modes[0].name, "StubRender");
    EXPECT_EQ(modes[0].width, 640u);
    EXPECT_EQ(modes[0].height, 480u);
}

TEST_F(Host, ModeFrameAndPngOnTheHeadlessDisplay) {
    // Before any mode is set, saving a frame fails with a fixed message and running a frame
    // returns false.
    std::string error;
    EXPECT_FALSE(EngineSaveFramePng(&host, "early.png", &error));
    EXPECT_EQ(error, "no display mode is set");
    SceneDescription scene = EngineDefaultScene(800, 600);
    EXPECT_FALSE(EngineRunFrame(&host, &scene));

    ASSERT_TRUE(EngineInitMode(&host, 800, 600, DISPLAY_HEADLESS, &error)) << error;
    EXPECT_EQ(DisplayKindOpen(), DISPLAY_HEADLESS);
    EXPECT_EQ(host.mode.width, 800u);
    EXPECT_EQ(host.mode.height, 600u);
    // The module placed the window centred on the 1024 x 768 desktop.
    DisplayRect outer = DisplayGetWindowRect(host.window);
    // The centred client area starts at (1024 - 800) / 2 = 112 and (768 - 600) / 2 = 84. The outer
    // rectangle lies 4 pixels left of and 23 pixels above that point.
    EXPECT_EQ(outer.left, 112 - 4);
    EXPECT_EQ(outer.top, 84 - 23);
    // Its console variable was made by a command and read back.
    HostConsoleVariable* var = EngineFindVariable(&host, "StubVar");
    // The mode set-up ran a console command that created StubVar at 2.5 and printed "stub: mode
    // set" last.
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->value, 2.5f);
    ASSERT_FALSE(host.printed.empty());
    EXPECT_EQ(host.printed.back(), "stub: mode set");

    EngineRunConsoleLine(&host, "StubVar 31"); // pure blue in 5-5-5
    ASSERT_TRUE(EngineRunFrame(&host, &scene));
    // Every scene gets a new frame code, never 0 (that of objects not yet
    // drawn), or the module would take every object as drawn already.
    const uint16_t first = scene.frameCode;
    EXPECT_NE(first, 0);
    ASSERT_TRUE(EngineRunFrame(&host, &scene));
    EXPECT_NE(scene.frameCode, first);
    // Forcing the counter to 0xFFFF makes the next increment wrap in 16 bits. The host skips 0 and
    // hands out 1.
    host.frameCode = 0xFFFF;
    ASSERT_TRUE(EngineRunFrame(&host, &scene));
    EXPECT_EQ(scene.frameCode, 1);
    // The last presented frame is 800 wide. Its first pixel is the 31 set through StubVar, which
    // shows the module drew with the variable's value.
    int width = 0, height = 0;
    const uint16_t* frame = DisplayLastFrame(host.window, &width, &height);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(frame[0], 31);
    ASSERT_TRUE(EngineSaveFramePng(&host, "frame.png", &error)) << error;
    EXPECT_TRUE(testkit::Exists("frame.png"));
    // A save into a missing folder fails, and the error begins with the path it tried.
    EXPECT_FALSE(EngineSaveFramePng(&host, "no/such/dir/frame.png", &error));
    EXPECT_EQ(error.rfind("no/such/dir/frame.png: ", 0), 0u) << error;

    // Ending the mode clears both the active flag and the window. A second call finds nothing to
    // end.
    EngineTermMode(&host);
    EXPECT_FALSE(host.modeActive);
    EXPECT_EQ(host.window, nullptr);
    EngineTermMode(&host); // again: harmless
}

TEST_F(Host, InitModeRefusals) {
    std::string error;
    // Three refusals come before the module is asked: an unknown display kind, a size the host
    // rejects with the size in the message, and a host with no module.
    EXPECT_FALSE(EngineInitMode(&host, 640, 480, 9, &error));
    EXPECT_EQ(error, "unknown display kind 9");
    EXPECT_FALSE(EngineInitMode(&host, 100000, 480, DISPLAY_HEADLESS, &error));
    EXPECT_NE(error.find("100000 x 480"), std::string::npos) << error;
    EngineHost empty;
    EXPECT_FALSE(EngineInitMode(&empty, 640, 480, DISPLAY_HEADLESS, &error));
    EXPECT_EQ(error, "no renderer module is loaded");

    // A module that cannot set the mode up is a failure, not a mode that
    // silently draws nothing; no window is left behind.
    EXPECT_FALSE(EngineInitMode(&host, 640, 1, DISPLAY_HEADLESS, &error));
    EXPECT_NE(error.find("could not set up a mode of 640 x 1 pixels"), std::string::npos) << error;
    EXPECT_FALSE(host.modeActive);
    EXPECT_EQ(host.window, nullptr);
    // After the failed mode, no frame runs even without a scene.
    EXPECT_FALSE(EngineRunFrame(&host, nullptr));
}

// Names match case-insensitively and keep the spelling they were created with. Blanks and tabs
// around a line are trimmed. A value must be the whole rest of the line as one number, and a bad
// value leaves the old one (Gamma stays 1.5). Values print in short form (0.000500 → 0.0005). A
// bare name only prints, and blank, "#" and "//" lines do nothing.
TEST_F(Console, LinesCreateSetAndPrint) {
    struct Step {
        const char* line;
        const char* printed; // null: nothing printed
    } steps[] = {
        {"Gamma 100", nullptr},
        {"gamma", "Gamma 100"},
        {"  GAMMA\t1.5  ", nullptr},
        {"Gamma", "Gamma 1.5"},
        {"EnvPanSpeed 0.000500", nullptr},
        {"EnvPanSpeed", "EnvPanSpeed 0.0005"},
        {"Missing", "Missing: no such variable"},
        {"Gamma abc", "Gamma: \"abc\" is not a number"},
        {"Gamma 1 2", "Gamma: \"1 2\" is not a number"},
        {"Gamma", "Gamma 1.5"},
        {"", nullptr},
        {"# a comment", nullptr},
        {"// another", nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        size_t before = host.printed.size();
        EngineRunConsoleLine(&host, s.line);
        if (!s.printed) {
            EXPECT_EQ(host.printed.size(), before);
        } else {
            ASSERT_EQ(host.printed.size(), before + 1);
            EXPECT_EQ(host.printed.back(), s.printed);
        }
    }
    // Only lines with a valid value create variables, so Gamma and EnvPanSpeed are the only two.
    EXPECT_EQ(host.variables.size(), 2u);
}

// A pointer taken before 200 more variables are added must still equal a later lookup and see
// later writes. The variables' storage must not move an existing one as it grows.
TEST_F(Console, HandlesStayValidAsVariablesAreAdded) {
    EngineRunConsoleLine(&host, "First 1");
    HostConsoleVariable* first = EngineFindVariable(&host, "First");
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 200; ++i)
        EngineRunConsoleLine(&host, "Var" + std::to_string(i) + " " + std::to_string(i));
    EXPECT_EQ(EngineFindVariable(&host, "first"), first);
    EngineRunConsoleLine(&host, "First 3.5");
    EXPECT_EQ(first->value, 3.5f);
    EXPECT_EQ(EngineFindVariable(&host, "Var199")->value, 199.0f);
}

TEST_F(Console, FileOfLinesAtStartUp) {
    // The file mixes a comment, a CRLF line, a plain line and a final line with no newline. The CR
    // is dropped before the value is parsed.
    testkit::WriteText("autoexec.cfg", "# settings\nSoftBrightScale 1.25\r\nRenderDebug 2\nDither");
    std::string error;
    ASSERT_TRUE(EngineRunConsoleFile(&host, "autoexec.cfg", &error)) << error;
    EXPECT_EQ(EngineFindVariable(&host, "SoftBrightScale")->value, 1.25f);
    EXPECT_EQ(EngineFindVariable(&host, "RenderDebug")->value, 2.0f);
    ASSERT_EQ(host.printed.size(), 1u); // the last line, without a newline, ran too
    // A bare unknown name only reports itself; it creates nothing.
    EXPECT_EQ(host.printed[0], "Dither: no such variable");

    // File errors use the same "Error loading <path>: " form as module loading.
    EXPECT_FALSE(EngineRunConsoleFile(&host, "missing.cfg", &error));
    EXPECT_EQ(error, "Error loading missing.cfg: not found");
    testkit::ScratchFolder("dir.cfg");
    EXPECT_FALSE(EngineRunConsoleFile(&host, "dir.cfg", &error));
    EXPECT_EQ(error, "Error loading dir.cfg: is a folder");
}

// The module side sees variables only as opaque handles. A handle exists only once a command has
// created the variable, and it stays the same when the value changes.
TEST_F(Host, ConsoleThroughTheTable) {
    const HostRenderTable& t = host.table;
    EXPECT_EQ(t.FindConsoleVariable("TintModels"), nullptr);
    t.RunConsoleCommand("TintModels 1.000000");
    void* handle = t.FindConsoleVariable("TintModels");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(t.GetConsoleVariableFloat(handle), 1.0f);
    t.RunConsoleCommand("TintModels 2.5");
    EXPECT_EQ(t.FindConsoleVariable("TintModels"), handle);
    EXPECT_EQ(t.GetConsoleVariableFloat(handle), 2.5f);
    // One trailing newline is removed before the text is stored in host.printed.
    t.PrintConsole("gfxdriver.dll: out of memory\n");
    EXPECT_EQ(host.printed.back(), "gfxdriver.dll: out of memory");
}

// A requested key is kept when free. Identical contents return the key they already have, whatever
// key is asked for. A taken key or a request for 0 gets some other nonzero key.
TEST_F(Host, PalettesAndTheirLookupCache) {
    RenderPaletteEntry a[256], b[256];
    for (int k = 0; k < 256; ++k) {
        a[k] = {0, static_cast<uint8_t>(k), 0, 0};
        b[k] = {0, 0, static_cast<uint8_t>(k), 0};
    }
    uint32_t ka = EngineAddPalette(&host, a, 42);
    EXPECT_EQ(ka, 42u);
    EXPECT_EQ(EngineAddPalette(&host, a, 7), 42u); // the same palette keeps its key
    uint32_t kb = EngineAddPalette(&host, b, 42);  // a taken key is not reused
    EXPECT_NE(kb, 42u);
    EXPECT_NE(kb, 0u);
    EXPECT_NE(EngineAddPalette(&host, b, 0), 0u);

    const HostRenderTable& t = host.table;
    const RenderPaletteEntry* got = t.GetPalette(ka);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got[200].red, 200);
    EXPECT_EQ(t.GetPalette(kb)[9].green, 9);
    EXPECT_EQ(t.GetPalette(12345), nullptr);

    // Each palette key has one lookup slot, starting out null. Setting or clearing one key's slot
    // leaves the others alone.
    int lookupA = 0, lookupB = 0;
    EXPECT_EQ(t.GetPaletteLookup(ka), nullptr);
    t.SetPaletteLookup(ka, &lookupA);
    t.SetPaletteLookup(kb, &lookupB);
    EXPECT_EQ(t.GetPaletteLookup(ka), &lookupA);
    EXPECT_EQ(t.GetPaletteLookup(kb), &lookupB);
    t.SetPaletteLookup(ka, nullptr);
    EXPECT_EQ(t.GetPaletteLookup(ka), nullptr);
    EXPECT_EQ(t.GetPaletteLookup(kb), &lookupB);
    // This is cleared before the stack ints go out of scope, so the host holds no pointer to them.
    t.SetPaletteLookup(kb, nullptr);
}

// Two files are made: 16 x 16 with five levels and alpha, and 8 x 8 with two plain levels and tint
// 1. The pool is freed before loading, so each file carries its palette itself.
TEST_F(Host, KrtTexturesLendEveryLevelWithPaletteAndAlpha) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* tex = MakeKrt(pool, 16, 5, true);
    ASSERT_TRUE(SaveKrt(tex, "tex.krt"));
    KrtFree(tex);
    tex = MakeKrt(pool, 8, 2, false, 1);
    ASSERT_TRUE(SaveKrt(tex, "plain.krt"));
    KrtFree(tex);
    KrtPalettePoolFree(pool);

    std::string error;
    HostTexture* t = EngineLoadKrtFile(&host, "tex.krt", &error);
    ASSERT_NE(t, nullptr) << error;
    HostTexture* plain = EngineLoadKrtFile(&host, "plain.krt", &error);
    ASSERT_NE(plain, nullptr) << error;
    // The record sits at the start of HostTexture, so the record pointer the module holds is the
    // texture's own address.
    EXPECT_EQ(static_cast<void*>(&t->record), static_cast<void*>(t));

    TextureData* data = host.table.GetTextureData(&t->record, 0);
    ASSERT_EQ(data, &t->data);
    EXPECT_EQ(data->levelCount, 4); // five in the file; the data has room for four
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TextureDataLevel& lv = data->levels[i];
        EXPECT_EQ(lv.width, 16u >> i);
        EXPECT_EQ(lv.height, 16u >> i);
        ASSERT_NE(lv.texels, nullptr);
        // Level texels are packed with width as the row stride. For level 1 (8 x 8), texel (1, 7)
        // is 1 + 7 + 1 = 9.
        EXPECT_EQ(lv.texels[(lv.height - 1) * lv.width + 1], (1 + (lv.height - 1) + i) & 255);
        ASSERT_NE(lv.alpha, nullptr);
        EXPECT_EQ(lv.alpha[1], 0x32); // texels 2 and 3: nibbles 2 and 3, low first
    }
    const RenderPaletteEntry* palette = host.table.GetPalette(data->paletteKey);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette[77].red, 77);
    EXPECT_EQ(palette[77].blue, 77);
    // A release that matches an open loan returns 1.
    EXPECT_EQ(host.table.ReleaseTextureData(&t->record, 0), 1);

    TextureData* plainData = host.table.GetTextureData(&plain->record, 0);
    // A file without extra blocks gives levels with no alpha. Its tint-1 palette has its own key,
    // with entry 77 red 78.
    EXPECT_EQ(plainData->levelCount, 2);
    EXPECT_EQ(plainData->levels[0].alpha, nullptr);
    EXPECT_NE(plainData->paletteKey, data->paletteKey);
    EXPECT_EQ(host.table.GetPalette(plainData->paletteKey)[77].red, 78);
    host.table.ReleaseTextureData(&plain->record, 0);

    // A release without a loan, and records the host does not know.
    HostTextureRecord stranger{};
    // A second release of the same texture has no loan to close, so it returns 0 and counts one
    // bad release. Unknown or null records get no data and are not counted as loans.
    EXPECT_EQ(host.table.ReleaseTextureData(&t->record, 0), 0);
    EXPECT_EQ(host.table.GetTextureData(&stranger, 0), nullptr);
    EXPECT_EQ(host.table.GetTextureData(nullptr, 0), nullptr);
    EXPECT_EQ(host.badReleases, 1);
    EXPECT_EQ(host.loansGiven, 2);
    EXPECT_EQ(host.loansReleased, 2);
}

TEST_F(Host, UploadThroughTheModuleReleasesEveryLoan) {
    std::string error;
    // A mode is set first so the module can upload; a 0 x 0 request is accepted.
    ASSERT_TRUE(EngineInitMode(&host, 0, 0, DISPLAY_HEADLESS, &error)) << error;
    KrtPalettePool* pool = KrtPalettePoolCreate();
    HostTexture* a = EngineAddKrtTexture(&host, MakeKrt(pool, 32, 3, true), "a");
    HostTexture* b = EngineAddKrtTexture(&host, MakeKrt(pool, 32, 1, false), "b");
    KrtPalettePoolFree(pool); // the host keeps copies of the palettes
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Each upload borrows the texture data through GetTextureData and releases it before
    // returning. After both uploads the loan counters match and neither texture has an open loan.
    EXPECT_TRUE(EngineUploadTexture(&host, a));
    EXPECT_TRUE(EngineUploadTexture(&host, b));
    EXPECT_NE(a->record.moduleTexture, nullptr);
    // Both share one palette, so the module made one lookup and found it again.
    EXPECT_EQ(a->data.paletteKey, b->data.paletteKey);
    EXPECT_EQ(host.lookups.size(), 1u);
    EXPECT_EQ(host.loansGiven, 2);
    EXPECT_EQ(host.loansReleased, 2);
    EXPECT_EQ(a->loans + b->loans, 0);
    EXPECT_EQ(host.badReleases, 0);
}

TEST_F(Host, KrtRefusals) {
    std::string error;
    // A missing file and a three-byte file are both refused with the path prefix, and the short
    // file's message also gives a reason. A failed load adds no texture.
    EXPECT_EQ(EngineLoadKrtFile(&host, "missing.krt", &error), nullptr);
    EXPECT_EQ(error, "Error loading missing.krt: not found");
    testkit::WriteBytes("short.krt", {1, 2, 3});
    EXPECT_EQ(EngineLoadKrtFile(&host, "short.krt", &error), nullptr);
    EXPECT_EQ(error.rfind("Error loading short.krt: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Error loading short.krt: ").size());
    EXPECT_TRUE(host.textures.empty());
    // Adding also refuses a null texture and one created without a palette.
    EXPECT_EQ(EngineAddKrtTexture(&host, nullptr, "none"), nullptr);
    EXPECT_EQ(EngineAddKrtTexture(&host, KrtCreate(8, 8, false, 1), "no palette"), nullptr);
}

TEST_F(Host, AttachedObjects) {
    // Attachments are keyed by the pair of object and link. Either pointer alone matches nothing,
    // and attaching null removes the pair.
    int object = 0, link = 0, other = 0, target = 0;
    EXPECT_EQ(host.table.GetAttachedObject(&object, &link), nullptr);
    EngineAttach(&host, &object, &link, &target);
    EXPECT_EQ(host.table.GetAttachedObject(&object, &link), &target);
    EXPECT_EQ(host.table.GetAttachedObject(&object, &other), nullptr);
    EXPECT_EQ(host.table.GetAttachedObject(&other, &link), nullptr);
    EngineAttach(&host, &object, &link, nullptr);
    EXPECT_EQ(host.table.GetAttachedObject(&object, &link), nullptr);
}

} // namespace
