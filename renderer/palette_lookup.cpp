// First cut of the lookups.
#include "palette_lookup.h"

PaletteLookup* GetOrBuildLookup(uint32_t) { return nullptr; }
void RebuildLookupsIfBrightnessChanged(void) {}
void ResetLookupList(void) {}
void FreeAllLookups(void) {}
int FreePaletteLookupSlot(uint32_t) { return 1; }
