// A 640 × 480 raster target and a 256 × 256 tiled texture for the drawing
// benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame_buffer.h"
#include "palette_lookup.h"
#include "rastel_context.h"
#include "spans.h"
#include "stipple.h"
#include "textures.h"

// context is declared before ctx, so the reference binds to an object that already exists.
struct BenchTarget {
    std::unique_ptr<RastelContext> context = std::make_unique<RastelContext>();
    RastelContext& ctx = *context;
    static constexpr int kWidth = 640, kHeight = 480;
    std::vector<uint16_t> pixels = std::vector<uint16_t>(size_t(kWidth) * kHeight);
    // Depth starts as all ones, the same value ClearDepth writes back between runs.
    std::vector<uint32_t> depth = std::vector<uint32_t>(size_t(kWidth) * kHeight, 0xFFFFFFFFu);
    std::vector<uint8_t> texels = std::vector<uint8_t>(256 * 256);
    PaletteLookup lookup{};
    SoftTexture texture{};

    BenchTarget() {
        for (int r = 0; r < 32; ++r)
            for (int t = 0; t < 256; ++t)
                lookup.rows[r][t] = uint16_t((r * 1057 + t * 31) & 0x7FFF);
        // Texel 0 (the key) in one texel of 8, as a sprite or fence would have.
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = (i & 7) == 3 ? 0 : uint8_t(1 + (i * 37 % 255));
        texture.lookup = &lookup;
        texture.levels[0] = {256, 256, texels.data()};
        texture.levelCount = 1;
        texture.alphaLevel = 15;
        ctx.textures.binding = {&texture, 0, 1.0f};
        ctx.back.pixels = pixels.data();
        ctx.back.width = kWidth;
        ctx.back.height = kHeight;
        // Pitches are in bytes: 2 per colour pixel and 4 per depth value.
        ctx.back.pitch = kWidth * 2;
        ctx.depth.values = depth.data();
        ctx.depth.pitch = kWidth * 4;
        // FrameTarget is set last, after the back buffer and depth fields it reads are filled in.
        ctx.view.target = FrameTarget(ctx);
    }
    void ClearDepth() { std::fill(depth.begin(), depth.end(), 0xFFFFFFFFu); }
};
