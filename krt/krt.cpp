/*
 * Builds, reads, writes and frees KRT textures, each kept as one allocation that holds the
 * KrtTexture record, its level table, every level's pixel bytes and then every extra block.
 * ComputeLayout sizes that block and FillLevels points the table into it; KrtCreate and KrtLoad
 * both go through this pair, so they agree on where each level lies. KrtLoad checks each length
 * against the stream size before allocating, shares the palette through a KrtPalettePool, then
 * reads the pixel data and, when asked, the named sections, each section being one node-plus-data
 * allocation. KrtSave writes the same order back, and KrtFree releases the sections, any
 * separately owned buffers and the block.
 */
#include "krt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "load_error.h"

namespace {

// Sizes of one texture block: the summed level bytes, the summed extra-block bytes, the bytes
// before the pixel data, and the whole allocation.
struct Layout {
    uint64_t levelBytes;
    uint64_t extraBytes;
    size_t prefix; // record and level table
    size_t total;
};

// Sizes in 64 bits: a 65535 x 65535 texture with 15 levels and extra blocks
// needs more than 4 GB, which a 32-bit size would silently wrap.
bool ComputeLayout(uint32_t width, uint32_t height, bool extra, int levelCount, Layout* out) {
    // Example: 8 x 4 with 3 levels and extras sums levels 32 + 8 + 2 = 42 bytes and extras 16 + 4
    // + 1 = 21 bytes.
    uint64_t levelBytes = 0, extraBytes = 0;
    for (int i = 0; i < levelCount; ++i) {
        levelBytes += KrtLevelSize(width, height, i);
        if (extra) extraBytes += KrtExtraSize(width, height, i);
    }
    size_t prefix = sizeof(KrtTexture) + static_cast<size_t>(levelCount) * sizeof(KrtLevel);
    uint64_t data = levelBytes + extraBytes;
    // Refuses a data size that would not fit size_t once the prefix is added; callers treat false
    // as too large or out of memory.
    if (data > SIZE_MAX - prefix) return false;
    *out = {levelBytes, extraBytes, prefix, prefix + static_cast<size_t>(data)};
    return true;
}

// Points the level table into the block: all level data first, then all extra blocks.
void FillLevels(KrtTexture* t, const Layout& layout) {
    uint8_t* base = reinterpret_cast<uint8_t*>(t);
    // The level table sits right after the record, which is where ComputeLayout counted it in the
    // prefix.
    t->levels = reinterpret_cast<KrtLevel*>(base + sizeof(KrtTexture));
    uint8_t* pixels = base + layout.prefix;
    uint8_t* extra = pixels + layout.levelBytes;
    // The extra pointers follow the header flag, so the header must be filled before this call,
    // with the same flag that ComputeLayout was given.
    bool hasExtra = (t->header.flags & KrtFlagExtraBlocks) != 0;
    for (int i = 0; i < t->header.levelCount; ++i) {
        KrtLevel& lv = t->levels[i];
        // Each level halves both sides by shifting, as KrtLevelSize does; for 8 x 4, level 1 is 4
        // x 2 at prefix + 32 and level 2 is 2 x 1 at prefix + 40, and the extras begin at prefix +
        // 42.
        lv.width = static_cast<uint32_t>(t->header.width) >> i;
        lv.height = static_cast<uint32_t>(t->header.height) >> i;
        // Rows are packed, so a row's stride is its width.
        lv.pitch = lv.width;
        lv.data = pixels;
        pixels += KrtLevelSize(t->header.width, t->header.height, i);
        if (hasExtra) {
            lv.extra = extra;
            extra += KrtExtraSize(t->header.width, t->header.height, i);
        } else {
            lv.extra = nullptr;
        }
    }
}

// The first allocation holds at most 1 MiB of data; the block then grows as reads arrive.
constexpr size_t kFirstChunk = 1 << 20;
// One Read call moves at most 16 MiB, so the count always fits the uint32_t passed to Read.
constexpr uint32_t kMaxRead = 1u << 24;

// Reads count bytes into a new block after its first `offset` bytes, enlarging
// the block as the data arrives: a header that claims more than the file holds
// then fails on the short read instead of costing the memory it claims.
int ReadGrowing(ByteStream* s, uint8_t** block, size_t offset, uint64_t count) {
    *block = nullptr;
    // The first offset bytes are left uninitialized for the caller; an offset plus count that
    // would wrap is refused as out of memory.
    if (count > SIZE_MAX - offset) return KrtNoMemory;
    size_t want = offset + static_cast<size_t>(count);
    size_t cap = offset + static_cast<size_t>(std::min<uint64_t>(count, kFirstChunk));
    // A zero-byte request still gets a one-byte block, so a non-null result marks success even for
    // an empty section.
    uint8_t* b = static_cast<uint8_t*>(malloc(std::max<size_t>(cap, 1)));
    if (!b) return KrtNoMemory;
    size_t have = offset;
    while (have < want) {
        if (have == cap) {
            // The capacity at most doubles each time, capped at what is wanted: offset 100 and 3
            // MiB of data start at 1 MiB + 100, grow by 1 MiB + 100 to 2 MiB + 200, then by the
            // remaining 1 MiB - 100 to exactly the wanted size.
            size_t grow = std::min(cap, want - cap);
            uint8_t* nb = static_cast<uint8_t*>(realloc(b, cap + grow));
            // A failed realloc leaves the old block allocated, so it is freed here before
            // returning.
            if (!nb) {
                free(b);
                return KrtNoMemory;
            }
            b = nb;
            cap += grow;
        }
        // Each read fills at most up to the current capacity and at most kMaxRead bytes.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(cap - have, kMaxRead));
        s->Read(s, b + have, n);
        // A failed read means the stream ended or erred before count bytes; the partial block is
        // dropped and KrtBadFile returned, which callers report as truncation.
        if (s->Failed(s)) {
            free(b);
            return KrtBadFile;
        }
        have += n;
    }
    *block = b;
    return KrtOk;
}

// The 32-bit length stored at offset 28 of a section header, in host byte order; memcpy avoids an
// unaligned load from the byte array.
uint32_t LengthOf(const uint8_t* sectionHeader) {
    uint32_t len;
    memcpy(&len, sectionHeader + 28, 4);
    return len;
}

// Takes each next before its node is freed; each node and its data are one allocation, so one free
// releases both.
void FreeSections(KrtSection* s) {
    while (s) {
        KrtSection* next = s->next;
        free(s);
        s = next;
    }
}

std::string N(uint64_t v) {
    return std::to_string(v);
}

// What a load found wrong: the reason goes to the caller's record (when it
// gave one) and the library's own code comes back.
struct Trouble {
    // The caller's error record; may be null, and then only the code is returned.
    LoadError* err;
    // Returns rc unchanged so a check can record and return in one statement.
    int Fail(int rc, LoadErrorCode code, int64_t at, std::string text) {
        if (err) err->Set(code, at, std::move(text));
        return rc;
    }
    // A block of n bytes at byte at that the stream of size bytes does not hold.
    int Short(const char* what, uint64_t at, uint64_t n, uint32_t size) {
        // Example: a 100-byte stream with a 32-byte block at byte 80 gives "file ends at byte 100
        // in the ..., expected 112".
        return Fail(KrtBadFile, LOAD_TRUNCATED, static_cast<int64_t>(at),
                    "file ends at byte " + N(size) + " in the " + what + ", expected " + N(at + n));
    }
};

// Reads header.sectionCount sections from the stream's current position, each into one allocation
// laid out as a KrtSection node followed by its data, and pushes each onto the front of
// t->sections. On failure the nodes already linked stay on t, so the caller frees them with the
// texture. A size of 0 skips the length checks and leaves truncation to the failed read.
int ReadSections(ByteStream* s, KrtTexture* t, uint32_t size, Trouble& why) {
    for (int i = 0; i < t->header.sectionCount; ++i) {
        uint8_t header[KrtSectionHeaderSize];
        uint32_t at = s->Tell(s);
        // Testing at > size first keeps the unsigned subtraction from wrapping; with size 100 and
        // at 80 only 20 bytes remain, fewer than the 32-byte header.
        if (size && (at > size || size - at < sizeof(header)))
            return why.Short(("header of section " + N(i)).c_str(), at, sizeof(header), size);
        s->Read(s, header, sizeof(header));
        if (s->Failed(s))
            return why.Fail(KrtBadFile, LOAD_TRUNCATED, at,
                            "file ends in the header of section " + N(i) + " at byte " + N(at));
        uint32_t length = LengthOf(header);
        // After the check above, size - at - 32 cannot wrap; a length beyond it is refused before
        // any memory is reserved for it.
        if (size && length > size - at - sizeof(header))
            return why.Fail(KrtBadFile, LOAD_TRUNCATED, at + 28,
                            "section " + N(i) + " at byte " + N(at) + " claims " + N(length) +
                                " bytes, but the file ends at byte " + N(size));
        uint8_t* block = nullptr;
        // The node's bytes come first, so the data lands right after it, as KrtAddSection lays it
        // out and FreeSections frees it.
        int rc = ReadGrowing(s, &block, sizeof(KrtSection), length);
        if (rc == KrtBadFile)
            return why.Fail(rc, LOAD_TRUNCATED, at,
                            "file ends in the data of section " + N(i) + " at byte " + N(at));
        if (rc != KrtOk)
            return why.Fail(rc, LOAD_NO_MEMORY, at,
                            "not enough memory for section " + N(i) + " (" + N(length) + " bytes)");
        // The node fields occupy the uninitialized front of the block and are all set here.
        auto* node = reinterpret_cast<KrtSection*>(block);
        memcpy(node->header, header, sizeof(header));
        node->data = block + sizeof(KrtSection);
        // Prepending reverses the file order in the list.
        node->next = t->sections;
        t->sections = node;
    }
    return KrtOk;
}

} // namespace

