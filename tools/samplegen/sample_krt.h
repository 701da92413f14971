// The sample KRT texture of the demo: 64 x 64 pixels, 4 levels, extra
// blocks and one section.
#pragma once

#include <cstdint>
#include <string>

struct KrtTexture;

// Writes the sample to path (through a temporary file beside it); false on failure.
bool WriteSampleKrt(const std::string& path);

// Patterns of the sample level's textures.
enum SampleTexturePattern {
    kPatternBricks = 0,
    kPatternTiles = 1,
    kPatternPlanks = 2,
    kPatternStripes = 3,
    kPatternStone = 4,
};

// Writes a 64 x 64 texture of 4 levels with the pattern, shaded from black
// to the tint (red, green, blue). False on failure.
bool WriteSampleKrtPattern(const std::string& path, int pattern, const uint8_t tint[3]);

// Writes a texture (its palette set) to path through a temporary file
// beside it. False on failure.
bool SaveSampleKrt(const std::string& path, KrtTexture* tex);
