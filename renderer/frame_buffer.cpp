// The buffers the renderer draws into and the host's access to them.
#include "frame_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "module_services.h"
#include "rastel_context.h"

bool HaveBackBuffer(const RastelContext& ctx) {
    return ctx.back.pixels != nullptr;
}

RasterTarget FrameTarget(const RastelContext& ctx) {
    RasterTarget t;
    t.pixels = ctx.back.pixels;
    t.pitchBytes = int32_t(ctx.back.pitch);
    // Pixels are 16-bit, so the pitch in pixels is half the byte pitch; depth values are 32-bit,
    // so their pitch in words is a quarter of the byte pitch.
    t.pitchPixels = int32_t(ctx.back.pitch / 2);
    t.width = int32_t(ctx.back.width);
    // The width in 16.16 fixed point.
    t.widthFixed = int32_t(ctx.back.width << 16);
    t.height = int32_t(ctx.back.height);
    t.depth = ctx.depth.values;
    t.depthPitchBytes = int32_t(ctx.depth.pitch);
    t.depthPitchWords = int32_t(ctx.depth.pitch / 4);
    return t;
}

void ClearDepthRect(RastelContext& ctx, int left, int top, int right, int bottom) {
    // The rectangle must lie inside the buffer. Only an empty or reversed width is caught here,
    // and top >= bottom writes nothing.
    if (!ctx.depth.values || right <= left) return;
    const size_t rowWords = ctx.depth.pitch / 4;
    for (int y = top; y < bottom; ++y) {
        uint32_t* row = ctx.depth.values + size_t(y) * rowWords + left;
        for (int x = 0; x < right - left; ++x)
            row[x] = 0xFFFFFFFFu;
    }
}

bool CreateFrameBuffers(RastelContext& ctx, uint32_t width, uint32_t height) {
    size_t bytes;
    // A size no block can have fails the allocation (and says so).
    if (__builtin_mul_overflow(size_t(width), size_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(4), &bytes))
        bytes = SIZE_MAX;
    // The depth buffer comes first, so its failure returns before any bitmap exists and
    // back.pixels stays null. If the bitmap fails later, the depth buffer stays in ctx for
    // DestroyFrameBuffers.
    ctx.depth.values = static_cast<uint32_t*>(RenAlloc(ctx.host, bytes));
    if (!ctx.depth.values) return false;
    ctx.depth.pitch = width * 4;
    uint16_t* pixels = nullptr;
    // Sizes beyond int range cannot be passed to the display, so they fail like a bitmap that
    // could not be made.
    DisplayBitmap* bitmap = width > 0x7FFFFFFFu || height > 0x7FFFFFFFu
                                ? nullptr
                                : DisplayCreateBitmap(int(width), int(height), &pixels);
    if (!bitmap) {
        // The bitmap's memory could not be had: told like any other block.
        if (ctx.host && ctx.host->PrintConsole) ctx.host->PrintConsole(REN_OUT_OF_MEMORY);
        return false;
    }
    ctx.back.bitmap = bitmap;
    ctx.back.pixels = pixels;
    ctx.back.width = width;
    ctx.back.height = height;
    ctx.back.pitch = width * 2;
    return true;
}

void DestroyFrameBuffers(RastelContext& ctx) {
    if (ctx.back.bitmap) DisplayDeleteBitmap(ctx.back.bitmap);
    // Zeroing the record makes HaveBackBuffer report false, and a repeated call finds no bitmap to
    // delete.
    ctx.back = BackBuffer{};
    RenFree(ctx.depth.values);
    ctx.depth = DepthBuffer{};
}

void ClearBackBufferSlot(RastelContext& ctx, const RenderRect*, uint32_t flags) {
    // Only bit 0 of flags asks for a clear. The rectangle is not read, so the whole buffer is
    // cleared.
    if (!(flags & 1) || !HaveBackBuffer(ctx)) return;
    const BackBuffer& back = ctx.back;
    const uint32_t zero = 0;
    for (uint32_t y = 0; y < back.height; ++y) {
        auto* row = reinterpret_cast<uint8_t*>(back.pixels) + size_t(y) * back.pitch;
        // Two pixels per 32-bit store; an odd width leaves one 16-bit store.
        uint32_t x = 0;
        // memcpy makes the 32-bit store without assuming alignment. Example: width 5 takes two
        // 4-byte stores for pixels 0 to 3 and one 2-byte store for pixel 4.
        for (; x + 1 < back.width; x += 2)
            std::memcpy(row + size_t(x) * 2, &zero, 4);
        if (x < back.width) std::memcpy(row + size_t(x) * 2, &zero, 2);
    }
}

void PresentFrameSlot(RastelContext& ctx, DisplayWindow* window) {
    if (!HaveBackBuffer(ctx) || !window) return;
    DisplayPresent(window, ctx.back.bitmap);
}

int LockBackBufferSlot(RastelContext& ctx, int x, int y, uint32_t, uint32_t, void** pixels,
                       int32_t* pitch) {
    const BackBuffer& back = ctx.back;
    if (!HaveBackBuffer(ctx)) return 0;
    // An address outside the buffer would let the host write anywhere.
    if (x < 0 || y < 0 || uint32_t(x) >= back.width || uint32_t(y) >= back.height) return 0;
    if (pixels)
        *pixels = reinterpret_cast<uint8_t*>(back.pixels) + size_t(y) * back.pitch + size_t(x) * 2;
    if (pitch) *pitch = int32_t(back.pitch);
    return 1;
}

void* CreateSurfaceSlot(uint32_t width, uint32_t height) {
    size_t bytes;
    // Every step of 8 + width × height × 2 + 2 is checked, so a huge request returns null rather
    // than a block shorter than the sizes claim.
    if (__builtin_mul_overflow(size_t(width), size_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(2), &bytes) ||
        __builtin_add_overflow(bytes, size_t(8 + 2), &bytes))
        return nullptr;
    auto* s = static_cast<SoftSurface*>(std::malloc(bytes));
    if (!s) return nullptr;
    // Only the sizes are set; the pixel bytes come from malloc unset.
    s->width = width;
    s->height = height;
    return s;
}

// This holds the size computation above to the real layout.
static_assert(offsetof(SoftSurface, pixels) == 8, "pixels follow the two sizes");

void DeleteSurfaceSlot(void* surface) {
    std::free(surface);
}

void GetSurfaceInfoSlot(void* surface, uint32_t* width, uint32_t* height, uint32_t* pitch) {
    const auto* s = static_cast<const SoftSurface*>(surface);
    if (!s) return;
    if (width) *width = s->width;
    if (height) *height = s->height;
    // Rows are packed with no padding, so the pitch is always width × 2.
    if (pitch) *pitch = s->width * 2;
}

void* LockSurfaceSlot(void* surface) {
    return surface ? static_cast<SoftSurface*>(surface)->pixels : nullptr;
}
