// The mode the host set up: InitMode and TermMode, the state kept from the
// init request, the scene and overlay flags, and the pools InitMode makes.
#pragma once

#include <cstdint>

#include "module_services.h"
#include "rastel_host.h"

struct DisplayWindow;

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

extern ModeState g_mode;

// Pool element sizes in words (pointer-sized), so that the nodes hold their
// pointers in a 64-bit build as well.
constexpr uint32_t kQueuedObjectNodeSize = 3 * sizeof(void*);
constexpr uint32_t kLightListNodeSize = 2 * sizeof(void*);
constexpr uint32_t kObjectQueueNodeSize = 4 * sizeof(void*);
constexpr uint32_t kSpanSurfaceSize = 18 * sizeof(void*);

extern ObjectPool g_queuedObjectPool; // queued-object nodes (512 a block, 2048 first)
extern ObjectPool g_lightListPool;    // polygon light-list nodes (64, 64)
extern ObjectPool g_litPolygonPool;   // lit-polygon nodes (64, 64)
extern ObjectPool g_objectQueuePool;  // sprites, particle systems, poly grids (30, none)
extern ObjectPool g_surfacePool;      // span-buffer surfaces (512, 512)

// The InitMode slot: power-of-two table, mode state, console variables,
// window placement, depth and back buffer, pools, tiling tables and emptied
// lists, object-type start hooks. Returns 0.
int InitModeSlot(ModeInitRequest* request);
// The TermMode slot: releases everything InitMode and drawing made, in
// reverse; may be called again without harm. Returns 0.
int TermModeSlot(void);

int BeginSceneSlot(void);
int EndSceneSlot(void);
int IsInSceneSlot(void);
int BeginOverlaySlot(void);
void EndOverlaySlot(void);
int IsInOverlaySlot(void);
// The PresentFrame slot with the mode's window.
void PresentFrameToWindowSlot(void);
