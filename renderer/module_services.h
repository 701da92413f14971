// The module's shared services: the host table it keeps, allocation with the
// out-of-memory message, debug printing under RenderDebug, the tick timer
// and the fixed-size pools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rastel_host.h"

struct RastelContext;

// The line printed when the heap refuses a block.
#define REN_OUT_OF_MEMORY "gfxdriver.dll: out of memory"

// Heap allocation; on failure prints "gfxdriver.dll: out of memory" through
// the host (when known) and returns null.
void* RenAlloc(const HostRenderTable* host, size_t size);
// RenAlloc, and the block zeroed.
void* RenAllocZeroed(const HostRenderTable* host, size_t size);
// Frees a block; null is ignored.
void RenFree(void* block);
// Prints through PrintConsole when level <= RenderDebug; printf-style,
// formatted into 260 bytes (longer texts are cut).
void RenDebugPrint(const RastelContext& ctx, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The tick timer: high-resolution counter ticks (nanoseconds of the
// monotonic clock).
constexpr uint32_t kTicksPerSecond = 1000000000u;
struct TickTimer {
    uint64_t start;
};
void TickStart(TickTimer* timer);
// Counter now minus counter at start, low 32 bits.
uint32_t TickElapsed(const TickTimer* timer);

// A pool of equal-sized elements taken from blocks the module allocator gives.
struct ObjectPool {
    uint32_t elementSize; // rounded up to a multiple of the pointer size (the
                          // free list links through the first word), at least one
    uint32_t perBlock;    // elements added by a grow on demand
    uint32_t blockCount;
    uint32_t elementCount;
    void* blocks;                // chain of blocks, newest first
    void* freeList;              // free elements, linked through their first word
    const HostRenderTable* host; // told when a block cannot be had; may be null
};
void PoolInit(ObjectPool* pool, const HostRenderTable* host, uint32_t elementSize,
              uint32_t perBlock);
// PoolInit, then one block of `firstBlock` elements. Returns 0 on failure.
int PoolInitGrow(ObjectPool* pool, const HostRenderTable* host, uint32_t elementSize,
                 uint32_t perBlock, uint32_t firstBlock);
// Adds a block of n elements; n = 0 succeeds and does nothing. Returns 0 when
// the allocation fails.
int PoolGrow(ObjectPool* pool, uint32_t n);
// Every element free again; the memory stays.
void PoolReset(ObjectPool* pool);
// Frees every block; counts and lists zeroed.
void PoolFreeAll(ObjectPool* pool);
// Takes an element: from the free list, growing once by perBlock when it is
// empty. Null when that fails (the caller skips its item).
void* PoolTake(ObjectPool* pool);
// Returns an element to the free list.
void PoolGive(ObjectPool* pool, void* element);
