// The buffers the renderer draws into and the host's access to them.
#include "frame_buffer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "module_services.h"

BackBuffer g_back;
DepthBuffer g_depth;
RasterTarget g_raster;

bool HaveBackBuffer(void) {
    return g_back.pixels != nullptr;
}

void PublishRasterTarget(void) {
    g_raster.pixels = g_back.pixels;
    g_raster.pitchBytes = int32_t(g_back.pitch);
    g_raster.pitchPixels = int32_t(g_back.pitch / 2);
    g_raster.width = int32_t(g_back.width);
    g_raster.widthFixed = int32_t(g_back.width << 16);
    g_raster.height = int32_t(g_back.height);
    g_raster.depth = g_depth.values;
    g_raster.depthPitchBytes = int32_t(g_depth.pitch);
    g_raster.depthPitchWords = int32_t(g_depth.pitch / 4);
}

void ClearDepthRect(int left, int top, int right, int bottom) {
    if (!g_depth.values || right <= left) return;
    const size_t rowWords = g_depth.pitch / 4;
    for (int y = top; y < bottom; ++y) {
        uint32_t* row = g_depth.values + size_t(y) * rowWords + left;
        for (int x = 0; x < right - left; ++x)
            row[x] = 0xFFFFFFFFu;
    }
}

void CreateFrameBuffers(uint32_t width, uint32_t height) {
    const size_t count = size_t(width) * size_t(height);
    g_depth.values = static_cast<uint32_t*>(RenAlloc(count * 4));
    if (!g_depth.values) return;
    g_depth.pitch = width * 4;
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return;
    uint16_t* pixels = nullptr;
    DisplayBitmap* bitmap = DisplayCreateBitmap(int(width), int(height), &pixels);
    if (!bitmap) return;
    g_back.bitmap = bitmap;
    g_back.pixels = pixels;
    g_back.width = width;
    g_back.height = height;
    g_back.pitch = width * 2;
}

void DestroyFrameBuffers(void) {
    if (g_back.bitmap) DisplayDeleteBitmap(g_back.bitmap);
    g_back = BackBuffer{};
    RenFree(g_depth.values);
    g_depth = DepthBuffer{};
}

void ClearBackBufferSlot(const RenderRect*, uint32_t flags) {
    if (!(flags & 1) || !HaveBackBuffer()) return;
    const uint32_t zero = 0;
    for (uint32_t y = 0; y < g_back.height; ++y) {
        auto* row = reinterpret_cast<uint8_t*>(g_back.pixels) + size_t(y) * g_back.pitch;
        // Two pixels per 32-bit store; an odd width leaves one 16-bit store.
        uint32_t x = 0;
        for (; x + 1 < g_back.width; x += 2)
            std::memcpy(row + size_t(x) * 2, &zero, 4);
        if (x < g_back.width) std::memcpy(row + size_t(x) * 2, &zero, 2);
    }
}

void PresentFrameSlot(DisplayWindow* window) {
    if (!HaveBackBuffer() || !window) return;
    DisplayPresent(window, g_back.bitmap);
}

int LockBackBufferSlot(int x, int y, uint32_t, uint32_t, void** pixels, int32_t* pitch) {
    if (!HaveBackBuffer()) return 0;
    if (pixels)
        *pixels = reinterpret_cast<uint8_t*>(g_back.pixels) + ptrdiff_t(y) * g_back.pitch +
                  ptrdiff_t(x) * 2;
    if (pitch) *pitch = int32_t(g_back.pitch);
    return 1;
}

void* CreateSurfaceSlot(uint32_t width, uint32_t height) {
    size_t bytes;
    if (__builtin_mul_overflow(size_t(width), size_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(2), &bytes) ||
        __builtin_add_overflow(bytes, size_t(8 + 2), &bytes))
        return nullptr;
    auto* s = static_cast<SoftSurface*>(std::malloc(bytes));
    if (!s) return nullptr;
    s->width = width;
    s->height = height;
    return s;
}

static_assert(offsetof(SoftSurface, pixels) == 8, "pixels follow the two sizes");

void DeleteSurfaceSlot(void* surface) {
    std::free(surface);
}

void GetSurfaceInfoSlot(void* surface, uint32_t* width, uint32_t* height, uint32_t* pitch) {
    const auto* s = static_cast<const SoftSurface*>(surface);
    if (!s) return;
    if (width) *width = s->width;
    if (height) *height = s->height;
    if (pitch) *pitch = s->width * 2;
}

void* LockSurfaceSlot(void* surface) {
    return surface ? static_cast<SoftSurface*>(surface)->pixels : nullptr;
}
