// Palette lookups and their list.
#include "palette_lookup.h"

#include <cmath>

#include "console_vars.h"
#include "module_services.h"
#include "rastel_context.h"
#include "textures.h"

namespace {

// Keeps the top five bits of each 0..255 component, with red in bits 10 to 14, green in bits 5 to
// 9 and blue in bits 0 to 4; (255, 128, 8) gives 0x7C00 | 0x200 | 1 = 0x7E01.
uint16_t Pixel555(int r, int g, int b) {
    return uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

// The boosted 8.8 values can pass 255 once shifted down, so every component goes through this
// clamp first.
int Clamp255(int32_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

// Nulling the links lets FreePaletteLookupSlot see from next alone that a lookup is off the list.
void Unlink(PaletteLookup* l) {
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->next = l->prev = nullptr;
}

} // namespace

void BuildLookup(const RastelContext& ctx, PaletteLookup* lookup,
                 const RenderPaletteEntry* palette) {
    TickTimer timer;
    TickStart(&timer);
    // Every row holds the same colour here, so the light level changes nothing.
    if (ctx.cv.BrightRamps) {
        for (int i = 0; i < 256; ++i) {
            const uint16_t p = Pixel555(palette[i].red, palette[i].green, palette[i].blue);
            for (int row = 0; row < 32; ++row)
                lookup->rows[row][i] = p;
        }
        return;
    }
    // Current values and steps of the three components, 8 fraction bits.
    int32_t value[256][3], step[256][3];
    for (int i = 0; i < 256; ++i) {
        const int c[3] = {palette[i].red, palette[i].green, palette[i].blue};
        // Dark colours are boosted more than bright ones; none is darkened.
        float s = float(765 - (c[0] + c[1] + c[2])) * ctx.cv.SoftBrightScale / 765.0f;
        // With SoftBrightScale 2, black gets s = 765 × 2 / 765 = 2, grey 100 gets 465 × 2 / 765 ≈
        // 1.22, and white gets 0, which is raised to 1.
        if (s < 1.0f) s = 1.0f;
        const float scale = s * 256.0f;
        for (int k = 0; k < 3; ++k) {
            value[i][k] = int32_t(std::lrint(float(c[k]) * scale));
            // The arithmetic shift makes the step about value / 32, so the colour falls toward
            // zero over the rows; red 200 at scale 1 gives value 51200 and step −1600, so row 30
            // holds 49600 >> 8 = 193.
            step[i][k] = (-value[i][k]) >> 5;
        }
    }
    for (int level = 0; level < 32; ++level) {
        // Level 0 writes row 31, so the brightest row gets the undimmed value and each lower row
        // gets one more step.
        uint16_t* row = lookup->rows[31 - level];
        for (int i = 0; i < 256; ++i)
            row[i] = Pixel555(Clamp255(value[i][0] >> 8), Clamp255(value[i][1] >> 8),
                              Clamp255(value[i][2] >> 8));
        // Indices from kUnlitPaletteStart on are never stepped, so every row repeats their first
        // value.
        for (int i = 0; i < kUnlitPaletteStart; ++i)
            for (int k = 0; k < 3; ++k)
                value[i][k] += step[i][k];
    }
    // From GetOrBuildLookup this runs before the count is raised, so the number printed counts the
    // lookups already on the list.
    RenDebugPrint(ctx, 2, "Created palette lookup %d in %lu ticks.", ctx.lookups.count,
                  (unsigned long)TickElapsed(&timer));
}

PaletteLookup* GetOrBuildLookup(RastelContext& ctx, uint32_t key) {
    HostRenderTable* host = ctx.host;
    if (!host) return nullptr;
    // The host's cache is asked first; a key it already knows returns without a build or a new
    // list entry.
    if (auto* known = static_cast<PaletteLookup*>(host->GetPaletteLookup(key))) return known;
    const RenderPaletteEntry* palette = host->GetPalette(key);
    if (!palette) return nullptr;
    auto* lookup = static_cast<PaletteLookup*>(RenAlloc(host, sizeof(PaletteLookup)));
    if (!lookup) return nullptr;
    BuildLookup(ctx, lookup, palette);
    // New lookups go in just before the sentinel, so the list runs from oldest to newest.
    host->SetPaletteLookup(key, lookup);
    PaletteLookup& sentinel = ctx.lookups.sentinel;
    // A lookup pointing to itself as owner is what FreePaletteLookupSlot takes as one built here.
    lookup->owner = lookup;
    lookup->prev = sentinel.prev;
    lookup->next = &sentinel;
    sentinel.prev->next = lookup;
    sentinel.prev = lookup;
    ++ctx.lookups.count;
    lookup->key = key;
    return lookup;
}

void RebuildLookupsIfBrightnessChanged(RastelContext& ctx) {
    PaletteLookupList& list = ctx.lookups;
    // The 0.01 margin means small float drift does not rebuild every lookup.
    if (std::fabs(ctx.cv.SoftBrightScale - list.lastBrightness) <= 0.01f) return;
    if (ctx.host) {
        // Each rebuild stands alone, so walking from newest to oldest gives the same result as the
        // other order.
        for (PaletteLookup* l = list.sentinel.prev; l != &list.sentinel; l = l->prev) {
            // A palette the host no longer has leaves its lookup as it was.
            if (const RenderPaletteEntry* palette = ctx.host->GetPalette(l->key))
                BuildLookup(ctx, l, palette);
        }
    }
    // The scale is recorded even without a host, so no rebuild is tried again until the scale
    // moves once more.
    list.lastBrightness = ctx.cv.SoftBrightScale;
}

void ResetLookupList(RastelContext& ctx) {
    PaletteLookupList& list = ctx.lookups;
    // Only the links are reset, so lookups still on the list are dropped without being freed.
    list.sentinel.next = list.sentinel.prev = &list.sentinel;
    list.count = 0;
}

void FreeAllLookups(RastelContext& ctx) {
    PaletteLookup* const sentinel = &ctx.lookups.sentinel;
    PaletteLookup* l = sentinel->next;
    while (l != sentinel) {
        // The successor is read before RenFree, because a freed node's links cannot be read.
        PaletteLookup* next = l->next;
        // The host forgets each key, so its cache keeps no pointer to freed memory.
        if (ctx.host) ctx.host->SetPaletteLookup(l->key, nullptr);
        RenFree(l);
        l = next;
    }
    ResetLookupList(ctx);
}

int FreePaletteLookupSlot(RastelContext& ctx, uint32_t key) {
    if (!ctx.host) return 1;
    auto* lookup = static_cast<PaletteLookup*>(ctx.host->GetPaletteLookup(key));
    if (!lookup) return 1;
    // Textures built on this lookup are freed first; the next texture is fetched before the
    // current one can be freed.
    for (SoftTexture* t = FirstTexture(ctx); t;) {
        SoftTexture* next = NextTexture(ctx, t);
        if (t->lookup == lookup) FreeModuleTexture(ctx, t);
        t = next;
    }
    // A lookup the host knows but this module did not build is left alone.
    if (lookup->owner != lookup || !lookup->next) return 1;
    Unlink(lookup);
    --ctx.lookups.count;
    RenFree(lookup);
    // Every path returns 1, including a missing host or a key with no lookup.
    return 1;
}

int LookupCount(const RastelContext& ctx) {
    return ctx.lookups.count;
}

PaletteLookup* FirstLookup(RastelContext& ctx) {
    return NextLookup(ctx, &ctx.lookups.sentinel);
}

PaletteLookup* NextLookup(RastelContext& ctx, PaletteLookup* lookup) {
    // FirstLookup starts from the sentinel, so an empty list gives null at once and otherwise the
    // oldest lookup.
    return lookup->next == &ctx.lookups.sentinel ? nullptr : lookup->next;
}