// Sides are shifted before the 64-bit multiply; a side that shifts to 0 gives a 0-byte level, and
// 65535 x 65535 at level 0 fits without wrapping.
uint64_t KrtLevelSize(uint32_t width, uint32_t height, int level) {
    return static_cast<uint64_t>(width >> level) * (height >> level);
}

// Halves rounding down but keeps sizes 0 and 1: 32 gives 16, 3 gives 1, 1 gives 1.
uint64_t KrtExtraSize(uint32_t width, uint32_t height, int level) {
    uint64_t size = KrtLevelSize(width, height, level);
    return size < 2 ? size : size >> 1;
}

KrtTexture* KrtCreate(int width, int height, bool extraBlocks, int levelCount, size_t* blockSize,
                      size_t* levelBytes, size_t* extraBytes) {
    // Sides must fit the 16-bit header fields; zero passes here.
    if (width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF) return nullptr;
    if (levelCount < 1 || levelCount > KrtMaxLevels) return nullptr;
    Layout layout;
    if (!ComputeLayout(width, height, extraBlocks, levelCount, &layout)) return nullptr;
    // calloc zeroes the record, so the reserved words, section count, palette and section list
    // start empty, and every pixel starts at index 0.
    auto* t = static_cast<KrtTexture*>(calloc(1, layout.total));
    if (!t) return nullptr;
    t->header.version = KrtVersion;
    t->header.width = static_cast<uint16_t>(width);
    t->header.height = static_cast<uint16_t>(height);
    t->header.levelCount = static_cast<uint16_t>(levelCount);
    // A new texture holds a valid section count of 0, so the sections flag is set.
    t->header.flags = KrtFlagSections | (extraBlocks ? KrtFlagExtraBlocks : 0);
    t->blockSize = layout.total;
    FillLevels(t, layout);
    if (blockSize) *blockSize = layout.total;
    if (levelBytes) *levelBytes = static_cast<size_t>(layout.levelBytes);
    if (extraBytes) *extraBytes = static_cast<size_t>(layout.extraBytes);
    return t;
}

