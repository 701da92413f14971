// The span routines pixel by pixel on tiny targets.
#include <cmath>

#include <gtest/gtest.h>

#include "draw_fixture.h"
#include "stipple.h"

namespace {

using SpanTest = DrawTest;

// One row at y = 0 from leftX to rightX, constant light, into the view's
// target.
void DrawRow(RastelContext& ctx, SpanRoutine routine, float leftX, float rightX,
             const SpanGradients& g, float light = 128.0f, int alpha = 255, int translucent = 0,
             uint32_t value = 0) {
    // Both ends get the same light, so the light does not change across the row. Row index 0 with
    // count 1 draws only the top line of the target.
    SpanRow row{leftX, light, rightX, light};
    routine(ctx, ctx.view.target, &row, 0, 1, value, alpha, translucent, &g);
}

TEST_F(SpanTest, RoundedEndsDecideThePixels) {
    // Each case is the half-open range from the rounded left end to the rounded right end, clipped
    // to the 40-pixel width. 10.4..10.6 gives 10..11, one pixel. 10.6..11.4 gives 11..11, none.
    // 2.5..5.5 gives 2..6, four pixels, since round-half-to-even takes 2.5 down and 5.5 up. -3..2
    // is clipped to 0..2, and 38..45 to 38..40.
    struct Case {
        float left, right;
        int first, count;
    } cases[] = {{10.4f, 10.6f, 10, 1},
                 {10.6f, 11.4f, 11, 0},
                 {2.5f, 5.5f, 2, 4},
                 {-3.0f, 2.0f, 0, 2},
                 {38.0f, 45.0f, 38, 2}};
    const SpanGradients g = AffineGradients(0.5f, 0.0f, 1.0f, 0.0f);
    for (SpanRoutine routine : {DrawSpansKeyed, DrawSpansOpaque, DrawSpansFlat}) {
        for (const Case& c : cases) {
            // A fresh target for every case keeps CountDrawn to this case's pixels alone.
            MakeTarget(40, 2);
            // Value 5 is what the flat routine writes. Alpha 255 with translucent 0 leaves no
            // pixel out by stipple.
            DrawRow(ctx_, routine, c.left, c.right, g, 128.0f, 255, 0, 5);
            EXPECT_EQ(CountDrawn(), c.count) << c.left << ".." << c.right;
            for (int i = 0; i < c.count; ++i)
                EXPECT_NE(Pixel(c.first + i, 0), kUntouched) << c.left << " pixel " << i;
        }
    }
}

// A texture whose texel in column u is u (a 256-wide ramp; column 0 reads 0).
class PerspectiveTest : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        // One row of 40 pixels, enough for the 20-pixel span at x 2 and an untouched pixel on each
        // side.
        MakeTarget(40, 1);
        MakeTexture(256, 4, [](int u, int) { return uint8_t(u); });
    }
};

