// Screen-door translucency: eleven 8 × 8 patterns chosen by alpha, and the
// phase (0 or 1, the context's) that model drawing flips.
#pragma once

#include <cstdint>

extern const uint8_t kStipplePatterns[11][8];

// The pattern for alpha 0..254; null for 255 (opaque).
const uint8_t* StipplePatternForAlpha(int alpha);
// pattern[(y + phase) & 7]
uint8_t StippleRowMask(const uint8_t* pattern, int y, int phase);
// bit ((x + phase) & 7) of the row mask
bool StipplePixel(uint8_t rowMask, int x, int phase);