// Reads the header, the 1032-byte palette block, the pixel data and optionally the sections, in
// that order; every early return leaves *out null and frees what it allocated, while a palette
// already entered in the pool stays there.
int KrtLoad(ByteStream* s, KrtPalettePool* pool, KrtTexture** out, bool readSections,
            LoadError* err) {
    *out = nullptr;
    Trouble why{err};
    // Lengths are checked against the stream before anything is read or
    // allocated for them; 0 means the length is unknown (not a plain file).
    uint32_t size = ByteStreamSize(s);
    // Byte positions in messages are absolute stream offsets, measured from where the header
    // starts.
    uint32_t start = s->Tell(s);
    KrtHeader h;
    bool shortHeader = size && size - start < sizeof(h);
    if (!shortHeader) s->Read(s, &h, sizeof(h));
    if (shortHeader || s->Failed(s)) {
        // A size of 0 may also be a pipe, which is only known empty when the read fails.
        if (size == start)
            return why.Fail(KrtBadFile, LOAD_NOT_THIS_KIND, start, "the file is empty");
        return why.Short("header", start, sizeof(h), size);
    }
    // The header's first word must be zero; anything else is taken as another kind of file.
    if (h.reserved != 0) {
        char hex[16];
        snprintf(hex, sizeof(hex), "0x%08X", h.reserved);
        return why.Fail(KrtBadFile, LOAD_NOT_THIS_KIND, start,
                        std::string("not a KRT file (first word ") + hex + ", expected 0)");
    }
    // Version, width and level count lie at header bytes 4, 8 and 12, which is where these
    // messages point.
    if (h.version != KrtVersion)
        return why.Fail(KrtBadVersion, LOAD_NOT_THIS_KIND, start + 4,
                        "KRT version " + std::to_string(h.version) + " at byte " + N(start + 4) +
                            ", expected -2");
    // Zero levels would leave no level 0, and more than KrtMaxLevels would overrun the level limit
    // the rest of the library assumes.
    if (h.levelCount == 0 || h.levelCount > KrtMaxLevels)
        return why.Fail(KrtBadFile, LOAD_BAD_VALUE, start + 12,
                        "level count " + N(h.levelCount) + " at byte " + N(start + 12) +
                            " is not between 1 and 15");
    // Separately allocated buffers exist only in memory; a file claiming them
    // must never make KrtFree release memory it did not allocate.
    h.flags &= ~KrtFlagMemoryOnly;

    uint8_t block[KrtPaletteBlockSize];
    uint32_t paletteAt = start + sizeof(h);
    if (size && size - paletteAt < sizeof(block))
        return why.Short("palette block", paletteAt, sizeof(block), size);
    s->Read(s, block, sizeof(block));
    if (s->Failed(s)) return why.Short("palette block", paletteAt, sizeof(block), size);
    uint32_t key[2];
    memcpy(key, block, sizeof(key));
    uint8_t* entries = block + 8;
    for (int i = 0; i < 256; ++i)
        entries[i * 4] = 0; // reserved byte: ignored, so not compared
    // Returns the pool's matching palette or enters a copy; the texture only points at it and the
    // pool frees it.
    KrtPalette* palette = KrtPalettePoolFind(pool, key[0], key[1], entries);
    if (!palette)
        return why.Fail(KrtNoPalette, LOAD_NO_MEMORY, paletteAt,
                        "the palette could not be entered in the pool");

    Layout layout;
    std::string shape =
        N(h.width) + " x " + N(h.height) + " texture of " + N(h.levelCount) + " levels";
    // Extra sizes count only when the file's extra-blocks flag is set, so the file's flags decide
    // how much data follows.
    if (!ComputeLayout(h.width, h.height, (h.flags & KrtFlagExtraBlocks) != 0, h.levelCount,
                       &layout))
        return why.Fail(KrtNoMemory, LOAD_TOO_LARGE, start + 8, "a " + shape + " is too large");
    uint32_t dataAt = paletteAt + sizeof(block);
    uint64_t dataBytes = layout.levelBytes + layout.extraBytes;
    // All level and extra bytes must lie between the palette block and the end of the stream; this
    // check comes before the allocation.
    if (size && dataBytes > size - dataAt) return why.Short("level data", dataAt, dataBytes, size);
    uint8_t* raw = nullptr;
    // Reserving layout.prefix bytes ahead of the data lets the record and level table share the
    // block with the pixels read here.
    int rc = ReadGrowing(s, &raw, layout.prefix, dataBytes);
    if (rc == KrtBadFile)
        return why.Fail(rc, LOAD_TRUNCATED, dataAt,
                        "file ends in the level data, before byte " + N(dataAt + dataBytes));
    if (rc != KrtOk)
        return why.Fail(rc, LOAD_NO_MEMORY, dataAt, "not enough memory for a " + shape);
    auto* t = reinterpret_cast<KrtTexture*>(raw);
    // ReadGrowing leaves the prefix uninitialized; zeroing it clears the section list and every
    // level field before they are filled.
    memset(t, 0, layout.prefix);
    t->header = h;
    t->blockSize = layout.total;
    t->palette = palette;
    // The header is copied in first because FillLevels reads its sizes and flags.
    FillLevels(t, layout);

    // A file without the sections flag gets a zero count and the flag, so the header in memory
    // always states a valid count.
    if (!(t->header.flags & KrtFlagSections)) {
        t->header.sectionCount = 0;
        t->header.flags |= KrtFlagSections;
    } else if (readSections) {
        rc = ReadSections(s, t, size, why);
        if (rc != KrtOk) {
            KrtFree(t);
            return rc;
        }
    }
    // A failed stream never yields a texture, whichever path was taken above.
    if (s->Failed(s)) {
        KrtFree(t);
        return why.Fail(KrtBadFile, LOAD_TRUNCATED, s->Tell(s), "read error");
    }
    *out = t;
    return KrtOk;
}

