// A tiny renderer module for the host's tests, so that they do not depend
// on the real one: the three exports, a few slots and the test-polygon
// export, using the host services the way a renderer does.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "rastel_host.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HostRenderTable* g_host = nullptr;
DisplayWindow* g_window = nullptr;
DisplayBitmap* g_bitmap = nullptr;
uint16_t* g_pixels = nullptr;
int g_width = 0, g_height = 0;
void* g_stubVar = nullptr;
// The palette keys whose lookups this module made, freed at TermMode.
uint32_t g_lookupKeys[64];
int g_lookupCount = 0;

struct StubTexture {
    HostTextureRecord* record;
    uint16_t* lookup; // 256 colours of the palette, 5-5-5
    uint8_t firstTexel;
};

uint16_t Pack(const RenderPaletteEntry& e) {
    return static_cast<uint16_t>(((e.red >> 3) << 10) | ((e.green >> 3) << 5) | (e.blue >> 3));
}

int InitMode(ModeInitRequest* request) {
    // A mode one pixel high stands for one the module cannot set up.
    if (request->mode.height == 1) return RENDER_INIT_MODE_FAILED;
    g_window = static_cast<DisplayWindow*>(request->window);
    g_width = static_cast<int>(request->mode.width);
    g_height = static_cast<int>(request->mode.height);
    // Registration as a renderer does it: create when missing, then find.
    g_stubVar = g_host->FindConsoleVariable("StubVar");
    if (!g_stubVar) {
        char line[260];
        std::snprintf(line, sizeof(line), "%s %f", "StubVar", 2.5);
        g_host->RunConsoleCommand(line);
        g_stubVar = g_host->FindConsoleVariable("StubVar");
    }
    DisplayRect desk = DisplayGetDesktopRect();
    int x0 = (desk.right - desk.left - g_width) / 2, y0 = (desk.bottom - desk.top - g_height) / 2;
    DisplayRect r{x0, y0, x0 + g_width, y0 + g_height};
    DisplayAdjustWindowRect(&r);
    DisplayMoveWindow(g_window, &r);
    g_bitmap = DisplayCreateBitmap(g_width, g_height, &g_pixels);
    g_host->PrintConsole("stub: mode set");
    return 0;
}

int FreePaletteLookup(uint32_t key);

int TermMode(void) {
    while (g_lookupCount > 0)
        FreePaletteLookup(g_lookupKeys[0]);
    DisplayDeleteBitmap(g_bitmap);
    g_bitmap = nullptr;
    g_pixels = nullptr;
    g_window = nullptr;
    return 0;
}

int UploadTexture(HostTextureRecord* record) {
    TextureData* data = g_host->GetTextureData(record, 0);
    if (!data) return 0;
    auto* lookup = static_cast<uint16_t*>(g_host->GetPaletteLookup(data->paletteKey));
    if (!lookup) {
        const RenderPaletteEntry* palette = g_host->GetPalette(data->paletteKey);
        if (palette && g_lookupCount < 64) {
            lookup = static_cast<uint16_t*>(std::malloc(256 * sizeof(uint16_t)));
            for (int i = 0; i < 256; ++i)
                lookup[i] = Pack(palette[i]);
            g_host->SetPaletteLookup(data->paletteKey, lookup);
            g_lookupKeys[g_lookupCount++] = data->paletteKey;
        }
    }
    if (lookup && data->levelCount > 0 && data->levels[0].texels) {
        auto* t = new StubTexture{record, lookup, data->levels[0].texels[0]};
        record->moduleTexture = t;
    }
    return g_host->ReleaseTextureData(record, 0);
}

void FreeTexture(HostTextureRecord* record) {
    delete static_cast<StubTexture*>(record->moduleTexture);
    record->moduleTexture = nullptr;
}

