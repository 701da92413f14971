// The module's parts that no host slot reaches alone: the pools, the
// object-type hooks, the brightness rebuild, the settings as numbers, the
// binding and the level choices.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "console_vars.h"
#include "display.h"
#include "fake_host.h"
#include "mode_setup.h"
#include "module_services.h"
#include "object_types.h"
#include "palette_lookup.h"
#include "rastel_context.h"
#include "textures.h"

namespace {

// Each test gets the shared fake host, freshly reset, and a context whose host pointer is that
// fake's slot table. TearDown then ends any mode the test began.
class Core : public ::testing::Test {
  protected:
    void SetUp() override {
        // ResetFakeHost clears the one fake host and returns it. Every module call made through
        // ctx_.host lands in its table, prints and caches.
        host = &ResetFakeHost();
        ctx_.host = &host->table;
    }
    // TermModeSlot runs even after tests that never opened a mode. It answers 0 when called twice
    // in a row, as ObjectTypeHooksRunOncePerMode checks.
    void TearDown() override { TermModeSlot(ctx_); }
    FakeHost* host = nullptr;
    // A fresh context for each test (large: on the heap).
    std::unique_ptr<RastelContext> context_ = std::make_unique<RastelContext>();
    // Members are initialised in declaration order. context_ is built first, so this reference
    // binds to a live object. Swapping the two declarations would dereference an empty pointer.
    RastelContext& ctx_ = *context_;
};

TEST_F(Core, PoolHandsOutDistinctElementsAndGrowsOnDemand) {
    ObjectPool pool;
    // PoolInit takes an element size of 5 and 4 elements per block. The element size is rounded up
    // to a multiple of the pointer size, and no block exists until the first take.
    PoolInit(&pool, ctx_.host, 5, 4);
    EXPECT_EQ(pool.elementSize % sizeof(void*), 0u);
    EXPECT_GE(pool.elementSize, 5u);
    EXPECT_EQ(pool.blockCount, 0u);
    // Growing by zero elements still answers 1 and allocates nothing, so blocks stays null.
    EXPECT_EQ(PoolGrow(&pool, 0), 1);
    EXPECT_EQ(pool.blockCount, 0u);
    EXPECT_EQ(pool.blocks, nullptr);

    std::set<void*> taken;
    for (int i = 0; i < 10; ++i) {
        void* e = PoolTake(&pool);
        ASSERT_NE(e, nullptr);
        // Overwriting a whole handed-out element must not disturb later takes. The set then proves
        // that no address is handed out twice.
        std::memset(e, 0xEE, pool.elementSize);
        EXPECT_TRUE(taken.insert(e).second);
    }
    // Ten takes at four per block need three blocks, so 12 elements exist and 2 of them are still
    // free.
    EXPECT_EQ(pool.blockCount, 3u); // 4 + 4 + 4 elements
    EXPECT_EQ(pool.elementCount, 12u);
    // An element given back is the very next one taken. The free list therefore hands out the most
    // recently returned element first.
    PoolGive(&pool, *taken.begin());
    EXPECT_EQ(PoolTake(&pool), *taken.begin());

    // Reset frees every element of every block, keeping the memory.
    PoolReset(&pool);
    // After the reset all 12 elements come back distinct, and the block count stays at 3, so
    // nothing new was allocated.
    std::set<void*> again;
    for (int i = 0; i < 12; ++i)
        again.insert(PoolTake(&pool));
    EXPECT_EQ(again.size(), 12u);
    EXPECT_EQ(pool.blockCount, 3u);
    // PoolFreeAll leaves every field empty. The second call checks that freeing an already empty
    // pool is harmless.
    PoolFreeAll(&pool);
    EXPECT_EQ(pool.blockCount, 0u);
    EXPECT_EQ(pool.elementCount, 0u);
    EXPECT_EQ(pool.blocks, nullptr);
    EXPECT_EQ(pool.freeList, nullptr);
    PoolFreeAll(&pool);

    // PoolInitGrow takes element size 16, 30 per block and 7 up front. It creates exactly the 7
    // requested elements, not a whole block of 30.
    EXPECT_EQ(PoolInitGrow(&pool, ctx_.host, 16, 30, 7), 1);
    EXPECT_EQ(pool.elementCount, 7u);
    PoolFreeAll(&pool);
}

TEST_F(Core, PoolThatCannotGrowMakesTheCallerSkip) {
    ObjectPool pool;
    // 2^30 elements of 2^30 bytes each cannot be allocated. The first take fails to grow, answers
    // null and records no block.
    PoolInit(&pool, ctx_.host, 1u << 30, 1u << 30); // far more than any heap gives
    EXPECT_EQ(PoolTake(&pool), nullptr);
    EXPECT_EQ(pool.blockCount, 0u);
    // A zero-initialised pool with no host and no size also answers null instead of growing.
    ObjectPool never{};
    EXPECT_EQ(PoolTake(&never), nullptr);
}

TEST_F(Core, AllocationFailureIsReported) {
    // A request for SIZE_MAX / 2 bytes fails. RenAlloc returns null and prints exactly one
    // out-of-memory line through the host.
    EXPECT_EQ(RenAlloc(ctx_.host, SIZE_MAX / 2), nullptr);
    ASSERT_EQ(host->prints.size(), 1u);
    EXPECT_EQ(host->prints[0], "gfxdriver.dll: out of memory");
    auto* z = static_cast<uint8_t*>(RenAllocZeroed(ctx_.host, 64));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(z[i], 0);
    // RenFree takes both a real block and a null pointer.
    RenFree(z);
    RenFree(nullptr);
}

TEST_F(Core, DebugPrintHonoursRenderDebugAndItsBuffer) {
    // A message prints only when its level is at most RenderDebug. With the setting at 1, level 2
    // is dropped and levels 1 and 0 are shown.
    ctx_.cv.RenderDebug = 1;
    RenDebugPrint(ctx_, 2, "hidden %d", 1);
    RenDebugPrint(ctx_, 1, "shown %d", 1);
    RenDebugPrint(ctx_, 0, "shown %s", "too");
    ASSERT_EQ(host->prints.size(), 2u);
    EXPECT_EQ(host->prints[0], "shown 1");
    const std::string longText(400, 'x');
    // A 400-character message arrives as 259 characters, so the formatting buffer bounds what
    // reaches the host.
    RenDebugPrint(ctx_, 1, "%s", longText.c_str());
    EXPECT_EQ(host->prints.back().size(), 259u);
}

TEST_F(Core, IntegerSettingsRoundHalfToEven) {
    RegisterConsoleVariables(ctx_);
    struct Case {
        float value;
        int expected;
    } cases[] = {{2.5f, 2}, {3.5f, 4}, {-0.5f, 0}, {1.4f, 1}, {1.6f, 2}, {1e20f, INT32_MAX}};
    for (const Case& c : cases) {
        host->Set("FogR", c.value);
        ReadConsoleVariables(ctx_);
        EXPECT_EQ(ctx_.cv.FogR, c.expected) << c.value;
    }
    // Float settings such as EnvPanSpeed are read as they are, without rounding.
    host->Set("EnvPanSpeed", 2.5f);
    ReadConsoleVariables(ctx_);
    EXPECT_EQ(ctx_.cv.EnvPanSpeed, 2.5f);
    EXPECT_EQ(ctx_.cv.GroupOffset[9], 0);
    // Element 9 of the GroupOffset array is read from the console variable named "GroupOffset9".
    host->Set("GroupOffset9", 3.0f);
    ReadConsoleVariables(ctx_);
    EXPECT_EQ(ctx_.cv.GroupOffset[9], 3);
    // ResetConsoleDefaults writes the defaults straight into the struct without asking the host:
    // FogR 255, SoftBrightScale 1.5, ShadowLodOffset 100.
    ResetConsoleDefaults(ctx_.cv);
    EXPECT_EQ(ctx_.cv.FogR, 255);
    EXPECT_EQ(ctx_.cv.SoftBrightScale, 1.5f);
    EXPECT_EQ(ctx_.cv.ShadowLodOffset, 100);
}

TEST_F(Core, AVariableTheHostCannotMakeReadsThroughANullHandle) {
    // Replacing RunConsoleCommand with a do-nothing function means registration creates no
    // variable. Every handle lookup afterwards finds nothing.
    host->table.RunConsoleCommand = [](const char*) {}; // creates nothing
    RegisterConsoleVariables(ctx_);
    const ConsoleVariableEntry* table = ConsoleVariableTable();
    for (int i = 0; i < kConsoleVariableCount; ++i)
        EXPECT_EQ(ctx_.console.handles[i], nullptr) << table[i].name;
    ReadConsoleVariables(ctx_); // the host answers 0 for a null handle
    // Reading through null handles yields zero for int and float settings alike.
    EXPECT_EQ(ctx_.cv.TintModels, 0);
    EXPECT_EQ(ctx_.cv.SoftBrightScale, 0.0f);
}

TEST_F(Core, TheTableHoldsOneVariableForEachEntry) {
    const ConsoleVariableEntry* table = ConsoleVariableTable();
    std::set<std::string> names;
    std::set<const void*> vars;
    ConsoleSettings& cv = ctx_.cv;
    for (int i = 0; i < kConsoleVariableCount; ++i) {
        names.insert(table[i].name);
        int* intVar = ConsoleIntVariable(cv, table[i]);
        float* floatVar = ConsoleFloatVariable(cv, table[i]);
        // Each table entry must resolve to exactly one field, either an int or a float, never both
        // and never neither.
        EXPECT_TRUE((intVar == nullptr) != (floatVar == nullptr)) << table[i].name;
        vars.insert(intVar ? static_cast<const void*>(intVar) : floatVar);
    }
    // There are 93 distinct names and 93 distinct fields. With a struct size of 93 × 4 bytes, the
    // settings struct holds those fields and nothing else.
    EXPECT_EQ(names.size(), 93u);
    EXPECT_EQ(vars.size(), 93u);
    EXPECT_EQ(sizeof(ConsoleSettings), 93 * 4u);
    // RenderDebug sits at a fixed position, entry 87, and resolves to its own field.
    EXPECT_STREQ(table[87].name, "RenderDebug");
    EXPECT_EQ(ConsoleIntVariable(cv, table[87]), &cv.RenderDebug);
}

// Builds the lookup of key 5 from a palette whose entry i is (i, i, i).
PaletteLookup* GreyLookup(RastelContext& ctx, FakeHost* host) {
    // MakePalette calls the lambda for each index i and fills that entry. Here every entry is the
    // grey (i, i, i).
    host->palettes[5] =
        MakePalette([](int i, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = uint8_t(i); });
    // GetOrBuildLookup builds the lookup for key 5 from the host's palette and adds it to the
    // context's list.
    return GetOrBuildLookup(ctx, 5);
}

TEST_F(Core, BrightnessRebuildNeedsAChangeAboveOneHundredth) {
    // Emptying the context's lookup list first makes LookupCount start from 0 in this test.
    ResetLookupList(ctx_);
    PaletteLookup* lookup = GreyLookup(ctx_, host);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(LookupCount(ctx_), 1);
    RebuildLookupsIfBrightnessChanged(ctx_); // catches up from the start value 1.0
    PaletteLookup before;
    // The snapshot of all 32 rows is what `same` compares against after each rebuild.
    std::memcpy(before.rows, lookup->rows, sizeof before.rows);
    auto same = [&] { return std::memcmp(before.rows, lookup->rows, sizeof before.rows) == 0; };

    // A move of less than a hundredth from the scale last rebuilt at leaves every row as it was. A
    // move to 1.6 rebuilds them.
    ctx_.cv.SoftBrightScale = 1.505f;
    RebuildLookupsIfBrightnessChanged(ctx_);
    EXPECT_TRUE(same());
    ctx_.cv.SoftBrightScale = 1.6f;
    RebuildLookupsIfBrightnessChanged(ctx_);
    EXPECT_FALSE(same());
    // Dark greys are boosted further, and nothing gets darker.
    for (int r = 0; r < 32; ++r)
        for (int i = 0; i < 256; ++i)
            ASSERT_GE(lookup->rows[r][i], before.rows[r][i]);

    // A palette the host no longer has keeps the lookup as it was.
    std::memcpy(before.rows, lookup->rows, sizeof before.rows);
    // With the host's palette gone, the rebuild has no source, so the rows stay even at a scale of
    // 3.
    host->palettes.erase(5);
    ctx_.cv.SoftBrightScale = 3.0f;
    RebuildLookupsIfBrightnessChanged(ctx_);
    EXPECT_TRUE(same());
    // Freeing all lookups also removes each one from the host's lookup cache.
    FreeAllLookups(ctx_);
    EXPECT_EQ(LookupCount(ctx_), 0);
    EXPECT_TRUE(host->lookups.empty());
    ctx_.cv.SoftBrightScale = 1.5f;
    // A brightness change with no lookups left must pass without effect.
    RebuildLookupsIfBrightnessChanged(ctx_);
}

TEST_F(Core, BrightRampsGivesEveryRowTheUnlitColour) {
    ResetLookupList(ctx_);
    // BrightRamps makes all 32 rows equal to the unlit colour. RenderDebug 2 would normally print
    // a timing line for each build.
    ctx_.cv.BrightRamps = 1;
    ctx_.cv.RenderDebug = 2;
    PaletteLookup* lookup = GreyLookup(ctx_, host);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(std::memcmp(lookup->rows[0], lookup->rows[31], sizeof lookup->rows[0]), 0);
    EXPECT_EQ(lookup->rows[0][255], 0x7FFF);
    // Each component is the grey shifted right by 3: 255 >> 3 = 31 gives 0x7FFF, and 100 >> 3 = 12
    // fills all three 5-bit fields.
    EXPECT_EQ(lookup->rows[0][100], (12 << 10) | (12 << 5) | 12);
    EXPECT_EQ(host->prints.size(), 0u); // no timing line for ramps
    FreeAllLookups(ctx_);
}

TEST_F(Core, ObjectTypeHooksRunOncePerMode) {
    // The hooks are plain function pointers, so only captureless lambdas fit, and the counters
    // must be statics. They are zeroed in case the test runs again.
    static int starts, stops;
    starts = stops = 0;
    // Type 0 (plain objects) has no hooks of its own; the test lends it some.
    ctx_.objectTypes[0].start = [](RastelContext&) { ++starts; };
    ctx_.objectTypes[0].stop = [](RastelContext&) { ++stops; };
    // A headless display and a 32 × 32 window let mode setup run without a real screen.
    ASSERT_GE(DisplayOpen(DISPLAY_HEADLESS, nullptr, 0), 0);
    DisplayWindow* window = DisplayCreateWindow("core", 32, 32);
    ModeInitRequest request{};
    request.mode.width = 32;
    request.mode.height = 32;
    request.window = window;
    // InitModeSlot marks every object type as started and runs type 0's start hook exactly once.
    EXPECT_EQ(InitModeSlot(ctx_, &request), 0);
    EXPECT_EQ(starts, 1);
    for (int t = 0; t < kObjectTypeCount; ++t)
        EXPECT_EQ(ctx_.objectTypes[t].started, 1) << t;
    // The request leaves bitsPerPixel at 0, and the mode still settles on the 555 format.
    EXPECT_EQ(ctx_.mode.pixelFormat, PIXEL_FORMAT_555);
    // Mode setup pre-grows the pools to these counts. The object queue pool stays empty, with 30
    // elements per block.
    EXPECT_EQ(ctx_.pools.queuedObject.elementCount, 2048u);
    EXPECT_EQ(ctx_.pools.lightList.elementCount, 64u);
    EXPECT_EQ(ctx_.pools.litPolygon.elementCount, 64u);
    EXPECT_EQ(ctx_.pools.objectQueue.elementCount, 0u);
    EXPECT_EQ(ctx_.pools.objectQueue.perBlock, 30u);
    EXPECT_EQ(ctx_.pools.surface.elementCount, 512u);
    EXPECT_EQ(TermModeSlot(ctx_), 0);
    // A second TermModeSlot still answers 0 but does not run the stop hook again.
    EXPECT_EQ(TermModeSlot(ctx_), 0);
    EXPECT_EQ(stops, 1);
    for (int t = 0; t < kObjectTypeCount; ++t)
        EXPECT_EQ(ctx_.objectTypes[t].started, 0) << t;
    EXPECT_EQ(ctx_.pools.queuedObject.elementCount, 0u);
    // TermModeSlot drops the mode's window pointer. The window itself belongs to the test, which
    // destroys it.
    EXPECT_EQ(ctx_.mode.window, nullptr);
    DisplayDestroyWindow(window);
}

TEST_F(Core, QueueHooksIgnoreTypesOutsideTheTable) {
    static int queued;
    queued = 0;
    // Only type 5 has a queue hook. Of the types tried and the null object, only the object of
    // type 5 is counted.
    ctx_.objectTypes[5].queue = [](RastelContext&, const ViewSetup&, ObjectQueues&, RenderObject*) {
        ++queued;
    };
    RenderObject object{};
    for (int type : {5, 10, 200, 255}) {
        object.type = uint8_t(type);
        QueueObjectByType(ctx_, ctx_.view, ctx_.queues, &object);
    }
    QueueObjectByType(ctx_, ctx_.view, ctx_.queues, nullptr);
    EXPECT_EQ(queued, 1);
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
        EXPECT_EQ(BindTexture(ctx_, c.texture, c.asked), 1);
        EXPECT_EQ(ctx_.textures.binding.texture, c.texture);
        EXPECT_EQ(ctx_.textures.binding.level, c.level) << c.asked;
        EXPECT_EQ(ctx_.textures.binding.scale, c.scale) << c.asked;
    }
    SoftTexture four{};
    four.levelCount = 4;
    BindTexture(ctx_, &four, 3);
    // Four levels with level 3 requested give 1 / 2^3 = 0.125.
    EXPECT_EQ(ctx_.textures.binding.scale, 0.125f);
    // A null texture is not bound and answers 0.
    EXPECT_EQ(BindTexture(ctx_, nullptr, 0), 0);
    UnbindTexture(ctx_);
    EXPECT_EQ(ctx_.textures.binding.texture, nullptr);
}

TEST_F(Core, LevelChoices) {
    // The nearest vertex's w is 1 / z as the projection stores it.
    EXPECT_EQ(WorldTextureLevel(ctx_, 1.0f / 375.0f), 0);
    EXPECT_EQ(WorldTextureLevel(ctx_, 1.0f / 376.0f), 1);
    EXPECT_EQ(WorldTextureLevel(ctx_, 1.0f / 10.0f), 0);
    struct Case {
        float d;
        int level;
    } cases[] = {{0, 0}, {150, 0}, {150.5f, 1}, {250, 1}, {251, 2}, {350, 2}, {351, 3}, {1e6f, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(SkinTextureLevel(ctx_, c.d), c.level) << c.d;
}

TEST_F(Core, TimerCountsForward) {
    TickTimer timer;
    TickStart(&timer);
    // The volatile sink keeps the loop from being optimised away, so some ticks pass before
    // TickElapsed is read.
    volatile uint64_t sink = 0;
    for (int i = 0; i < 100000; ++i)
        sink = sink + i;
    EXPECT_GT(TickElapsed(&timer), 0u);
}

} // namespace
