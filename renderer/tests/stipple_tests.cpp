// Screen-door patterns: the pixels each alpha selects, and the phase.
#include <vector>

#include <gtest/gtest.h>

#include "draw_fixture.h"
#include "stipple.h"

namespace {

int Bits(const uint8_t* pattern) {
    int n = 0;
    // One byte per row of the 8 × 8 pattern, one bit per pixel.
    for (int r = 0; r < 8; ++r)
        n += __builtin_popcount(pattern[r]);
    return n;
}

TEST(Stipple, AlphaPicksPatternOfGrowingDensity) {
    struct Case {
        int alpha, pixels;
    } cases[] = {{0, 2},    {10, 2},   {11, 4},   {23, 4},   {24, 8},   {48, 8},   {49, 16},
                 {79, 16},  {80, 24},  {128, 32}, {143, 32}, {144, 44}, {207, 48}, {208, 56},
                 {230, 56}, {231, 62}, {245, 62}, {246, 64}, {254, 64}};
    for (const Case& c : cases) {
        const uint8_t* p = StipplePatternForAlpha(c.alpha);
        ASSERT_NE(p, nullptr) << c.alpha;
        EXPECT_EQ(Bits(p), c.pixels) << "alpha " << c.alpha;
    }
    // Full alpha has no pattern. 254 still returns one, with all 64 bits set.
    EXPECT_EQ(StipplePatternForAlpha(255), nullptr);
    EXPECT_EQ(StipplePatternForAlpha(128), kStipplePatterns[5]);
}

std::vector<std::pair<int, int>> Selected(const uint8_t* pattern, int phase) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (StipplePixel(StippleRowMask(pattern, y, phase), x, phase)) out.push_back({x, y});
    return out;
}

TEST(Stipple, PhaseMovesPixelsOneUpAndLeft) {
    const uint8_t* p0 = StipplePatternForAlpha(0);
    EXPECT_EQ(Selected(p0, 0), (std::vector<std::pair<int, int>>{{5, 1}, {1, 5}}));
    // Phase 1 moves (5, 1) to (4, 0) and (1, 5) to (0, 4).
    EXPECT_EQ(Selected(p0, 1), (std::vector<std::pair<int, int>>{{4, 0}, {0, 4}}));
}

// The same through a translucent keyed span over an 8 × 8 block.
class StippleSpanTest : public DrawTest {
  protected:
    void DrawBlock(int alpha, int translucent) {
        MakeTarget(8, 8);
        SpanRow rows[8];
        for (SpanRow& r : rows)
            r = {0.0f, 128.0f, 8.0f, 128.0f};
        SpanGradients g = AffineGradients(0.5f, 0.0f, 1.0f, 0.0f);
        DrawSpansKeyed(ctx_, ctx_.view.target, rows, 0, 8, 0, alpha, translucent, &g);
    }
};

TEST_F(StippleSpanTest, AlphaZeroDrawsTwoPixelsAtEitherPhase) {
    for (int phase = 0; phase < 2; ++phase) {
        ctx_.stipplePhase = phase;
        DrawBlock(0, 1);
        EXPECT_EQ(CountDrawn(), 2);
        if (phase == 0) {
            EXPECT_NE(Pixel(5, 1), kUntouched);
            EXPECT_NE(Pixel(1, 5), kUntouched);
        } else {
            EXPECT_NE(Pixel(4, 0), kUntouched);
            EXPECT_NE(Pixel(0, 4), kUntouched);
            // The pixel chosen at phase 0 is skipped at phase 1 and keeps its far depth.
            EXPECT_EQ(Depth(5, 1), kFar); // untouched pixels keep their depth
        }
    }
}

TEST_F(StippleSpanTest, AlphaLevelsOnASpan) {
    struct Case {
        int alpha, translucent, drawn;
    } cases[] = {{255, 1, 64}, {254, 1, 64}, {128, 1, 32}, {0, 0, 64}, {128, 0, 64}};
    for (const Case& c : cases) {
        DrawBlock(c.alpha, c.translucent);
        EXPECT_EQ(CountDrawn(), c.drawn) << c.alpha << "/" << c.translucent;
    }
    DrawBlock(128, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(Pixel(x, y) != kUntouched, ((x + y) & 1) == 0) << x << "," << y;
}

} // namespace