TEST_F(PerspectiveTest, TwentyPixelsAreOneRunAndFourWithTheNextSlope) {
    // w and a chosen so that every sum is exact in single precision.
    SpanGradients g{};
    // With wX 1/32 and wStep16 0.5 = 16 × 1/32, and aX 12 and aStep16 192 = 16 × 12, the step
    // fields agree with the per-pixel gradients.
    g.depthOrigin = 0.25f;
    g.wX = 1.0f / 32.0f;
    g.wOrigin = 0.5f;
    g.wStep16 = 0.5f;
    g.aX = 12.0f;
    g.aOrigin = 20.0f;
    g.aStep16 = 192.0f;
    DrawRow(ctx_, DrawSpansKeyed, 2.0f, 22.0f, g, 255.0f);

    // The reference: exact points 16 pixels apart, linear 16.16 steps between.
    auto exact = [](float a, float w) { return int32_t(lrintf(a * (65536.0f / w))); };
    // w and a at the span's left end, x = 2: w = 0.5 + 2/32 and a = 20 + 2 × 12 = 44.
    float w = 0.5f + 2.0f / 32.0f, a = 20.0f + 24.0f;
    int32_t u = exact(a, w);
    // The exact point 16 pixels on, where a has grown by 192 and w by 0.5.
    int32_t ahead = exact(a + 192.0f, w + 0.5f);
    // Shifting right by 4 divides the 16.16 difference by 16, giving the per-pixel step. Any
    // remainder is dropped.
    int32_t du = (ahead - u) >> 4;
    int expected[20];
    for (int i = 0; i < 16; ++i, u += du)
        expected[i] = (u >> 16) & 255;
    const int32_t slopeFirst = du;
    // The second run starts from the u accumulated over the first 16 steps, not from the exact
    // point. The remainder lost by the shift therefore carries over, and the slope aims at the
    // exact point 32 pixels from the start.
    du = (exact(a + 384.0f, w + 1.0f) - u) >> 4;
    for (int i = 16; i < 20; ++i, u += du)
        expected[i] = (u >> 16) & 255;
    // If both slopes were equal, a routine that kept the first slope for the trailing pixels would
    // still pass.
    ASSERT_NE(du, slopeFirst); // the trailing slope is visibly the new one

    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(Pixel(2 + i, 0), kUntouched) << i;
        EXPECT_EQ(TexelOf(Pixel(2 + i, 0)), expected[i]) << "pixel " << i;
    }
    // The span covers 2..22 half-open, so pixels 1 and 22 stay untouched.
    EXPECT_EQ(Pixel(1, 0), kUntouched);
    EXPECT_EQ(Pixel(22, 0), kUntouched);
    // A true perspective texel differs from the stepped one somewhere.
    bool differs = false;
    for (int i = 0; i < 20; ++i) {
        float x = 2.0f + i;
        // True perspective divides a by w at every pixel. Since the routine matches the stepped
        // reference exactly, a difference here shows it does not divide per pixel.
        int t = int((12.0f * x + 20.0f) / (x / 32.0f + 0.5f)) & 255;
        differs |= t != expected[i];
    }
    EXPECT_TRUE(differs);
}

TEST_F(SpanTest, ColourKeyLeavesColourAndDepth) {
    // Texel 0 sits only in column 3, and pixel x reads column x with these gradients, so only
    // pixel 3 meets the key.
    MakeTexture(16, 16, [](int u, int) { return uint8_t(u == 3 ? 0 : 50 + u); });
    const SpanGradients g = AffineGradients(0.5f, 0.0f, 1.0f, 0.0f);
    DrawRow(ctx_, DrawSpansKeyed, 0.0f, 8.0f, g);
    EXPECT_EQ(Pixel(3, 0), kUntouched);
    EXPECT_EQ(Depth(3, 0), kFar);
    // 50 + 2 for column 2.
    EXPECT_EQ(TexelOf(Pixel(2, 0)), 52);
    EXPECT_EQ(Depth(2, 0), DepthToFixed(0.5f));
    // The opaque variant draws texel 0.
    MakeTarget(40, 16);
    DrawRow(ctx_, DrawSpansOpaque, 0.0f, 8.0f, g);
    EXPECT_EQ(TexelOf(Pixel(3, 0)), 0);
    EXPECT_EQ(Depth(3, 0), DepthToFixed(0.5f));
}

TEST_F(SpanTest, EqualDepthDoesNotDraw) {
    const uint32_t stored = DepthToFixed(0.5f);
    // The fixed depth is the fraction times 4294901760, rounded. For 0.5 that is exactly
    // 2147450880.
    EXPECT_EQ(stored, uint32_t(llrintf(0.5f * 4294901760.0f)));
    for (SpanRoutine routine : {DrawSpansKeyed, DrawSpansOpaque, DrawSpansFlat}) {
        MakeTarget(40, 16);
        for (int x = 0; x < 8; ++x)
            Depth(x, 0) = stored;
        // A span at exactly the stored depth fails the test, so the comparison is strict.
        DrawRow(ctx_, routine, 0.0f, 8.0f, AffineGradients(0.5f, 0.0f, 1.0f, 0.0f));
        EXPECT_EQ(CountDrawn(), 0);
        // 0.49 maps to a smaller fixed value and draws all 8 pixels: smaller stored depth is
        // nearer.
        DrawRow(ctx_, routine, 0.0f, 8.0f, AffineGradients(0.49f, 0.0f, 1.0f, 0.0f));
        EXPECT_EQ(CountDrawn(), 8);
        EXPECT_EQ(Depth(0, 0), DepthToFixed(0.49f));
    }
}

