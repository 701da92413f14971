// Palette lookups: for 32 light levels and 256 palette indices, the finished
// 5-5-5 pixel. Built once per palette key, cached by the host, kept on a
// module list, rebuilt when SoftBrightScale changes.
#pragma once

#include <cstdint>

struct PaletteLookup {
  uint16_t rows[32][256];     // row 31 brightest
  PaletteLookup* next;
  PaletteLookup* prev;
  PaletteLookup* owner;       // the lookup itself
  uint32_t key;
};

// The host's lookup for the key, or a new one built from its palette; null
// when the host has no palette or memory runs out.
PaletteLookup* GetOrBuildLookup(uint32_t key);
// Rebuilds every lookup when SoftBrightScale moved by more than 0.01 since
// the last build (start of each frame).
void RebuildLookupsIfBrightnessChanged(void);
// Empties the list without freeing (InitMode).
void ResetLookupList(void);
// Frees every lookup, telling the host to forget each (TermMode).
void FreeAllLookups(void);
// The FreePaletteLookup slot.
int FreePaletteLookupSlot(uint32_t key);
