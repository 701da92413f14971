// The module's exports: the host table's slots, the mode list, and the
// diagnostic polygon export of the test card.
#include <cstring>

#include "console_vars.h"
#include "frame_buffer.h"
#include "mode_setup.h"
#include "module_services.h"
#include "palette_lookup.h"
#include "rastel_host.h"
#include "render_scene.h"
#include "sky_box.h"
#include "span_buffer.h"
#include "textures.h"
#include "world_render.h"

#define RASTEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void NoOperation(void) {}
int ReturnZero(void) {
    return 0;
}
int ReturnOne(void) {
    return 1;
}

} // namespace

RASTEL_EXPORT void RenderDLLSetup(HostRenderTable* table) {
    g_host = table;
    if (!table) return;
    table->InitMode = InitModeSlot;
    table->TermMode = TermModeSlot;
    table->SetSkyBoxTextures = SetSkyBoxTexturesSlot;
    table->UploadTexture = UploadTextureSlot;
    table->FreeTexture = FreeTextureSlot;
    table->FreePaletteLookup = FreePaletteLookupSlot;
    table->PrepareWorld = PrepareWorld;
    table->FreeWorldData = FreeWorldData;
    table->ClearBackBuffer = ClearBackBufferSlot;
    table->BeginScene = BeginSceneSlot;
    table->EndScene = EndSceneSlot;
    table->IsInScene = IsInSceneSlot;
    table->BeginOverlay = BeginOverlaySlot;
    table->EndOverlay = EndOverlaySlot;
    table->IsInOverlay = IsInOverlaySlot;
    table->RenderScene = RenderSceneSlot;
    table->NoOperation94 = NoOperation;
    table->ReturnZero98 = ReturnZero;
    table->PresentFrame = PresentFrameToWindowSlot;
    table->ReturnZeroA0 = ReturnZero;
    table->ReturnOneA4 = ReturnOne;
    table->CreateSurface = CreateSurfaceSlot;
    table->DeleteSurface = DeleteSurfaceSlot;
    table->GetSurfaceInfo = GetSurfaceInfoSlot;
    table->LockSurface = LockSurfaceSlot;
    table->NoOperationB8 = NoOperation;
    table->ReturnZeroBC = ReturnZero;
    table->NoOperationC0 = NoOperation;
    table->LockBackBuffer = LockBackBufferSlot;
    table->NoOperationC8 = NoOperation;
    table->NoOperationD0 = NoOperation;
    table->ReadConsoleVariables = ReadConsoleVariables;
}

RASTEL_EXPORT RenderModeRecord* GetSupportedModes(void) {
    auto* mode = static_cast<RenderModeRecord*>(RenAllocZeroed(sizeof(RenderModeRecord)));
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
    RenFree(list);
}

RASTEL_EXPORT int RastelDrawTestPolygons(const SceneDescription* scene,
                                         const RastelTestPolygon* polygons, int count) {
    return DrawTestPolygons(scene, polygons, count);
}

RASTEL_EXPORT void RastelGetWorldStats(RastelWorldStats* out) {
    if (!out) return;
    out->polygonsAdded = g_spanStats.polygonsAdded;
    out->polygonsDropped = g_spanStats.polygonsDropped;
    out->edgesUsed = g_spanStats.edgesUsed;
    out->spansDrawn = g_spanStats.spansDrawn;
    out->walkTicks = g_spanStats.walkTicks;
    out->spanTicks = g_spanStats.spanTicks;
    out->objectTicks = g_spanStats.objectTicks;
    out->ticksPerSecond = kTicksPerSecond;
    out->pixelsCounted = g_spanStats.pixelsCounted;
    out->pixelsRewritten = g_spanStats.pixelsRewritten;
}