TEST_F(SpanTest, LightSelectsLookupRow) {
    struct Case {
        float light;
        int row;
    } cases[] = {{255.0f, 31}, {7.0f, 0}, {8.0f, 1}, {0.0f, 0}, {128.0f, 16}, {300.0f, 31}};
    for (SpanRoutine routine : {DrawSpansKeyed, DrawSpansOpaque}) {
        for (const Case& c : cases) {
            MakeTarget(40, 16);
            DrawRow(ctx_, routine, 0.0f, 20.0f, AffineGradients(0.5f, 0.0f, 1.0f, 0.0f), c.light);
            for (int x = 0; x < 20; ++x)
                EXPECT_EQ(RowOf(Pixel(x, 0)), c.row) << "light " << c.light << " x " << x;
        }
    }
}

TEST_F(SpanTest, KeyedLightsEveryPixelOpaqueEveryHalfRun) {
    const SpanGradients g = AffineGradients(0.5f, 0.0f, 1.0f, 0.0f);
    SpanRow row{0.0f, 0.0f, 20.0f, 255.0f};
    // The light rises 255 over 20 pixels, 12.75 per pixel, held with 11 fraction bits: 12.75 ×
    // 2048 = 26112.
    const int32_t step = int32_t(lrintf(255.0f / 20.0f * 2048.0f));
    DrawSpansKeyed(ctx_, ctx_.view.target, &row, 0, 1, 0, 255, 0, &g);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(RowOf(Pixel(x, 0)), (x * step) >> 14) << x;
    MakeTarget(40, 16);
    DrawSpansOpaque(ctx_, ctx_.view.target, &row, 0, 1, 0, 255, 0, &g);
    for (int x = 0; x < 20; ++x) {
        // The opaque routine takes a new light every 8 pixels, at 0, 8 and 16, and the last four
        // pixels keep the light at 16.
        const int at = x < 8 ? 0 : x < 16 ? 8 : 16; // trailing pixels: light at their start
        EXPECT_EQ(RowOf(Pixel(x, 0)), (at * step) >> 14) << x;
    }
    EXPECT_EQ(RowOf(Pixel(8, 0)), 12);
    // 16 × 26112 >> 14 = 25, where per-pixel lighting would give 30 at x 19.
    EXPECT_EQ(RowOf(Pixel(19, 0)), 25);
}

TEST_F(SpanTest, OpaqueTranslucencyFollowsTextureAlphaLevel) {
    struct Case {
        uint32_t alphaLevel;
        int alpha, translucent, drawn;
    } cases[] = {
        {15, 255, 1, 64}, {8, 255, 1, 32}, {8, 255, 0, 64}, {15, 128, 1, 32}, {0, 255, 1, 2}};
    for (const Case& c : cases) {
        MakeTarget(8, 8);
        MakeTexture(
            16, 16, [](int, int) { return uint8_t(9); }, c.alphaLevel);
        SpanRow rows[8];
        for (SpanRow& r : rows)
            r = {0.0f, 128.0f, 8.0f, 128.0f};
        const SpanGradients g = AffineGradients(0.5f, 0.0f, 1.0f, 0.0f);
        DrawSpansOpaque(ctx_, ctx_.view.target, rows, 0, 8, 0, c.alpha, c.translucent, &g);
        EXPECT_EQ(CountDrawn(), c.drawn) << c.alphaLevel << " " << c.alpha;
    }
}

TEST_F(SpanTest, FlatSpanWritesTheValueWithDepth) {
    // No texture is bound, since the flat routine writes a value rather than texels.
    ctx_.textures.binding = {nullptr, 0, 1.0f};
    SpanGradients g = AffineGradients(0.25f, 0.0f, 0.0f, 0.0f);
    // Depth rises 1000 fixed units per pixel, so pixel x would store DepthToFixed(0.25) + 1000x.
    g.depthStep = 1000;
    Depth(3, 0) = DepthToFixed(0.25f) + 2999; // nearer than pixel 3's 3000 more
    // Alpha 0 with translucent 1 still draws every pixel that passes depth here, so the flat
    // routine applies no stipple.
    DrawRow(ctx_, DrawSpansFlat, 0.0f, 6.0f, g, 0.0f, 0, 1, 0x1234);
    for (int x = 0; x < 6; ++x) {
        if (x == 3) {
            EXPECT_EQ(Pixel(x, 0), kUntouched);
            continue;
        }
        EXPECT_EQ(Pixel(x, 0), 0x1234) << x;
        EXPECT_EQ(Depth(x, 0), DepthToFixed(0.25f) + 1000u * x);
    }
}

