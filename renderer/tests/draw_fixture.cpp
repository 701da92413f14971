/*
 * Builds a small raster world whose every value is known, for the drawing tests. SetUp clears
 * every setting and fills the palette lookup so each output pixel encodes its light row and texel.
 * It then makes a 40 × 16 target and a 16 × 16 texture. MakeTarget and MakeTexture point the
 * context's back buffer, depth buffer and texture binding at vectors the fixture owns, so calling
 * either again points the context at fresh storage.
 */
#include "draw_fixture.h"

#include "console_vars.h"
#include "frame_buffer.h"

void DrawTest::SetUp() {
    // The drawing tests start with every setting off; each turns on what it
    // needs.
    ctx_.cv = ConsoleSettings{};
    // Row r and texel t give r × 256 + t; for example, row 3 and texel 5 give 773. The largest, 31
    // × 256 + 255 = 8191, stays below kUntouched, so no lookup output can pass for an untouched
    // pixel.
    for (int r = 0; r < 32; ++r)
        for (int t = 0; t < 256; ++t)
            lookup_.rows[r][t] = uint16_t(r * 256 + t);
    MakeTarget(40, 16);
    MakeTexture(16, 16, [](int u, int v) { return uint8_t(1 + u + 16 * (v & 7)); });
}

void DrawTest::TearDown() {}

void DrawTest::MakeTarget(int width, int height) {
    width_ = width;
    height_ = height;
    pixels_.assign(size_t(width) * height, kUntouched);
    depth_.assign(size_t(width) * height, kFar);
    ctx_.back = BackBuffer{};
    ctx_.back.pixels = pixels_.data();
    ctx_.back.width = uint32_t(width);
    ctx_.back.height = uint32_t(height);
    ctx_.back.pitch = uint32_t(width * 2);
    ctx_.depth.values = depth_.data();
    ctx_.depth.pitch = uint32_t(width * 4);
    // Drawn into as the scene's view would (SetUpView makes the same).
    ctx_.view.target = FrameTarget(ctx_);
}

void DrawTest::MakeTexture(uint32_t width, uint32_t height, std::function<uint8_t(int, int)> texel,
                           uint32_t alphaLevel) {
    texels_.assign(size_t(width) * height, 0);
    const bool tiled = width >= 4 && height >= 4;
    // The block-row stride is 4·width texels, and ctz gives its log2 only for power-of-two widths.
    // For width 16 the shift is 6, so texel (5, 6) lands at 64 + 16 + 8 + 1 = 89.
    const int shift = __builtin_ctz(4 * width);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            size_t at =
                tiled ? ((y >> 2) << shift) + (x >> 2) * 16 + (y & 3) * 4 + (x & 3) : y * width + x;
            texels_[at] = texel(int(x), int(y));
        }
    texture_ = SoftTexture{};
    texture_.lookup = &lookup_;
    texture_.levels[0] = {width, height, texels_.data()};
    texture_.levelCount = 1;
    texture_.alphaLevel = alphaLevel;
    ctx_.textures.binding = {&texture_, 0, 1.0f};
}

int DrawTest::CountDrawn() const {
    int n = 0;
    for (uint16_t p : pixels_)
        n += p != kUntouched;
    return n;
}

SpanGradients AffineGradients(float depth, float u0, float du, float v0) {
    SpanGradients g{};
    g.depthOrigin = depth;
    g.depthStep = 0;
    g.wOrigin = 1.0f;
    g.wStep16 = 0.0f;
    g.aX = du;
    g.aOrigin = u0;
    g.aStep16 = 16.0f * du;
    g.bOrigin = v0;
    return g;
}
