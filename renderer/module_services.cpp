// The shared services every part of the module uses.
#include "module_services.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "rastel_context.h"

void* RenAlloc(const HostRenderTable* host, size_t size) {
    // malloc(0) may answer null, which would read as a failure.
    void* p = std::malloc(size ? size : 1);
    if (!p && host && host->PrintConsole) host->PrintConsole(REN_OUT_OF_MEMORY);
    return p;
}

void* RenAllocZeroed(const HostRenderTable* host, size_t size) {
    void* p = RenAlloc(host, size);
    // Only the requested size is cleared, so a size of 0 clears nothing even though one byte was
    // taken.
    if (p) std::memset(p, 0, size);
    return p;
}

void RenFree(void* block) {
    std::free(block);
}

void RenDebugPrint(const RastelContext& ctx, int level, const char* format, ...) {
    // A message passes only when its level is at most RenderDebug, so raising RenderDebug lets
    // more through; with no host or PrintConsole it is dropped before any formatting.
    if (level > ctx.cv.RenderDebug || !ctx.host || !ctx.host->PrintConsole) return;
    char text[260];
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most 259 characters and a terminator, cutting longer texts.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ctx.host->PrintConsole(text);
}

namespace {
uint64_t CounterNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds from an arbitrary monotonic origin, widened to 64 bits before multiplying so the
    // seconds do not overflow.
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}
} // namespace

void TickStart(TickTimer* timer) {
    timer->start = CounterNow();
}

uint32_t TickElapsed(const TickTimer* timer) {
    // The difference is taken in 64 bits and then cut to 32, so intervals up to about 4.29 seconds
    // (2^32 ns) read exactly and longer ones wrap.
    return uint32_t(CounterNow() - timer->start);
}

// A block: this header, then its elements. The header is kept at the
// alignment of its own pointer so that the elements after it are aligned too.
struct PoolBlock {
    PoolBlock* next;
    // Pointer-sized, so the header's size is a multiple of the pointer size and the first element
    // after it keeps that alignment.
    uintptr_t count;
};

void PoolInit(ObjectPool* pool, const HostRenderTable* host, uint32_t elementSize,
              uint32_t perBlock) {
    const uint32_t word = sizeof(void*);
    if (elementSize < word) elementSize = word;
    // Rounds up to whole pointer words: with 8-byte pointers, 12 becomes (12 + 7) / 8 * 8 = 16,
    // and 3 is first raised to 8.
    pool->elementSize = (elementSize + word - 1) / word * word;
    pool->perBlock = perBlock;
    pool->blockCount = 0;
    pool->elementCount = 0;
    pool->blocks = nullptr;
    pool->freeList = nullptr;
    pool->host = host;
}

int PoolInitGrow(ObjectPool* pool, const HostRenderTable* host, uint32_t elementSize,
                 uint32_t perBlock, uint32_t firstBlock) {
    PoolInit(pool, host, elementSize, perBlock);
    return PoolGrow(pool, firstBlock);
}

namespace {
void PushFree(ObjectPool* pool, void* element) {
    // The link is stored in the element's first word by memcpy, whatever type the element will
    // later hold.
    std::memcpy(element, &pool->freeList, sizeof(void*));
    pool->freeList = element;
}

void PushBlockElements(ObjectPool* pool, PoolBlock* block) {
    auto* element = reinterpret_cast<uint8_t*>(block + 1);
    // Elements are pushed in address order, so the block's last element ends at the head of the
    // free list and is taken first.
    for (uintptr_t i = 0; i < block->count; ++i, element += pool->elementSize)
        PushFree(pool, element);
}
} // namespace

int PoolGrow(ObjectPool* pool, uint32_t n) {
    if (n == 0) return 1;
    if (pool->elementSize == 0) return 0; // never initialised
    // Keeps the header plus n elements within size_t before the multiplication is done.
    if (size_t(n) > (SIZE_MAX - sizeof(PoolBlock)) / pool->elementSize) return 0;
    auto* block = static_cast<PoolBlock*>(
        RenAlloc(pool->host, sizeof(PoolBlock) + size_t(n) * pool->elementSize));
    if (!block) return 0;
    block->next = static_cast<PoolBlock*>(pool->blocks);
    block->count = n;
    pool->blocks = block;
    pool->blockCount += 1;
    pool->elementCount += n;
    PushBlockElements(pool, block);
    return 1;
}

void PoolReset(ObjectPool* pool) {
    // Rebuilds the list from every block, so elements still held by callers count as free
    // afterwards and must no longer be used.
    pool->freeList = nullptr;
    for (auto* b = static_cast<PoolBlock*>(pool->blocks); b; b = b->next)
        PushBlockElements(pool, b);
}

void PoolFreeAll(ObjectPool* pool) {
    auto* b = static_cast<PoolBlock*>(pool->blocks);
    while (b) {
        PoolBlock* next = b->next;
        RenFree(b);
        b = next;
    }
    pool->blocks = nullptr;
    pool->freeList = nullptr;
    pool->blockCount = 0;
    pool->elementCount = 0;
}

void* PoolTake(ObjectPool* pool) {
    // With perBlock 0 the grow succeeds but adds nothing, so the free list may still be empty and
    // the null check below is needed.
    if (!pool->freeList && !PoolGrow(pool, pool->perBlock)) return nullptr;
    void* element = pool->freeList;
    if (element) std::memcpy(&pool->freeList, element, sizeof(void*));
    return element;
}

void PoolGive(ObjectPool* pool, void* element) {
    // The element must have come from this pool, since it is linked in at this pool's element
    // size.
    if (element) PushFree(pool, element);
}