TEST_F(SpanTest, NothingBoundDrawsNoTexturedSpan) {
    ctx_.textures.binding = {nullptr, 0, 1.0f};
    // Both textured routines are tried, and neither may write a pixel.
    DrawRow(ctx_, DrawSpansKeyed, 0.0f, 8.0f, AffineGradients(0.5f, 0.0f, 1.0f, 0.0f));
    DrawRow(ctx_, DrawSpansOpaque, 0.0f, 8.0f, AffineGradients(0.5f, 0.0f, 1.0f, 0.0f));
    EXPECT_EQ(CountDrawn(), 0);
}

TEST_F(SpanTest, SmallLevelsAreReadRowByRow) {
    // A 2 × 2 level is stored untiled; every texel is read from its own place.
    MakeTexture(2, 2, [](int u, int v) { return uint8_t(10 + u + 2 * v); });
    SpanRow rows[2] = {{0.0f, 128.0f, 4.0f, 128.0f}, {0.0f, 128.0f, 4.0f, 128.0f}};
    SpanGradients g = AffineGradients(0.5f, 0.0f, 1.0f, 0.0f);
    // bY 1 moves v one texel per row, so row 1 reads v = 1.
    g.bY = 1.0f;
    DrawSpansKeyed(ctx_, ctx_.view.target, rows, 0, 2, 0, 255, 0, &g);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(TexelOf(Pixel(x, y)), 10 + (x & 1) + 2 * y) << x << "," << y;
}

class WorldSpanTest : public DrawTest {
  protected:
    WorldSpan Sky(float left, float right) {
        // World span ends, light and u are 16.16 fixed. The span lies on row 2 with constant light
        // 20 and u 5.
        WorldSpan s{};
        s.y = 2;
        s.left = int32_t(lrintf(left * 65536.0f));
        s.right = int32_t(lrintf(right * 65536.0f));
        s.leftLight = s.rightLight = 20 << 16;
        s.leftU = s.rightU = 5 << 16;
        return s;
    }
};

TEST_F(WorldSpanTest, NarrowerThanOnePixelIsNotDrawn) {
    WorldSpan one = Sky(5.0f, 6.0f);
    // Depth 0 would block any depth-tested pixel. Both pixels still draw, and pixel 5's depth
    // becomes kFar, so this span is drawn without a depth test and writes kFar.
    Depth(5, 2) = Depth(6, 2) = 0;
    DrawWorldSpan(ctx_, ctx_.view.target, &one);
    // Ends 5.0 and 6.0 draw both pixels 5 and 6: the world span includes its right end.
    EXPECT_EQ(CountDrawn(), 2);
    EXPECT_NE(Pixel(5, 2), kUntouched);
    EXPECT_NE(Pixel(6, 2), kUntouched);
    EXPECT_EQ(RowOf(Pixel(5, 2)), 20);
    EXPECT_EQ(Depth(5, 2), kFar);
    MakeTarget(40, 16);
    // A width of 0.9 pixel draws nothing.
    WorldSpan narrow = Sky(5.5f, 6.4f);
    DrawWorldSpan(ctx_, ctx_.view.target, &narrow);
    EXPECT_EQ(CountDrawn(), 0);
}

TEST_F(WorldSpanTest, PairsOfPixelsFromEitherAlignment) {
    // Both parities of start and end are tried, so that pixel pairs with a single leading or
    // trailing pixel are each covered.
    for (int start : {2, 3}) {
        for (int end : {9, 10}) {
            MakeTarget(40, 16);
            WorldSpan s = Sky(float(start) + 0.25f, float(end) + 0.5f);
            s.leftU = 0;
            s.rightU = (end - start) << 16; // one texel per pixel
            s.leftLight = 0;
            s.rightLight = (end - start) << 16;
            DrawWorldSpan(ctx_, ctx_.view.target, &s);
            EXPECT_EQ(CountDrawn(), end - start + 1);
            EXPECT_EQ(Pixel(start - 1, 2), kUntouched);
            EXPECT_EQ(Pixel(end + 1, 2), kUntouched);
            for (int x = start; x <= end; ++x) {
                // Column u of the default texture reads 1 + u, as these expectations take it. u
                // rises one texel per pixel from 0.
                EXPECT_EQ(TexelOf(Pixel(x, 2)), 1 + (x - start)) << start << " " << x;
                // The light rises 1.0 per pixel, giving row x - start.
                EXPECT_EQ(RowOf(Pixel(x, 2)), x - start) << x;
            }
        }
    }
}