// Answers 1 before writing anything when there is no palette block, a level lacks its data or,
// with extras, its extra buffer, or the section count exceeds 16 bits; once writing starts every
// Write goes ahead and only the stream's failure state at the end decides the answer.
int KrtSave(KrtTexture* tex, const void* paletteBlock, ByteStream* s) {
    if (!paletteBlock && tex->palette) paletteBlock = tex->palette->key;
    if (!paletteBlock) return 1;
    bool extra = (tex->header.flags & KrtFlagExtraBlocks) != 0;
    for (int i = 0; i < tex->header.levelCount; ++i)
        if (!tex->levels[i].data || (extra && !tex->levels[i].extra)) return 1;
    uint32_t count = 0;
    for (KrtSection* sec = tex->sections; sec; sec = sec->next)
        ++count;
    if (count > 0xFFFF) return 1; // the count would wrap and the file would lie

    // The texture's own header is updated too, so after a save it carries the written section
    // count and a zero reserved word.
    tex->header.sectionCount = static_cast<uint16_t>(count);
    tex->header.reserved = 0;
    KrtHeader h = tex->header;
    // The mask drops the ownership bits 0x4 and 0x10, which describe this process's memory, not
    // the file.
    h.flags &= KrtFlagWriteMask;
    s->Write(s, &h, sizeof(h));

    uint8_t block[KrtPaletteBlockSize];
    // The block is copied so each entry's reserved byte can be written as zero without touching
    // the caller's palette.
    memcpy(block, paletteBlock, sizeof(block));
    for (int i = 0; i < 256; ++i)
        block[8 + i * 4] = 0;
    s->Write(s, block, sizeof(block));

    // The order matches what KrtLoad reads and FillLevels expects: every level, then every extra
    // block, then the sections in list order.
    for (int i = 0; i < h.levelCount; ++i)
        s->Write(s, tex->levels[i].data, static_cast<uint32_t>(KrtLevelSize(h.width, h.height, i)));
    if (extra)
        for (int i = 0; i < h.levelCount; ++i)
            s->Write(s, tex->levels[i].extra,
                     static_cast<uint32_t>(KrtExtraSize(h.width, h.height, i)));
    for (KrtSection* sec = tex->sections; sec; sec = sec->next) {
        s->Write(s, sec->header, KrtSectionHeaderSize);
        s->Write(s, sec->data, LengthOf(sec->header));
    }
    return s->Failed(s) ? 1 : 0;
}

