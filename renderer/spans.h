// Span rasterizers: texture addressing through the 4 × 4 tiling tables, the
// perspective span family, world spans, model triangles and flat spans.
#pragma once

#include <cstdint>

// g_pow2Shift[2^k] = k for k = 0..13 (read at 4 × width); built by InitMode.
extern uint8_t g_pow2Shift[8193];
void BuildPowerOfTwoTable(void);

// column[u] = (u >> 2) × 16 + (u & 3); row[k][v] = ((v >> 2) << k) + (v & 3) × 4.
struct TileTables {
  uint32_t column[256];
  uint32_t row[15][256];
};
extern TileTables g_tiles;
void BuildTileTables(void);
