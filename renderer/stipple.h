// Screen-door translucency: eleven 8 × 8 patterns chosen by alpha, and the
// phase that model drawing flips.
#pragma once

#include <cstdint>

extern const uint8_t kStipplePatterns[11][8];
// 0 or 1.
extern int g_stipplePhase;

// Builds the 100-entry level table (module load).
void BuildStippleLevels(void);
// The pattern for alpha 0..254; null for 255 (opaque).
const uint8_t* StipplePatternForAlpha(int alpha);
// pattern[(y + phase) & 7]
uint8_t StippleRowMask(const uint8_t* pattern, int y);
// bit ((x + phase) & 7) of the row mask
bool StipplePixel(uint8_t rowMask, int x);
