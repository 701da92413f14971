// First cut of the buffers.
#include "frame_buffer.h"

BackBuffer g_back;
DepthBuffer g_depth;
RasterTarget g_raster;

bool HaveBackBuffer(void) { return g_back.pixels != nullptr; }

void PublishRasterTarget(void) {}

void ClearDepthRect(int, int, int, int) {}
