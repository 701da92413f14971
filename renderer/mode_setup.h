// The mode the host set up: InitMode and TermMode, the state kept from the
// init request, the scene and overlay flags, and the pools InitMode makes.
#pragma once

#include <cstdint>

#include "module_services.h"
#include "rastel_host.h"

struct DisplayWindow;
struct RastelContext;

enum PixelFormat {
    PIXEL_FORMAT_NONE = 0,
    PIXEL_FORMAT_555 = 555, // the only format this module draws
};

struct ModeState {
    DisplayWindow* window; // from the init request; null after TermMode
    uint32_t width, height;
    int pixelFormat;
    int inScene;   // the scene flag: recorded and reported only
    int inOverlay; // the overlay flag: likewise
};

// Pool element sizes in words (pointer-sized), so that the nodes hold their
// pointers in a 64-bit build as well.
constexpr uint32_t kQueuedObjectNodeSize = 3 * sizeof(void*);
constexpr uint32_t kLightListNodeSize = 2 * sizeof(void*);
constexpr uint32_t kObjectQueueNodeSize = 4 * sizeof(void*);
constexpr uint32_t kSpanSurfaceSize = 18 * sizeof(void*);

// The pools InitMode makes.
struct RenderPools {
    ObjectPool queuedObject; // queued-object nodes (512 a block, 2048 first)
    ObjectPool lightList;    // polygon light-list nodes (64, 64)
    ObjectPool litPolygon;   // lit-polygon nodes (64, 64)
    ObjectPool objectQueue;  // sprites, particle systems, poly grids (30, none)
    ObjectPool surface;      // span-buffer surfaces (512, 512)
};

// The InitMode slot: mode state, console variables, window placement, depth
// and back buffer, pools, emptied lists, object-type start hooks. Returns 0,
// or RENDER_INIT_MODE_FAILED with a line on the host's console when the
// frame buffers or the pools could not be made (the rest is still set up, so
// that TermMode releases it as usual).
int InitModeSlot(RastelContext& ctx, ModeInitRequest* request);
// The TermMode slot: releases everything InitMode and drawing made, in
// reverse; may be called again without harm. Returns 0.
int TermModeSlot(RastelContext& ctx);

int BeginSceneSlot(RastelContext& ctx);
int EndSceneSlot(RastelContext& ctx);
int IsInSceneSlot(RastelContext& ctx);
int BeginOverlaySlot(RastelContext& ctx);
void EndOverlaySlot(RastelContext& ctx);
int IsInOverlaySlot(RastelContext& ctx);
// The PresentFrame slot with the mode's window.
void PresentFrameToWindowSlot(RastelContext& ctx);
