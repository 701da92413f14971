// The module's exports: the host table's slots, the mode list, and the
// diagnostic polygon export of the test card.
#include <cstring>

#include "console_vars.h"
#include "frame_buffer.h"
#include "mode_setup.h"
#include "module_services.h"
#include "palette_lookup.h"
#include "rastel_context.h"
#include "rastel_host.h"
#include "render_scene.h"
#include "sky_box.h"
#include "span_buffer.h"
#include "textures.h"
#include "world_render.h"

// C linkage and default visibility keep the exported names unmangled and visible to the host's
// symbol lookup.
#define RASTEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The module's one context: the host's slots enter without one, so they
// reach this. Made at load, with default settings until InitMode reads them.
RastelContext g_rastel;

// Stubs for table slots that have nothing to do here; they are plain functions that take no
// context.
void NoOperation(void) {}
int ReturnZero(void) {
    return 0;
}
int ReturnOne(void) {
    return 1;
}

// A slot that hands the module's context to `Fn` before the host's arguments.
template <auto Fn> struct Entry;
// The partial specialization deduces R and the pack A from Fn's signature, so Call takes the
// host's arguments (Fn's parameters without the leading RastelContext&) and no slot needs a
// hand-written wrapper; an Fn whose first parameter is not RastelContext& matches no
// specialization and fails to compile.
template <typename R, typename... A, R (*Fn)(RastelContext&, A...)> struct Entry<Fn> {
    static R Call(A... args) { return Fn(g_rastel, args...); }
};

} // namespace

RASTEL_EXPORT void RenderDLLSetup(HostRenderTable* table) {
    // The pointer is stored before the null check, so a null table also replaces any table stored
    // earlier.
    g_rastel.host = table;
    if (!table) return;
    table->InitMode = Entry<InitModeSlot>::Call;
    table->TermMode = Entry<TermModeSlot>::Call;
    table->SetSkyBoxTextures = Entry<SetSkyBoxTexturesSlot>::Call;
    table->UploadTexture = Entry<UploadTextureSlot>::Call;
    table->FreeTexture = Entry<FreeTextureSlot>::Call;
    table->FreePaletteLookup = Entry<FreePaletteLookupSlot>::Call;
    table->PrepareWorld = Entry<PrepareWorld>::Call;
    table->FreeWorldData = Entry<FreeWorldData>::Call;
    table->ClearBackBuffer = Entry<ClearBackBufferSlot>::Call;
    table->BeginScene = Entry<BeginSceneSlot>::Call;
    table->EndScene = Entry<EndSceneSlot>::Call;
    table->IsInScene = Entry<IsInSceneSlot>::Call;
    table->BeginOverlay = Entry<BeginOverlaySlot>::Call;
    table->EndOverlay = Entry<EndOverlaySlot>::Call;
    table->IsInOverlay = Entry<IsInOverlaySlot>::Call;
    table->RenderScene = Entry<RenderSceneSlot>::Call;
    table->NoOperation94 = NoOperation;
    table->ReturnZero98 = ReturnZero;
    table->PresentFrame = Entry<PresentFrameToWindowSlot>::Call;
    table->ReturnZeroA0 = ReturnZero;
    table->ReturnOneA4 = ReturnOne;
    // The surface slots are assigned directly, without Entry, so their signatures already match
    // the table's and carry no context argument.
    table->CreateSurface = CreateSurfaceSlot;
    table->DeleteSurface = DeleteSurfaceSlot;
    table->GetSurfaceInfo = GetSurfaceInfoSlot;
    table->LockSurface = LockSurfaceSlot;
    table->NoOperationB8 = NoOperation;
    table->ReturnZeroBC = ReturnZero;
    table->NoOperationC0 = NoOperation;
    table->LockBackBuffer = Entry<LockBackBufferSlot>::Call;
    table->NoOperationC8 = NoOperation;
    table->NoOperationD0 = NoOperation;
    table->ReadConsoleVariables = Entry<ReadConsoleVariables>::Call;
}

RASTEL_EXPORT RenderModeRecord* GetSupportedModes(void) {
    // Allocates through the table that RenderDLLSetup stored. The list is a single zeroed record,
    // a 640x480 16-bit mode ended by next = nullptr.
    auto* mode =
        static_cast<RenderModeRecord*>(RenAllocZeroed(g_rastel.host, sizeof(RenderModeRecord)));
    if (!mode) return nullptr;
    mode->flags = 0;
    std::strcpy(mode->name, "NullRender");
    std::strcpy(mode->description, "NullRender: (debug renderer)");
    mode->width = 640;
    mode->height = 480;
    mode->bitsPerPixel = 16;
    mode->next = nullptr;
    return mode;
}

RASTEL_EXPORT void FreeModeList(RenderModeRecord* list) {
    // Since GetSupportedModes builds one record, freeing the head releases the whole list.
    RenFree(list);
}

RASTEL_EXPORT int RastelDrawTestPolygons(const SceneDescription* scene,
                                         const RastelTestPolygon* polygons, int count) {
    // Returns -1 without a back buffer or scene, 0 if the view set-up fails or polygons is null,
    // otherwise the count drawn.
    return DrawTestPolygons(g_rastel, scene, polygons, count);
}

// Copies the span buffer's counters as the last scene left them; the caller divides a tick count
// by ticksPerSecond to get seconds. A null out does nothing.
RASTEL_EXPORT void RastelGetWorldStats(RastelWorldStats* out) {
    if (!out) return;
    const SpanBufferStats& stats = g_rastel.spanBuffer.stats;
    out->polygonsAdded = stats.polygonsAdded;
    out->polygonsDropped = stats.polygonsDropped;
    out->edgesUsed = stats.edgesUsed;
    out->spansDrawn = stats.spansDrawn;
    out->walkTicks = stats.walkTicks;
    out->spanTicks = stats.spanTicks;
    out->objectTicks = stats.objectTicks;
    out->ticksPerSecond = kTicksPerSecond;
    out->pixelsCounted = stats.pixelsCounted;
    out->pixelsRewritten = stats.pixelsRewritten;
}
