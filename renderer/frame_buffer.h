// The back buffer (16-bit 5-5-5, top-down), the depth buffer (32-bit, a
// smaller value nearer), the surfaces the host asks for, and the raster
// target published to the rasterizers at every scene.
#pragma once

#include <cstdint>

struct DisplayBitmap;

struct BackBuffer {
  DisplayBitmap* bitmap;      // null: no back buffer, drawing does nothing
  uint16_t* pixels;           // pixel (0, 0)
  uint32_t width, height;
  uint32_t pitch;             // bytes, width × 2
};

struct DepthBuffer {
  uint32_t* values;
  uint32_t pitch;             // bytes, width × 4
};

// What the rasterizers draw into, published by each RenderScene.
struct RasterTarget {
  uint16_t* pixels;
  int32_t pitchBytes;
  int32_t pitchPixels;
  int32_t width;
  int32_t widthFixed;         // width × 65536
  int32_t height;
  uint32_t* depth;
  int32_t depthPitchBytes;
  int32_t depthPitchWords;
};

extern BackBuffer g_back;
extern DepthBuffer g_depth;
extern RasterTarget g_raster;

// True when a back buffer exists.
bool HaveBackBuffer(void);
// Copies the buffer geometry into g_raster.
void PublishRasterTarget(void);
// Sets the depth values of rows [top, bottom) and columns [left, right) to
// the farthest value (object scenes without a world).
void ClearDepthRect(int left, int top, int right, int bottom);
