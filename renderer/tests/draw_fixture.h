// A tiny raster target and a hand-made texture for the drawing tests: the
// lookup maps light row r and texel t to the pixel r × 256 + t, so that every
// pixel tells which row and texel drew it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "palette_lookup.h"
#include "rastel_context.h"
#include "spans.h"
#include "textures.h"

constexpr uint16_t kUntouched = 0x7FFF;
constexpr uint32_t kFar = 0xFFFFFFFFu;

inline int RowOf(uint16_t pixel) {
    return pixel >> 8;
}
inline int TexelOf(uint16_t pixel) {
    return pixel & 255;
}

class DrawTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the frame and the view's raster target width × height, pixels
    // kUntouched, depth kFar.
    void MakeTarget(int width, int height);
    // Binds a one-level texture of width × height whose texel (u, v) is
    // texel(u, v), stored as the upload stores it (tiled from 4 × 4 on).
    void MakeTexture(uint32_t width, uint32_t height, std::function<uint8_t(int, int)> texel,
                     uint32_t alphaLevel = 15);

    uint16_t& Pixel(int x, int y) { return pixels_[size_t(y) * width_ + x]; }
    uint32_t& Depth(int x, int y) { return depth_[size_t(y) * width_ + x]; }
    int CountDrawn() const;

    // A fresh context for each test (large: on the heap).
    std::unique_ptr<RastelContext> context_ = std::make_unique<RastelContext>();
    RastelContext& ctx_ = *context_;
    int width_ = 0, height_ = 0;
    std::vector<uint16_t> pixels_;
    std::vector<uint32_t> depth_;
    std::vector<uint8_t> texels_;
    PaletteLookup lookup_{};
    SoftTexture texture_{};
};

// Gradients of a span row at y with constant depth, w = 1 and a = u0 + du·x,
// b = v0 (an affine texture, so perspective steps are exact).
SpanGradients AffineGradients(float depth, float u0, float du, float v0);