int FreePaletteLookup(uint32_t key) {
    for (int i = 0; i < g_lookupCount; ++i) {
        if (g_lookupKeys[i] != key) continue;
        std::free(g_host->GetPaletteLookup(key));
        g_host->SetPaletteLookup(key, nullptr);
        g_lookupKeys[i] = g_lookupKeys[--g_lookupCount];
        break;
    }
    return 1;
}

void ClearBackBuffer(const RenderRect*, uint32_t flags) {
    if (g_pixels && (flags & 1)) std::memset(g_pixels, 0, size_t(g_width) * size_t(g_height) * 2);
}

// Fills the frame with the value of StubVar, so tests see the console reach the module.
int RenderScene(SceneDescription* scene) {
    if (!g_pixels || !scene) return 0;
    auto colour = static_cast<uint16_t>(g_host->GetConsoleVariableFloat(g_stubVar)) & 0x7FFF;
    for (int i = 0; i < g_width * g_height; ++i)
        g_pixels[i] = colour;
    return 0;
}

void PresentFrame(void) {
    if (g_pixels && g_window) DisplayPresent(g_window, g_bitmap);
}

} // namespace

STUB_EXPORT void RenderDLLSetup(HostRenderTable* table) {
    g_host = table;
    table->InitMode = InitMode;
    table->TermMode = TermMode;
    table->UploadTexture = UploadTexture;
    table->FreeTexture = FreeTexture;
    table->FreePaletteLookup = FreePaletteLookup;
    table->ClearBackBuffer = ClearBackBuffer;
    table->RenderScene = RenderScene;
    table->PresentFrame = PresentFrame;
}

STUB_EXPORT RenderModeRecord* GetSupportedModes(void) {
    auto* m = static_cast<RenderModeRecord*>(std::calloc(1, sizeof(RenderModeRecord)));
    if (!m) return nullptr;
    std::strcpy(m->name, "StubRender");
    std::strcpy(m->description, "StubRender: (test module)");
    m->width = 640;
    m->height = 480;
    m->bitsPerPixel = 16;
    return m;
}

STUB_EXPORT void FreeModeList(RenderModeRecord* list) {
    std::free(list);
}

// Fills each polygon's screen bounding box (camera at the origin looking
// along +z, 90-degree fields of view, the whole frame as view) with its flat
// colour, or its texture's first texel; near and screen edges just clamp.
STUB_EXPORT int RastelDrawTestPolygons(const SceneDescription* scene,
                                       const RastelTestPolygon* polygons, int count) {
    if (!g_pixels || !scene) return -1;
    int drawn = 0;
    for (int p = 0; p < count; ++p) {
        const RastelTestPolygon& poly = polygons[p];
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        bool behind = false;
        for (int k = 0; k < poly.vertexCount && k < 8; ++k) {
            const RastelTestVertex& v = poly.vertices[k];
            if (v.z < 7.0f) {
                behind = true;
                continue;
            }
            float sx = g_width / 2.0f + (g_width / 2.0f) * v.x / v.z;
            float sy = g_height / 2.0f - (g_height / 2.0f) * v.y / v.z;
            x0 = sx < x0 ? sx : x0;
            x1 = sx > x1 ? sx : x1;
            y0 = sy < y0 ? sy : y0;
            y1 = sy > y1 ? sy : y1;
        }
        if (behind || x1 < x0) continue;
        uint16_t colour = poly.flatColour;
        auto* t = poly.texture ? static_cast<StubTexture*>(poly.texture->moduleTexture) : nullptr;
        if (t && poly.variant != RASTEL_SPANS_FLAT) colour = t->lookup[t->firstTexel];
        int left = x0 < 0 ? 0 : static_cast<int>(x0), right = x1 > g_width ? g_width : int(x1);
        int top = y0 < 0 ? 0 : static_cast<int>(y0), bottom = y1 > g_height ? g_height : int(y1);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                g_pixels[y * g_width + x] = colour;
        drawn++;
    }
    return drawn;
}
