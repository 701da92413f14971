// Setting up and tearing down a mode.
#include "mode_setup.h"

#include "console_vars.h"
#include "display.h"
#include "frame_buffer.h"
#include "object_types.h"
#include "palette_lookup.h"
#include "rastel_context.h"
#include "render_scene.h"
#include "sky_box.h"
#include "textures.h"

void SetSkyBoxTexturesSlot(RastelContext& ctx, HostTextureRecord* const* six) {
    for (int i = 0; i < 6; ++i)
        ctx.sky.boxTextures[i] = six ? six[i] : nullptr;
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

int InitModeSlot(RastelContext& ctx, ModeInitRequest* request) {
    if (!request) return 0;
    ModeState& mode = ctx.mode;
    mode.window = static_cast<DisplayWindow*>(request->window);
    mode.width = request->mode.width;
    mode.height = request->mode.height;
    mode.pixelFormat = PIXEL_FORMAT_555;
    RegisterConsoleVariables(ctx);
    ReadConsoleVariables(ctx);
    PlaceWindow(mode.window, mode.width, mode.height);
    // Every step runs even after a failure, so that TermMode finds the state
    // it expects. Each failure has printed the out-of-memory line already.
    bool made = CreateFrameBuffers(ctx, mode.width, mode.height);
    RenderPools& pools = ctx.pools;
    PoolInit(&pools.objectQueue, ctx.host, kObjectQueueNodeSize, 30);
    made &= PoolInitGrow(&pools.surface, ctx.host, kSpanSurfaceSize, 512, 512) != 0;
    ResetLookupList(ctx);
    ResetTextureList(ctx);
    RunObjectTypeStartHooks(ctx);
    made &= PoolInitGrow(&pools.queuedObject, ctx.host, kQueuedObjectNodeSize, 512, 2048) != 0;
    made &= PoolInitGrow(&pools.lightList, ctx.host, kLightListNodeSize, 64, 64) != 0;
    made &= PoolInitGrow(&pools.litPolygon, ctx.host, kLightListNodeSize, 64, 64) != 0;
    // Without the answer every later scene would draw nothing, unexplained.
    return made ? 0 : RENDER_INIT_MODE_FAILED;
}

int TermModeSlot(RastelContext& ctx) {
    ctx.mode.window = nullptr;
    RunObjectTypeStopHooks(ctx);
    RenderPools& pools = ctx.pools;
    PoolFreeAll(&pools.queuedObject);
    PoolFreeAll(&pools.lightList);
    PoolFreeAll(&pools.litPolygon);
    FreeSpanBuffer(ctx);
    PoolFreeAll(&pools.objectQueue);
    PoolFreeAll(&pools.surface);
    // Textures go before the lookups they point at, and their host records
    // forget them, so that nothing refers to freed memory after the mode.
    FreeAllTextures(ctx);
    FreeAllLookups(ctx);
    DestroyFrameBuffers(ctx);
    return 0;
}

int BeginSceneSlot(RastelContext& ctx) {
    if (ctx.mode.inScene) return 0;
    ctx.mode.inScene = 1;
    return 1;
}

int EndSceneSlot(RastelContext& ctx) {
    if (!ctx.mode.inScene) return 0;
    ctx.mode.inScene = 0;
    return 1;
}

int IsInSceneSlot(RastelContext& ctx) {
    return ctx.mode.inScene;
}

int BeginOverlaySlot(RastelContext& ctx) {
    ctx.mode.inOverlay = 1;
    return 1;
}

void EndOverlaySlot(RastelContext& ctx) {
    ctx.mode.inOverlay = 0;
}

int IsInOverlaySlot(RastelContext& ctx) {
    return ctx.mode.inOverlay;
}

void PresentFrameToWindowSlot(RastelContext& ctx) {
    PresentFrameSlot(ctx, ctx.mode.window);
}
