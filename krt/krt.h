// The KRT texture library: the engine's 8-bit paletted texture with a chain of
// mipmap levels, optional half-byte extra blocks per level and optional named
// sections, plus a pool that shares identical palettes between textures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytestream.h"

struct LoadError;

// Header flag bits.
constexpr uint32_t KrtFlagExtraBlocks = 0x2; // an extra block follows every level's data
constexpr uint32_t KrtFlagSections = 0x8;    // the section count is valid
constexpr uint32_t KrtFlagOwnsLevels = 0x4;  // in memory only: level buffers allocated apart
constexpr uint32_t KrtFlagOwnsExtras = 0x10; // in memory only: extra buffers allocated apart
constexpr uint32_t KrtFlagWriteMask = 0xB;   // the bits that may reach a file
constexpr uint32_t KrtFlagMemoryOnly = KrtFlagOwnsLevels | KrtFlagOwnsExtras;

// KrtLoad results.
enum : int {
    KrtOk = 0,
    KrtBadFile = 66,    // bad reserved word or level count, or the stream failed
    KrtNoMemory = 67,   // the texture block could not be allocated
    KrtNoPalette = 68,  // the palette could not be entered in the pool
    KrtBadVersion = 69, // the version word is not -2
};

constexpr int32_t KrtVersion = -2;
constexpr int KrtMaxLevels = 15;
constexpr size_t KrtHeaderSize = 36;
constexpr size_t KrtPaletteBlockSize = 1032; // 8-byte key, then 256 entries of 4 bytes
constexpr size_t KrtSectionHeaderSize = 32;
constexpr size_t KrtSectionNameMax = 27; // the name and its terminator end before offset 28
// Sides the engine can mipmap and a texture cache can hold: a power of two
// from 1 to KrtMaxSide, on each side.
constexpr int KrtMaxSide = 256;
constexpr bool KrtSideAllowed(int64_t n) {
    return n >= 1 && n <= KrtMaxSide && (n & (n - 1)) == 0;
}

// The 36 header bytes exactly as they lie in a file.
struct KrtHeader {
    uint32_t reserved;
    int32_t version;
    uint16_t width;
    uint16_t height;
    uint16_t levelCount;
    uint16_t sectionCount;
    uint32_t flags;
    uint32_t reservedWords[4];
};
static_assert(sizeof(KrtHeader) == KrtHeaderSize, "the header is read and written as one block");

// One palette of the pool. The key and the 256 entries lie back to back, so
// `key` is also the 1032-byte palette block KrtSave takes.
struct KrtPalette {
    KrtPalette* next;
    KrtPalette* prev;
    uint32_t key[2];
    uint8_t entries[1024]; // per entry: reserved, red, green, blue
};
static_assert(offsetof(KrtPalette, entries) == offsetof(KrtPalette, key) + 8,
              "key and entries form one palette block");

constexpr int KrtPaletteBuckets = 30;

struct KrtPalettePool {
    KrtPalette* buckets[KrtPaletteBuckets]; // each a circular list, or null
    int count;
};

// A named section: a copy of its 32-byte header, the link, and its data,
// which follows the node in the same allocation.
struct KrtSection {
    uint8_t header[KrtSectionHeaderSize]; // name, zero-terminated; length at offset 28
    KrtSection* next;
    uint8_t* data;
};

struct KrtLevel {
    uint32_t width;
    uint32_t height;
    uint32_t pitch; // equal to the width
    uint8_t* data;
    uint8_t* extra; // null when the texture has no extra blocks
};

// One block of memory holds this record, the level table and the pixel data
// (all levels, then all extra blocks).
struct KrtTexture {
    KrtHeader header;
    size_t blockSize;
    KrtPalette* palette;  // an entry of a pool; the pool owns it
    KrtSection* sections; // owned; as loaded, in reverse file order
    KrtLevel* levels;     // header.levelCount entries, inside the block
};

// Bytes of level i of a width x height texture (never fails).
uint64_t KrtLevelSize(uint32_t width, uint32_t height, int level);
// Bytes of the extra block of level i: half the level, or all of a level under 2 bytes.
uint64_t KrtExtraSize(uint32_t width, uint32_t height, int level);

// A new texture (reserved 0, version -2, section count 0, flags 0x8 plus 0x2
// when extra blocks are wanted), pixels zero, no palette attached yet. Null
// when the arguments do not fit a header or memory runs out. The optional
// outs receive the block size and the sums of level and extra sizes.
KrtTexture* KrtCreate(int width, int height, bool extraBlocks, int levelCount,
                      size_t* blockSize = nullptr, size_t* levelBytes = nullptr,
                      size_t* extraBytes = nullptr);

// Reads a texture; answers KrtOk and sets *out, or an error code (then *out is
// null and err, when given, says why and at which byte).
int KrtLoad(ByteStream* s, KrtPalettePool* pool, KrtTexture** out, bool readSections,
            LoadError* err = nullptr);

// Writes the texture with the given 1032-byte palette block. Recounts the
// sections into the header and clears the reserved word first. Answers 0
// when the stream reports no failure, else 1.
int KrtSave(KrtTexture* tex, const void* paletteBlock, ByteStream* s);

// Frees separately allocated level buffers (flags 0x4 and 0x10, each freed
// with free()), the sections and the block. Null is ignored.
void KrtFree(KrtTexture* tex);

// Appends a section (written after those already in the list). Null when the
// name is longer than 27 bytes or memory runs out.
KrtSection* KrtAddSection(KrtTexture* tex, const char* name, const void* data, uint32_t length);
// The section's name as stored, cut at its terminator or at 28 bytes.
std::string KrtSectionName(const KrtSection* section);
// The section's data length as stored.
uint32_t KrtSectionLength(const KrtSection* section);

// A short reason for a KrtLoad code, for messages.
const char* KrtErrorText(int code);

// An empty palette pool; null when memory runs out.
KrtPalettePool* KrtPalettePoolCreate();
// The pool entry with this key and these 1024 palette bytes, entered when new.
// Null for a null pool or when memory runs out.
KrtPalette* KrtPalettePoolFind(KrtPalettePool* pool, uint32_t key0, uint32_t key1,
                               const uint8_t* entries);
// Frees the pool and every palette in it; null is ignored.
void KrtPalettePoolFree(KrtPalettePool* pool);