void KrtFree(KrtTexture* tex) {
    if (!tex) return;
    // Separately owned buffers are freed first, since their pointers live in the level table
    // inside the block; the palette is left to its pool.
    for (int i = 0; i < tex->header.levelCount; ++i) {
        if (tex->header.flags & KrtFlagOwnsLevels) free(tex->levels[i].data);
        if (tex->header.flags & KrtFlagOwnsExtras) free(tex->levels[i].extra);
    }
    FreeSections(tex->sections);
    free(tex);
}

// One calloc holds node and data, so the unused name bytes are zero and the name is terminated;
// the length goes at offset 28, where LengthOf reads it.
KrtSection* KrtAddSection(KrtTexture* tex, const char* name, const void* data, uint32_t length) {
    size_t nameLen = strlen(name);
    if (nameLen > KrtSectionNameMax) return nullptr;
    if (length > SIZE_MAX - sizeof(KrtSection)) return nullptr;
    auto* node = static_cast<KrtSection*>(calloc(1, sizeof(KrtSection) + length));
    if (!node) return nullptr;
    memcpy(node->header, name, nameLen);
    memcpy(node->header + 28, &length, 4);
    node->data = reinterpret_cast<uint8_t*>(node) + sizeof(KrtSection);
    if (length) memcpy(node->data, data, length);
    // Walks to the end of the list so the new section is saved after those already present.
    KrtSection** tail = &tex->sections;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    return node;
}

