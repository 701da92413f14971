#include "spans.h"

uint8_t g_pow2Shift[8193];
TileTables g_tiles;

void BuildPowerOfTwoTable(void) {
  for (int k = 0; k <= 13; ++k) g_pow2Shift[1 << k] = uint8_t(k);
}

void BuildTileTables(void) {
  for (uint32_t u = 0; u < 256; ++u) g_tiles.column[u] = (u >> 2) * 16 + (u & 3);
  for (uint32_t k = 0; k < 15; ++k)
    for (uint32_t v = 0; v < 256; ++v) g_tiles.row[k][v] = ((v >> 2) << k) + (v & 3) * 4;
}
