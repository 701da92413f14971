// Palette lookups and their list.
#include "palette_lookup.h"

#include <cmath>

#include "console_vars.h"
#include "module_services.h"
#include "textures.h"

namespace {

// The sentinel of the circular list; only its links are used.
PaletteLookup g_sentinel = {{}, &g_sentinel, &g_sentinel, nullptr, 0};
int g_count = 0;
// The SoftBrightScale the lookups were last rebuilt for.
float g_lastBrightness = 1.0f;

uint16_t Pixel555(int r, int g, int b) {
    return uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

int Clamp255(int32_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

void Unlink(PaletteLookup* l) {
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->next = l->prev = nullptr;
}

} // namespace

void BuildLookup(PaletteLookup* lookup, const RenderPaletteEntry* palette) {
    TickTimer timer;
    TickStart(&timer);
    if (g_cv.BrightRamps) {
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
        float s = float(765 - (c[0] + c[1] + c[2])) * g_cv.SoftBrightScale / 765.0f;
        if (s < 1.0f) s = 1.0f;
        const float scale = s * 256.0f;
        for (int k = 0; k < 3; ++k) {
            value[i][k] = int32_t(std::lrint(float(c[k]) * scale));
            step[i][k] = (-value[i][k]) >> 5;
        }
    }
    for (int level = 0; level < 32; ++level) {
        uint16_t* row = lookup->rows[31 - level];
        for (int i = 0; i < 256; ++i)
            row[i] = Pixel555(Clamp255(value[i][0] >> 8), Clamp255(value[i][1] >> 8),
                              Clamp255(value[i][2] >> 8));
        for (int i = 0; i < kUnlitPaletteStart; ++i)
            for (int k = 0; k < 3; ++k)
                value[i][k] += step[i][k];
    }
    RenDebugPrint(2, "Created palette lookup %d in %lu ticks.", g_count,
                  (unsigned long)TickElapsed(&timer));
}

PaletteLookup* GetOrBuildLookup(uint32_t key) {
    if (!g_host) return nullptr;
    if (auto* known = static_cast<PaletteLookup*>(g_host->GetPaletteLookup(key))) return known;
    const RenderPaletteEntry* palette = g_host->GetPalette(key);
    if (!palette) return nullptr;
    auto* lookup = static_cast<PaletteLookup*>(RenAlloc(sizeof(PaletteLookup)));
    if (!lookup) return nullptr;
    BuildLookup(lookup, palette);
    g_host->SetPaletteLookup(key, lookup);
    lookup->owner = lookup;
    lookup->prev = g_sentinel.prev;
    lookup->next = &g_sentinel;
    g_sentinel.prev->next = lookup;
    g_sentinel.prev = lookup;
    ++g_count;
    lookup->key = key;
    return lookup;
}

void RebuildLookupsIfBrightnessChanged(void) {
    if (std::fabs(g_cv.SoftBrightScale - g_lastBrightness) <= 0.01f) return;
    if (g_host) {
        for (PaletteLookup* l = g_sentinel.prev; l != &g_sentinel; l = l->prev) {
            // A palette the host no longer has leaves its lookup as it was.
            if (const RenderPaletteEntry* palette = g_host->GetPalette(l->key))
                BuildLookup(l, palette);
        }
    }
    g_lastBrightness = g_cv.SoftBrightScale;
}

void ResetLookupList(void) {
    g_sentinel.next = g_sentinel.prev = &g_sentinel;
    g_count = 0;
}

void FreeAllLookups(void) {
    PaletteLookup* l = g_sentinel.next;
    while (l != &g_sentinel) {
        PaletteLookup* next = l->next;
        if (g_host) g_host->SetPaletteLookup(l->key, nullptr);
        RenFree(l);
        l = next;
    }
    ResetLookupList();
}

int FreePaletteLookupSlot(uint32_t key) {
    if (!g_host) return 1;
    auto* lookup = static_cast<PaletteLookup*>(g_host->GetPaletteLookup(key));
    if (!lookup) return 1;
    for (SoftTexture* t = FirstTexture(); t;) {
        SoftTexture* next = NextTexture(t);
        if (t->lookup == lookup) FreeModuleTexture(t);
        t = next;
    }
    // A lookup the host knows but this module did not build is left alone.
    if (lookup->owner != lookup || !lookup->next) return 1;
    Unlink(lookup);
    --g_count;
    RenFree(lookup);
    return 1;
}

int LookupCount(void) {
    return g_count;
}

PaletteLookup* FirstLookup(void) {
    return NextLookup(&g_sentinel);
}

PaletteLookup* NextLookup(PaletteLookup* lookup) {
    return lookup->next == &g_sentinel ? nullptr : lookup->next;
}