std::string KrtSectionName(const KrtSection* section) {
    const char* text = reinterpret_cast<const char*>(section->header);
    // A loaded header may lack the terminator, so the scan stops after 28 bytes, all of them
    // before the length field.
    return std::string(text, strnlen(text, KrtSectionNameMax + 1));
}

uint32_t KrtSectionLength(const KrtSection* section) {
    return LengthOf(section->header);
}

const char* KrtErrorText(int code) {
    switch (code) {
    case KrtOk:
        return "loaded";
    case KrtBadFile:
        return "not a KRT file, or the file is damaged or cut short";
    case KrtNoMemory:
        return "not enough memory for the texture";
    case KrtNoPalette:
        return "the palette could not be entered in the pool";
    case KrtBadVersion:
        return "unsupported KRT version (expected -2)";
    default:
        return "unknown error";
    }
}

// calloc leaves every bucket null and the count 0, the empty state that KrtPalettePoolFind and
// KrtPalettePoolFree expect.
KrtPalettePool* KrtPalettePoolCreate() {
    return static_cast<KrtPalettePool*>(calloc(1, sizeof(KrtPalettePool)));
}

KrtPalette* KrtPalettePoolFind(KrtPalettePool* pool, uint32_t key0, uint32_t key1,
                               const uint8_t* entries) {
    if (!pool) return nullptr;
    // Buckets by the first key word, so key0 65 goes to bucket 5; head is a reference so that the
    // bucket slot itself is updated below.
    KrtPalette*& head = pool->buckets[key0 % KrtPaletteBuckets];
    if (KrtPalette* p = head) {
        // The walk stops on returning to head; a match needs both key words and all 1024 entry
        // bytes, reserved bytes included, which is why KrtLoad clears them first.
        do {
            if (p->key[0] == key0 && p->key[1] == key1 &&
                memcmp(p->entries, entries, sizeof(p->entries)) == 0)
                return p;
            p = p->next;
        } while (p != head);
    }
    auto* e = static_cast<KrtPalette*>(calloc(1, sizeof(KrtPalette)));
    if (!e) return nullptr;
    e->key[0] = key0;
    e->key[1] = key1;
    memcpy(e->entries, entries, sizeof(e->entries));
    // The new entry is spliced in just before head, keeping the circle closed, and then made head,
    // so it is compared first next time.
    if (head) {
        e->next = head;
        e->prev = head->prev;
        head->prev->next = e;
        head->prev = e;
    } else {
        // A lone entry links to itself in both directions.
        e->next = e->prev = e;
    }
    head = e;
    ++pool->count;
    return e;
}

void KrtPalettePoolFree(KrtPalettePool* pool) {
    if (!pool) return;
    // Each bucket's circle is opened at its last node and then freed as a plain list.
    for (KrtPalette* head : pool->buckets) {
        if (!head) continue;
        head->prev->next = nullptr; // open the circle so the walk ends
        for (KrtPalette* p = head; p;) {
            KrtPalette* next = p->next;
            free(p);
            p = next;
        }
    }
    free(pool);
}
