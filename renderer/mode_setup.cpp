// Setting up and tearing down a mode.
#include "mode_setup.h"

#include "console_vars.h"
#include "display.h"
#include "frame_buffer.h"
#include "object_types.h"
#include "palette_lookup.h"
#include "render_scene.h"
#include "sky_box.h"
#include "spans.h"
#include "textures.h"

ModeState g_mode;
ObjectPool g_queuedObjectPool;
ObjectPool g_lightListPool;
ObjectPool g_litPolygonPool;
ObjectPool g_objectQueuePool;
ObjectPool g_surfacePool;
HostTextureRecord* g_skyBoxTextures[6];

void SetSkyBoxTexturesSlot(HostTextureRecord* const* six) {
    for (int i = 0; i < 6; ++i)
        g_skyBoxTextures[i] = six ? six[i] : nullptr;
}

namespace {

// Centres the client area on the desktop and sizes the window around it.
void PlaceWindow(DisplayWindow* window, uint32_t width, uint32_t height) {
    const DisplayRect desktop = DisplayGetDesktopRect();
    const uint32_t dw = uint32_t(desktop.right - desktop.left);
    const uint32_t dh = uint32_t(desktop.bottom - desktop.top);
    // Unsigned: a mode larger than the desktop lands far off to the right.
    const uint32_t x0 = (dw - width) / 2, y0 = (dh - height) / 2;
    DisplayRect r = {int32_t(x0), int32_t(y0), int32_t(x0 + width), int32_t(y0 + height)};
    DisplayAdjustWindowRect(&r);
    DisplayMoveWindow(window, &r);
}

} // namespace

int InitModeSlot(ModeInitRequest* request) {
    BuildPowerOfTwoTable();
    if (!request) return 0;
    g_mode.window = static_cast<DisplayWindow*>(request->window);
    g_mode.width = request->mode.width;
    g_mode.height = request->mode.height;
    g_mode.pixelFormat = PIXEL_FORMAT_555;
    RegisterConsoleVariables();
    ReadConsoleVariables();
    PlaceWindow(g_mode.window, g_mode.width, g_mode.height);
    CreateFrameBuffers(g_mode.width, g_mode.height);
    PoolInit(&g_objectQueuePool, kObjectQueueNodeSize, 30);
    PoolInitGrow(&g_surfacePool, kSpanSurfaceSize, 512, 512);
    BuildTileTables();
    ResetLookupList();
    ResetTextureList();
    RunObjectTypeStartHooks();
    PoolInitGrow(&g_queuedObjectPool, kQueuedObjectNodeSize, 512, 2048);
    PoolInitGrow(&g_lightListPool, kLightListNodeSize, 64, 64);
    PoolInitGrow(&g_litPolygonPool, kLightListNodeSize, 64, 64);
    return 0;
}

int TermModeSlot(void) {
    g_mode.window = nullptr;
    RunObjectTypeStopHooks();
    PoolFreeAll(&g_queuedObjectPool);
    PoolFreeAll(&g_lightListPool);
    PoolFreeAll(&g_litPolygonPool);
    FreeSpanBuffer();
    PoolFreeAll(&g_objectQueuePool);
    PoolFreeAll(&g_surfacePool);
    // Textures go before the lookups they point at, and their host records
    // forget them, so that nothing refers to freed memory after the mode.
    FreeAllTextures();
    FreeAllLookups();
    DestroyFrameBuffers();
    return 0;
}

int BeginSceneSlot(void) {
    if (g_mode.inScene) return 0;
    g_mode.inScene = 1;
    return 1;
}

int EndSceneSlot(void) {
    if (!g_mode.inScene) return 0;
    g_mode.inScene = 0;
    return 1;
}

int IsInSceneSlot(void) {
    return g_mode.inScene;
}

int BeginOverlaySlot(void) {
    g_mode.inOverlay = 1;
    return 1;
}

void EndOverlaySlot(void) {
    g_mode.inOverlay = 0;
}

int IsInOverlaySlot(void) {
    return g_mode.inOverlay;
}

void PresentFrameToWindowSlot(void) {
    PresentFrameSlot(g_mode.window);
}
