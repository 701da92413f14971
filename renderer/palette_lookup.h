// Palette lookups: for 32 light levels and 256 palette indices, the finished
// 5-5-5 pixel. Built once per palette key, cached by the host, kept on a
// module list, rebuilt when SoftBrightScale changes.
#pragma once

#include <cstdint>

#include "rastel_host.h"

struct RastelContext;

struct PaletteLookup {
    uint16_t rows[32][256]; // row 31 brightest
    PaletteLookup* next;
    PaletteLookup* prev;
    PaletteLookup* owner; // the lookup itself
    uint32_t key;
};

// The module's lookups: a circular list through a sentinel (only its links
// are used), so the record stays where it was made.
struct PaletteLookupList {
    PaletteLookup sentinel;
    int count;
    float lastBrightness; // the SoftBrightScale the lookups were last built for
};

// Palette indices from this one on keep their brightest colour in every row.
constexpr int kUnlitPaletteStart = 246;

// The host's lookup for the key, or a new one built from its palette; null
// when the host has no palette or memory runs out.
PaletteLookup* GetOrBuildLookup(RastelContext& ctx, uint32_t key);
// Fills the 32 rows from the palette with the current SoftBrightScale (or,
// under BrightRamps, the unlit colour in every row).
void BuildLookup(const RastelContext& ctx, PaletteLookup* lookup,
                 const RenderPaletteEntry* palette);
// Rebuilds every lookup when SoftBrightScale moved by more than 0.01 since
// the last build (start of each frame).
void RebuildLookupsIfBrightnessChanged(RastelContext& ctx);
// Empties the list without freeing (a new context, InitMode).
void ResetLookupList(RastelContext& ctx);
// Frees every lookup, telling the host to forget each (TermMode).
void FreeAllLookups(RastelContext& ctx);
// The FreePaletteLookup slot.
int FreePaletteLookupSlot(RastelContext& ctx, uint32_t key);

// The number of lookups on the list, and the list from oldest to newest
// (null after the newest).
int LookupCount(const RastelContext& ctx);
PaletteLookup* FirstLookup(RastelContext& ctx);
PaletteLookup* NextLookup(RastelContext& ctx, PaletteLookup* lookup);
