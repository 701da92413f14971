// The module's parts that no host slot reaches alone: the pools, the
// object-type hooks, the brightness rebuild, the settings as numbers, the
// binding and the level choices.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "console_vars.h"
#include "display.h"
#include "fake_host.h"
#include "mode_setup.h"
#include "module_services.h"
#include "object_types.h"
#include "palette_lookup.h"
#include "textures.h"

namespace {

class Core : public ::testing::Test {
  protected:
    void SetUp() override {
        host = &ResetFakeHost();
        g_host = &host->table;
        ResetConsoleDefaults();
    }
    void TearDown() override {
        TermModeSlot();
        g_host = nullptr;
        ResetConsoleDefaults();
    }
    FakeHost* host = nullptr;
};

TEST_F(Core, PoolHandsOutDistinctElementsAndGrowsOnDemand) {
    ObjectPool pool;
    PoolInit(&pool, 5, 4);
    EXPECT_EQ(pool.elementSize % sizeof(void*), 0u);
    EXPECT_GE(pool.elementSize, 5u);
    EXPECT_EQ(pool.blockCount, 0u);
    EXPECT_EQ(PoolGrow(&pool, 0), 1);
    EXPECT_EQ(pool.blockCount, 0u);
    EXPECT_EQ(pool.blocks, nullptr);

    std::set<void*> taken;
    for (int i = 0; i < 10; ++i) {
        void* e = PoolTake(&pool);
        ASSERT_NE(e, nullptr);
        std::memset(e, 0xEE, pool.elementSize);
        EXPECT_TRUE(taken.insert(e).second);
    }
    EXPECT_EQ(pool.blockCount, 3u); // 4 + 4 + 4 elements
    EXPECT_EQ(pool.elementCount, 12u);
    PoolGive(&pool, *taken.begin());
    EXPECT_EQ(PoolTake(&pool), *taken.begin());

    // Reset frees every element of every block, keeping the memory.
    PoolReset(&pool);
    std::set<void*> again;
    for (int i = 0; i < 12; ++i)
        again.insert(PoolTake(&pool));
    EXPECT_EQ(again.size(), 12u);
    EXPECT_EQ(pool.blockCount, 3u);
    PoolFreeAll(&pool);
    EXPECT_EQ(pool.blockCount, 0u);
    EXPECT_EQ(pool.elementCount, 0u);
    EXPECT_EQ(pool.blocks, nullptr);
    EXPECT_EQ(pool.freeList, nullptr);
    PoolFreeAll(&pool);

    EXPECT_EQ(PoolInitGrow(&pool, 16, 30, 7), 1);
    EXPECT_EQ(pool.elementCount, 7u);
    PoolFreeAll(&pool);
}

TEST_F(Core, PoolThatCannotGrowMakesTheCallerSkip) {
    ObjectPool pool;
    PoolInit(&pool, 1u << 30, 1u << 30); // far more than any heap gives
    EXPECT_EQ(PoolTake(&pool), nullptr);
    EXPECT_EQ(pool.blockCount, 0u);
    ObjectPool never{};
    EXPECT_EQ(PoolTake(&never), nullptr);
}

TEST_F(Core, AllocationFailureIsReported) {
    EXPECT_EQ(RenAlloc(SIZE_MAX / 2), nullptr);
    ASSERT_EQ(host->prints.size(), 1u);
    EXPECT_EQ(host->prints[0], "gfxdriver.dll: out of memory");
    auto* z = static_cast<uint8_t*>(RenAllocZeroed(64));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(z[i], 0);
    RenFree(z);
    RenFree(nullptr);
}

TEST_F(Core, DebugPrintHonoursRenderDebugAndItsBuffer) {
    g_cv.RenderDebug = 1;
    RenDebugPrint(2, "hidden %d", 1);
    RenDebugPrint(1, "shown %d", 1);
    RenDebugPrint(0, "shown %s", "too");
    ASSERT_EQ(host->prints.size(), 2u);
    EXPECT_EQ(host->prints[0], "shown 1");
    const std::string longText(400, 'x');
    RenDebugPrint(1, "%s", longText.c_str());
    EXPECT_EQ(host->prints.back().size(), 259u);
}

TEST_F(Core, IntegerSettingsRoundHalfToEven) {
    RegisterConsoleVariables();
    struct Case {
        float value;
        int expected;
    } cases[] = {{2.5f, 2}, {3.5f, 4}, {-0.5f, 0}, {1.4f, 1}, {1.6f, 2}, {1e20f, INT32_MAX}};
    for (const Case& c : cases) {
        host->Set("FogR", c.value);
        ReadConsoleVariables();
        EXPECT_EQ(g_cv.FogR, c.expected) << c.value;
    }
    host->Set("EnvPanSpeed", 2.5f);
    ReadConsoleVariables();
    EXPECT_EQ(g_cv.EnvPanSpeed, 2.5f);
    EXPECT_EQ(g_cv.GroupOffset[9], 0);
    host->Set("GroupOffset9", 3.0f);
    ReadConsoleVariables();
    EXPECT_EQ(g_cv.GroupOffset[9], 3);
    ResetConsoleDefaults();
    EXPECT_EQ(g_cv.FogR, 255);
    EXPECT_EQ(g_cv.SoftBrightScale, 1.5f);
    EXPECT_EQ(g_cv.ShadowLodOffset, 100);
}

TEST_F(Core, AVariableTheHostCannotMakeReadsThroughANullHandle) {
    host->table.RunConsoleCommand = [](const char*) {}; // creates nothing
    RegisterConsoleVariables();
    const ConsoleVariableEntry* table = ConsoleVariableTable();
    for (int i = 0; i < kConsoleVariableCount; ++i)
        EXPECT_EQ(table[i].handle, nullptr);
    ReadConsoleVariables(); // the host answers 0 for a null handle
    EXPECT_EQ(g_cv.TintModels, 0);
    EXPECT_EQ(g_cv.SoftBrightScale, 0.0f);
}

TEST_F(Core, TheTableHoldsOneVariableForEachEntry) {
    const ConsoleVariableEntry* table = ConsoleVariableTable();
    std::set<std::string> names;
    std::set<const void*> vars;
    for (int i = 0; i < kConsoleVariableCount; ++i) {
        names.insert(table[i].name);
        EXPECT_TRUE((table[i].intVar == nullptr) != (table[i].floatVar == nullptr))
            << table[i].name;
        vars.insert(table[i].intVar ? static_cast<const void*>(table[i].intVar)
                                    : table[i].floatVar);
    }
    EXPECT_EQ(names.size(), 93u);
    EXPECT_EQ(vars.size(), 93u);
    EXPECT_EQ(sizeof(ConsoleSettings), 93 * 4u);
    EXPECT_STREQ(table[87].name, "RenderDebug");
    EXPECT_EQ(table[87].intVar, &g_cv.RenderDebug);
}

// Builds the lookup of key 5 from a palette whose entry i is (i, i, i).
PaletteLookup* GreyLookup(FakeHost* host) {
    host->palettes[5] =
        MakePalette([](int i, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = uint8_t(i); });
    return GetOrBuildLookup(5);
}

TEST_F(Core, BrightnessRebuildNeedsAChangeAboveOneHundredth) {
    ResetLookupList();
    PaletteLookup* lookup = GreyLookup(host);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(LookupCount(), 1);
    RebuildLookupsIfBrightnessChanged(); // catches up from the start value 1.0
    PaletteLookup before;
    std::memcpy(before.rows, lookup->rows, sizeof before.rows);
    auto same = [&] { return std::memcmp(before.rows, lookup->rows, sizeof before.rows) == 0; };

    g_cv.SoftBrightScale = 1.505f;
    RebuildLookupsIfBrightnessChanged();
    EXPECT_TRUE(same());
    g_cv.SoftBrightScale = 1.6f;
    RebuildLookupsIfBrightnessChanged();
    EXPECT_FALSE(same());
    // Dark greys are boosted further, and nothing gets darker.
    for (int r = 0; r < 32; ++r)
        for (int i = 0; i < 256; ++i)
            ASSERT_GE(lookup->rows[r][i], before.rows[r][i]);

    // A palette the host no longer has keeps the lookup as it was.
    std::memcpy(before.rows, lookup->rows, sizeof before.rows);
    host->palettes.erase(5);
    g_cv.SoftBrightScale = 3.0f;
    RebuildLookupsIfBrightnessChanged();
    EXPECT_TRUE(same());
    FreeAllLookups();
    EXPECT_EQ(LookupCount(), 0);
    EXPECT_TRUE(host->lookups.empty());
    g_cv.SoftBrightScale = 1.5f;
    RebuildLookupsIfBrightnessChanged();
}

TEST_F(Core, BrightRampsGivesEveryRowTheUnlitColour) {
    ResetLookupList();
    g_cv.BrightRamps = 1;
    g_cv.RenderDebug = 2;
    PaletteLookup* lookup = GreyLookup(host);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(std::memcmp(lookup->rows[0], lookup->rows[31], sizeof lookup->rows[0]), 0);
    EXPECT_EQ(lookup->rows[0][255], 0x7FFF);
    EXPECT_EQ(lookup->rows[0][100], (12 << 10) | (12 << 5) | 12);
    EXPECT_EQ(host->prints.size(), 0u); // no timing line for ramps
    FreeAllLookups();
}

TEST_F(Core, ObjectTypeHooksRunOncePerMode) {
    static int starts, stops;
    starts = stops = 0;
    // Type 0 (plain objects) has no hooks of its own; the test lends it some.
    const ObjectTypeHooks saved = g_objectTypeHooks[0];
    g_objectTypeHooks[0].start = [] { ++starts; };
    g_objectTypeHooks[0].stop = [] { ++stops; };
    ASSERT_GE(DisplayOpen(DISPLAY_HEADLESS, nullptr, 0), 0);
    DisplayWindow* window = DisplayCreateWindow("core", 32, 32);
    ModeInitRequest request{};
    request.mode.width = 32;
    request.mode.height = 32;
    request.window = window;
    EXPECT_EQ(InitModeSlot(&request), 0);
    EXPECT_EQ(starts, 1);
    for (int t = 0; t < kObjectTypeCount; ++t)
        EXPECT_EQ(g_objectTypeHooks[t].started, 1) << t;
    EXPECT_EQ(g_mode.pixelFormat, PIXEL_FORMAT_555);
    EXPECT_EQ(g_queuedObjectPool.elementCount, 2048u);
    EXPECT_EQ(g_lightListPool.elementCount, 64u);
    EXPECT_EQ(g_litPolygonPool.elementCount, 64u);
    EXPECT_EQ(g_objectQueuePool.elementCount, 0u);
    EXPECT_EQ(g_objectQueuePool.perBlock, 30u);
    EXPECT_EQ(g_surfacePool.elementCount, 512u);
    EXPECT_EQ(TermModeSlot(), 0);
    EXPECT_EQ(TermModeSlot(), 0);
    EXPECT_EQ(stops, 1);
    for (int t = 0; t < kObjectTypeCount; ++t)
        EXPECT_EQ(g_objectTypeHooks[t].started, 0) << t;
    EXPECT_EQ(g_queuedObjectPool.elementCount, 0u);
    EXPECT_EQ(g_mode.window, nullptr);
    g_objectTypeHooks[0] = saved;
    DisplayDestroyWindow(window);
}

TEST_F(Core, QueueHooksIgnoreTypesOutsideTheTable) {
    static int queued;
    queued = 0;
    const ObjectTypeHooks saved = g_objectTypeHooks[5];
    g_objectTypeHooks[5].queue = [](RenderObject*) { ++queued; };
    RenderObject object{};
    for (int type : {5, 10, 200, 255}) {
        object.type = uint8_t(type);
        QueueObjectByType(&object);
    }
    QueueObjectByType(nullptr);
    EXPECT_EQ(queued, 1);
    g_objectTypeHooks[5] = saved;
}

TEST_F(Core, BindingClampsTheLevelAndSetsItsScale) {
    SoftTexture one{};
    one.levelCount = 1;
    SoftTexture three{};
    three.levelCount = 3;
    struct Case {
        SoftTexture* texture;
        int asked, level;
        float scale;
    } cases[] = {{&one, 2, 0, 1.0f},    {&one, 0, 0, 1.0f},    {&three, 1, 1, 0.5f},
                 {&three, 2, 2, 0.25f}, {&three, 3, 2, 0.25f}, {&three, -1, 0, 1.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(BindTexture(c.texture, c.asked), 1);
        EXPECT_EQ(g_binding.texture, c.texture);
        EXPECT_EQ(g_binding.level, c.level) << c.asked;
        EXPECT_EQ(g_binding.scale, c.scale) << c.asked;
    }
    SoftTexture four{};
    four.levelCount = 4;
    BindTexture(&four, 3);
    EXPECT_EQ(g_binding.scale, 0.125f);
    EXPECT_EQ(BindTexture(nullptr, 0), 0);
    UnbindTexture();
    EXPECT_EQ(g_binding.texture, nullptr);
}

TEST_F(Core, LevelChoices) {
    // The nearest vertex's w is 1 / z as the projection stores it.
    EXPECT_EQ(WorldTextureLevel(1.0f / 375.0f), 0);
    EXPECT_EQ(WorldTextureLevel(1.0f / 376.0f), 1);
    EXPECT_EQ(WorldTextureLevel(1.0f / 10.0f), 0);
    struct Case {
        float d;
        int level;
    } cases[] = {{0, 0}, {150, 0}, {150.5f, 1}, {250, 1}, {251, 2}, {350, 2}, {351, 3}, {1e6f, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(SkinTextureLevel(c.d), c.level) << c.d;
}

TEST_F(Core, TimerCountsForward) {
    TickTimer timer;
    TickStart(&timer);
    volatile uint64_t sink = 0;
    for (int i = 0; i < 100000; ++i)
        sink = sink + i;
    EXPECT_GT(TickElapsed(&timer), 0u);
}

} // namespace
