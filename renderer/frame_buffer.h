// The back buffer (16-bit 5-5-5, top-down), the depth buffer (32-bit, a
// smaller value nearer), the surfaces the host asks for, and the raster
// target a view hands to the rasterizers.
#pragma once

#include <cstdint>

#include "rastel_host.h"

struct DisplayBitmap;
struct DisplayWindow;
struct RastelContext;

struct BackBuffer {
    DisplayBitmap* bitmap; // null: no back buffer, drawing does nothing
    uint16_t* pixels;      // pixel (0, 0)
    uint32_t width, height;
    uint32_t pitch; // bytes, width × 2
};

struct DepthBuffer {
    uint32_t* values;
    uint32_t pitch; // bytes, width × 4
};

// What the rasterizers draw into: the whole frame, or the part of it that a
// nested view (the sky's) draws into.
struct RasterTarget {
    uint16_t* pixels;
    int32_t pitchBytes;
    int32_t pitchPixels;
    int32_t width;
    int32_t widthFixed; // width × 65536
    int32_t height;
    uint32_t* depth;
    int32_t depthPitchBytes;
    int32_t depthPitchWords;
};

// A surface the host fills and reads: one block of 8 + width × height × 2 + 2
// bytes, the pixels in the back-buffer format right after the two sizes.
struct SoftSurface {
    uint32_t width;
    uint32_t height;
    uint16_t pixels[1];
};

// True when a back buffer exists.
bool HaveBackBuffer(const RastelContext& ctx);
// The whole frame as a raster target (each scene's view draws into it).
RasterTarget FrameTarget(const RastelContext& ctx);
// Sets the depth values of rows [top, bottom) and columns [left, right) to
// the farthest value (object scenes without a world).
void ClearDepthRect(RastelContext& ctx, int left, int top, int right, int bottom);

// InitMode's part: the depth buffer, then the back buffer. Without a depth
// buffer no back buffer is made either, so nothing draws through a null one.
// False when either could not be made.
bool CreateFrameBuffers(RastelContext& ctx, uint32_t width, uint32_t height);
// TermMode's part: deletes the bitmap, frees the depth buffer, clears the
// pixel address and the depth pitch. Harmless when repeated.
void DestroyFrameBuffers(RastelContext& ctx);

// The slots.
void ClearBackBufferSlot(RastelContext& ctx, const RenderRect* rect, uint32_t flags);
// Copies the back buffer to the window at 1:1 (nothing without either).
void PresentFrameSlot(RastelContext& ctx, DisplayWindow* window);
// 0 without a back buffer, and for a pixel outside it (no address is made
// that the buffer does not hold).
int LockBackBufferSlot(RastelContext& ctx, int x, int y, uint32_t ignored1, uint32_t ignored2,
                       void** pixels, int32_t* pitch);
// Null when the block cannot be had (no out-of-memory message for surfaces).
void* CreateSurfaceSlot(uint32_t width, uint32_t height);
void DeleteSurfaceSlot(void* surface);
void GetSurfaceInfoSlot(void* surface, uint32_t* width, uint32_t* height, uint32_t* pitch);
void* LockSurfaceSlot(void* surface);