TEST_F(WorldSpanTest, PolygonSpanFillsItsDepthAndDrawsPerspective) {
    WorldSpanPlanes p{};
    p.wOrigin = 1.0f;
    p.aX = 1.0f; // u = x at w = 1
    p.depthOrigin = 0.5f;
    WorldSpan s = Sky(0.0f, 19.0f);
    s.planes = &p;
    // Depth values are written without a test.
    for (int x = 0; x < 40; ++x)
        Depth(x, 2) = 0;
    DrawWorldSpan(ctx_, ctx_.view.target, &s);
    EXPECT_EQ(CountDrawn(), 20);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(TexelOf(Pixel(x, 2)), 1 + (x & 15)) << x;
        // The plane depth 0.5 is stored near 0.5 × 65535 × 65535, within 512.
        EXPECT_NEAR(double(Depth(x, 2)), 0.5 * 65535.0 * 65535.0, 512.0) << x;
    }
    // Pixel 20 is past the span's end, so the depth written is limited to the span.
    EXPECT_EQ(Depth(20, 2), 0u);
}

TEST_F(SpanTest, ModelTriangleIsAffineLitFromTheTopVertex) {
    MakeTexture(16, 16, [](int u, int) { return uint8_t(u == 2 ? 0 : 40 + u); });
    ClipVertex a{}, b{}, c{};
    a.x = 2.0f, a.y = 1.0f, a.z = 0.5f;
    b.x = 12.0f, b.y = 1.0f, b.z = 0.5f, b.u = 10.0f;
    c.x = 2.0f, c.y = 11.0f, c.z = 0.5f, c.v = 10.0f;
    // Only the top vertex's light is used, so every pixel gets row 27 even though b is unlit.
    a.red = a.green = a.blue = 255; // row ((765 / 4) + 32) / 8 = 27
    b.red = b.green = b.blue = 0;
    // A stored depth of 0 passes no depth test, so pixel 4,3 keeps its colour.
    Depth(4, 3) = 0; // nearer: stays
    DrawModelTriangle(ctx_, ctx_.view.target, &c, &a, &b, nullptr);
    // Rows 1..10, columns 2 up to the hypotenuse x + y < 13.
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 40; ++x) {
            // The edge from (12, 1) to (2, 11) is x + y = 13.
            const bool inside = y >= 1 && y < 11 && x >= 2 && x + y < 13;
            if (x == 4 && y == 3) {
                EXPECT_EQ(Pixel(x, y), kUntouched);
                continue;
            }
            EXPECT_EQ(Pixel(x, y) != kUntouched, inside) << x << "," << y;
            if (!inside || Pixel(x, y) == kUntouched) continue;
            ++drawn;
            EXPECT_EQ(RowOf(Pixel(x, y)), 27);
            const int u = x - 2;
            // u = x - 2, one texel per pixel. Column 2's texel 0 is drawn, so this routine does no
            // colour keying.
            EXPECT_EQ(TexelOf(Pixel(x, y)), u == 2 ? 0 : 40 + u) << x << "," << y;
        }
    EXPECT_GT(drawn, 40);
}

TEST_F(SpanTest, ModelTriangleWrapsCoordinates) {
    ClipVertex a{}, b{}, c{};
    a.x = 0.0f, a.y = 0.0f, a.u = 30.0f;
    b.x = 8.0f, b.y = 0.0f, b.u = 38.0f;
    c.x = 0.0f, c.y = 4.0f, c.u = 30.0f;
    a.z = b.z = c.z = 0.5f;
    DrawModelTriangle(ctx_, ctx_.view.target, &a, &b, &c, nullptr);
    // u 30.. wraps to 14, 15, 0, 1 ... in the 16-wide texture.
    EXPECT_EQ(TexelOf(Pixel(0, 0)), 1 + 14);
    EXPECT_EQ(TexelOf(Pixel(2, 0)), 1 + 0);
}

} // namespace
