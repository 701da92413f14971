/*
 * Tests the KRT texture library: sizes and layout from KrtCreate, save and load round trips,
 * header and truncation checks with their error codes and messages, flag handling, sections and
 * the shared palette pool. RawKrt writes files byte by byte so that malformed headers can be fed
 * to KrtLoad, and SaveBytes and HeaderOf read back what KrtSave wrote. Every load goes through an
 * in-memory ByteStream and a KrtPalettePool. Fixture owns that pool and every texture loaded
 * through it, freeing the textures before the pool whose palettes they point at. The offsets used
 * throughout are a 36-byte header, then a 1032-byte palette block from byte 36 (two 4-byte keys,
 * then 256 four-byte entries), then level data from byte 1068, then extra blocks, then sections
 * with 32-byte headers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytestream.h"
#include "krt.h"
#include "le_bytes.h"
#include "load_error.h"
#include "sample_krt.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every field not set here is zeroed, so the reserved byte and words are 0 and the version is the
// current one.
KrtHeader Header(uint16_t w, uint16_t h, uint16_t levels, uint32_t flags, uint16_t sections = 0) {
    KrtHeader hd = {};
    hd.version = KrtVersion;
    hd.width = w;
    hd.height = h;
    hd.levelCount = levels;
    hd.sectionCount = sections;
    hd.flags = flags;
    return hd;
}

// One section as RawKrt writes it: a 28-byte zero-padded name, a 4-byte length, then the data
// bytes.
struct RawSection {
    std::string name;
    std::string data;
    uint32_t claimedLength; // 0: the data's own length
};

// A KRT file written byte by byte, so headers the library would never
// write can be tried too. Palette entry k is (0, k, 255 - k, 7k).
Bytes RawKrt(const KrtHeader& h, const std::vector<RawSection>& sections = {}, uint32_t key0 = 1,
             uint32_t key1 = 2) {
    testkit::Bytes b;
    // The header exactly as given, then the two palette keys, then the 256 entries.
    b.raw(&h, sizeof(h)).u32(key0).u32(key1);
    for (int k = 0; k < 256; ++k)
        b.u8(0).u8(uint8_t(k)).u8(uint8_t(255 - k)).u8(uint8_t(k * 7));
    // Clamped to KrtMaxLevels, so a header that claims too many levels, such as 16, still gets a
    // finite body. Byte k of level i is k + 16i, cut to 8 bits.
    int levels = std::min<int>(h.levelCount, KrtMaxLevels);
    for (int i = 0; i < levels; ++i)
        for (uint64_t k = 0; k < KrtLevelSize(h.width, h.height, i); ++k)
            b.u8(uint8_t(k + i * 16));
    // Extra blocks follow all the levels only when the header's extra-blocks flag is set. Each
    // byte of block i is 0xA0 + i.
    if (h.flags & KrtFlagExtraBlocks)
        for (int i = 0; i < levels; ++i)
            for (uint64_t k = 0; k < KrtExtraSize(h.width, h.height, i); ++k)
                b.u8(uint8_t(0xA0 + i));
    for (const RawSection& s : sections) {
        uint8_t name[28] = {};
        // Names longer than 28 bytes are cut. A name of exactly 28 bytes is written with no
        // terminator.
        memcpy(name, s.name.data(), std::min(s.name.size(), sizeof(name)));
        // A nonzero claimedLength replaces the real length, letting a section claim more bytes
        // than actually follow it.
        uint32_t len = s.claimedLength ? s.claimedLength : uint32_t(s.data.size());
        b.raw(name, sizeof(name)).u32(len).chars(s.data);
    }
    return b.b;
}

// Loads from a memory copy of the bytes.
int LoadBytes(const Bytes& b, KrtPalettePool* pool, KrtTexture** tex, bool sections = true) {
    // The stream is freed right after KrtLoad, and the tests use the returned texture afterwards.
    ByteStream* s = NewMemByteStreamFrom(b.data(), uint32_t(b.size()));
    int rc = KrtLoad(s, pool, tex, sections);
    FreeMemByteStream(s);
    return rc;
}

Bytes SaveBytes(KrtTexture* tex) {
    ByteStream* s = NewMemByteStream();
    // A save must return 0 here. The bytes are copied out before the stream is freed.
    EXPECT_EQ(KrtSave(tex, nullptr, s), 0);
    uint32_t size = 0;
    const uint8_t* d = MemByteStreamData(s, &size);
    Bytes out(d, d + size);
    FreeMemByteStream(s);
    return out;
}

KrtHeader HeaderOf(const Bytes& file) {
    KrtHeader h;
    // Reads the first sizeof(KrtHeader) bytes, so the file must be at least that long.
    memcpy(&h, file.data(), sizeof(h));
    return h;
}

// Owns a pool and the textures loaded through it for one test.
struct Fixture {
    // One pool serves every Load of the fixture, so identical palettes from several loads share
    // one entry.
    KrtPalettePool* pool = KrtPalettePoolCreate();
    std::vector<KrtTexture*> textures;
    ~Fixture() {
        // Textures are freed before the pool because their palette pointers come from it.
        for (KrtTexture* t : textures)
            KrtFree(t);
        KrtPalettePoolFree(pool);
    }
    int Load(const Bytes& b, KrtTexture** out = nullptr, bool sections = true) {
        KrtTexture* t = nullptr;
        int rc = LoadBytes(b, pool, &t, sections);
        // Only a non-null result is kept, so a failed load leaves nothing to free.
        if (t) textures.push_back(t);
        if (out) *out = t;
        return rc;
    }
};

} // namespace

// For each case, the test checks KrtLevelSize and KrtExtraSize against the table, the dimensions
// w>>i by h>>i with pitch equal to width, and the block size. For 6x3 with 2 levels, the levels
// take 18 + 3 = 21 bytes and the extras 9 + 1 = 10, so the block is sizeof(KrtTexture) + 2 *
// sizeof(KrtLevel) + 31. The 8x2 case shows that levels past a zero dimension have size 0.
TEST(KrtSizes, LevelAndExtraSizesFollowIntegerShifts) {
    struct Case {
        int w, h, levels;
        std::vector<uint64_t> sizes, extras;
    } cases[] = {
        {256,
         256,
         9,
         {65536, 16384, 4096, 1024, 256, 64, 16, 4, 1},
         {32768, 8192, 2048, 512, 128, 32, 8, 2, 1}},
        {6, 3, 2, {18, 3}, {9, 1}},
        {1, 1, 1, {1}, {1}},
        {8, 2, 4, {16, 4, 0, 0}, {8, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        size_t block = 0, levelBytes = 0, extraBytes = 0;
        KrtTexture* t = KrtCreate(c.w, c.h, true, c.levels, &block, &levelBytes, &extraBytes);
        ASSERT_NE(t, nullptr);
        uint64_t sumL = 0, sumE = 0;
        // One allocation holds the KrtTexture, then its KrtLevel array, then all level data, then
        // all extra data.
        uint8_t* expectData = reinterpret_cast<uint8_t*>(t->levels + c.levels);
        uint8_t* expectExtra = expectData + levelBytes;
        for (int i = 0; i < c.levels; ++i) {
            EXPECT_EQ(KrtLevelSize(c.w, c.h, i), c.sizes[i]);
            EXPECT_EQ(KrtExtraSize(c.w, c.h, i), c.extras[i]);
            EXPECT_EQ(t->levels[i].width, uint32_t(c.w >> i));
            EXPECT_EQ(t->levels[i].height, uint32_t(c.h >> i));
            EXPECT_EQ(t->levels[i].pitch, t->levels[i].width);
            // Levels back to back, then the extra blocks back to back.
            EXPECT_EQ(t->levels[i].data, expectData);
            EXPECT_EQ(t->levels[i].extra, expectExtra);
            expectData += c.sizes[i];
            expectExtra += c.extras[i];
            sumL += c.sizes[i];
            sumE += c.extras[i];
        }
        EXPECT_EQ(levelBytes, sumL);
        EXPECT_EQ(extraBytes, sumE);
        EXPECT_EQ(block, sizeof(KrtTexture) + c.levels * sizeof(KrtLevel) + sumL + sumE);
        EXPECT_EQ(t->blockSize, block);
        KrtFree(t);
    }
}

TEST(KrtCreate, SetsTheHeaderOfANewTexture) {
    // A new texture has version -2, the given size and level count, and flags 0x8. Extra blocks
    // add 0x2, giving the 0xA checked below. Reserved fields and the extra, section and palette
    // pointers all start empty.
    KrtTexture* t = KrtCreate(16, 8, false, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->header.reserved, 0u);
    EXPECT_EQ(t->header.version, -2);
    EXPECT_EQ(t->header.width, 16);
    EXPECT_EQ(t->header.height, 8);
    EXPECT_EQ(t->header.levelCount, 2);
    EXPECT_EQ(t->header.sectionCount, 0);
    EXPECT_EQ(t->header.flags, 0x8u);
    for (uint32_t w : t->header.reservedWords)
        EXPECT_EQ(w, 0u);
    EXPECT_EQ(t->levels[0].extra, nullptr);
    EXPECT_EQ(t->sections, nullptr);
    EXPECT_EQ(t->palette, nullptr);
    KrtFree(t);

    t = KrtCreate(4, 4, true, 1);
    EXPECT_EQ(t->header.flags, 0xAu);
    KrtFree(t);
}

TEST(KrtCreate, RefusesWhatAHeaderCannotHold) {
    // Each call asks for something the header's fields cannot store: the level count must be 1 to
    // 15, and the width and height must fit 0 to 65535.
    EXPECT_EQ(KrtCreate(4, 4, false, 0), nullptr);
    EXPECT_EQ(KrtCreate(4, 4, false, 16), nullptr);
    EXPECT_EQ(KrtCreate(65536, 4, false, 1), nullptr);
    EXPECT_EQ(KrtCreate(4, -1, false, 1), nullptr);
}

TEST(KrtSaveLoad, RoundTripKeepsEverything) {
    Fixture f;
    // Every stored part gets distinct values. The texture is then saved and reloaded through the
    // same pool, and each part is compared.
    KrtTexture* t = KrtCreate(8, 4, true, 3);
    ASSERT_NE(t, nullptr);
    uint8_t entries[1024];
    for (int i = 0; i < 1024; ++i)
        entries[i] = (i % 4) ? uint8_t(i * 3) : 0;
    t->palette = KrtPalettePoolFind(f.pool, 0xCAFE, 0xBEEF, entries);
    // Set so that the header comparison below shows that bit 0x1 and the reserved words survive a
    // round trip.
    t->header.flags |= 0x1;
    t->header.reservedWords[2] = 0x11223344;
    for (int i = 0; i < 3; ++i) {
        for (uint64_t k = 0; k < KrtLevelSize(8, 4, i); ++k)
            t->levels[i].data[k] = uint8_t(k * 5 + i);
        for (uint64_t k = 0; k < KrtExtraSize(8, 4, i); ++k)
            t->levels[i].extra[k] = uint8_t(0x40 + k);
    }
    ASSERT_NE(KrtAddSection(t, "alpha", "12345", 5), nullptr);
    ASSERT_NE(KrtAddSection(t, "beta", "", 0), nullptr);
    ASSERT_NE(KrtAddSection(t, "gamma", "xyz", 3), nullptr);

    Bytes file = SaveBytes(t);
    // 36 for the header + 1032 for the palette block + 32+8+2 for the levels + 16+4+1 for the
    // extras + three 32-byte section headers + 5+0+3 data bytes = 1235.
    EXPECT_EQ(file.size(), 36 + 1032 + (32 + 8 + 2) + (16 + 4 + 1) + 3 * 32 + 5 + 0 + 3);
    KrtHeader h = HeaderOf(file);
    EXPECT_EQ(h.sectionCount, 3);
    // 0xB is 0x1 set above, plus 0x2 for the extra blocks, plus 0x8 from KrtCreate.
    EXPECT_EQ(h.flags, 0xBu);

    KrtTexture* back = nullptr;
    ASSERT_EQ(f.Load(file, &back), KrtOk);
    EXPECT_EQ(memcmp(&back->header, &t->header, sizeof(KrtHeader)), 0);
    EXPECT_EQ(back->palette, t->palette); // same key and colours: one pool entry
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(memcmp(back->levels[i].data, t->levels[i].data, KrtLevelSize(8, 4, i)), 0);
        EXPECT_EQ(memcmp(back->levels[i].extra, t->levels[i].extra, KrtExtraSize(8, 4, i)), 0);
    }
    // The loaded list holds the sections in reverse file order.
    std::vector<std::string> names;
    for (KrtSection* s = back->sections; s; s = s->next)
        names.push_back(KrtSectionName(s));
    EXPECT_EQ(names, (std::vector<std::string>{"gamma", "beta", "alpha"}));
    EXPECT_EQ(KrtSectionLength(back->sections), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back->sections->data), 3), "xyz");
    // t was made outside the fixture, so it is freed here. back belongs to f.
    KrtFree(t);
}

TEST(KrtLoad, HeaderChecks) {
    struct Case {
        const char* what;
        KrtHeader header;
        int expected;
    } cases[] = {
        {"level count 15", Header(2, 2, 15, 0x8), KrtOk},
        {"level count 16", Header(2, 2, 16, 0x8), KrtBadFile},
        {"level count 0", Header(2, 2, 0, 0x8), KrtBadFile},
        {"reserved word set",
         [] {
             auto h = Header(2, 2, 1, 0x8);
             h.reserved = 1;
             return h;
         }(),
         KrtBadFile},
        {"version -1",
         [] {
             auto h = Header(2, 2, 1, 0x8);
             h.version = -1;
             return h;
         }(),
         KrtBadVersion},
        {"zero-sized texture", Header(0, 0, 3, 0xA), KrtOk},
    };
    // RawKrt writes a complete body for each case, so only the header decides the outcome. A
    // texture must come back exactly when the expected code is KrtOk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        KrtTexture* t = nullptr;
        EXPECT_EQ(f.Load(RawKrt(c.header), &t), c.expected);
        EXPECT_EQ(t != nullptr, c.expected == KrtOk);
    }
}

TEST(KrtLoad, VersionIsCheckedBeforeThePaletteIsRead) {
    // Only the header is there: a version 0 file must not be taken for a cut-short one.
    KrtHeader h = Header(4, 4, 1, 0x8);
    h.version = 0;
    Bytes b = testkit::Bytes().raw(&h, sizeof(h)).b;
    Fixture f;
    EXPECT_EQ(f.Load(b), KrtBadVersion);
    // No palette entry was added, so loading stopped before the keys and entries were read.
    EXPECT_EQ(f.pool->count, 0);
}

TEST(KrtLoad, EveryTruncationFailsWith66) {
    // Every prefix of a valid file must fail with KrtBadFile and return no texture. The prefixes
    // run from empty to one byte short, so they cut inside the header, the palette, each level,
    // the extra blocks, a section header and section data.
    Bytes full = RawKrt(Header(8, 4, 3, 0xA, 2), {{"one", "abcdef", 0}, {"two", "gh", 0}});
    Fixture f;
    // The uncut file must load, so each failure below comes from the cut alone.
    ASSERT_EQ(f.Load(full), KrtOk);
    for (size_t cut = 0; cut < full.size(); ++cut) {
        Bytes part(full.begin(), full.begin() + cut);
        KrtTexture* t = nullptr;
        ASSERT_EQ(f.Load(part, &t), KrtBadFile) << "cut at " << cut;
        EXPECT_EQ(t, nullptr);
    }
}

TEST(KrtLoad, TruncatedFileOnDiskFailsWith66) {
    // A 16x16 file with 2 levels and no extras or sections. Dropping its last 10 bytes cuts into
    // the 64 bytes of level 1.
    Bytes full = RawKrt(Header(16, 16, 2, 0x8));
    const char* path = "krt_truncated.krt";
    ASSERT_TRUE(testkit::WriteBytes(path, Bytes(full.begin(), full.end() - 10)));
    Fixture f;
    ByteStream* s = OpenFileByteStream(path, "rb");
    ASSERT_NE(s, nullptr);
    KrtTexture* t = nullptr;
    EXPECT_EQ(KrtLoad(s, f.pool, &t, true), KrtBadFile);
    EXPECT_EQ(t, nullptr);
    CloseFileByteStream(s);
    // The file is removed only after its stream is closed.
    remove(path);
}

TEST(KrtLoad, HugeClaimsInATinyFileFailWithoutCostingTheClaim) {
    // 65535 x 65535 with 15 levels and extra blocks claims about 8.6 GB.
    KrtHeader h = Header(0xFFFF, 0xFFFF, 1, 0xA);
    Bytes b = testkit::Bytes().raw(&h, sizeof(h)).b;
    // Only the palette block and 100 zero bytes follow the header, far short of what 15 levels of
    // 65535x65535 with extras need. The load must therefore end as a bad file.
    b.resize(b.size() + 1032 + 100, 0);
    KrtHeader* hp = reinterpret_cast<KrtHeader*>(b.data());
    hp->levelCount = 15;
    Fixture f;
    EXPECT_EQ(f.Load(b), KrtBadFile);

    // A section claiming 4 GB of data with a few bytes behind it.
    Bytes s = RawKrt(Header(2, 2, 1, 0x8, 1), {{"big", "tiny", 0xFFFFFFFF}});
    EXPECT_EQ(f.Load(s), KrtBadFile);
}

// Besides the return code, each case checks the LoadError code, the offset and the text. The
// offset marks where the failing part starts. The text gives where the file ended and where that
// part should have ended.
TEST(KrtLoad, FailuresSayWhatAndWhere) {
    // Copies the header, applies the change and writes a full file, so only the changed field
    // differs from a good file.
    auto with = [](KrtHeader h, auto change) {
        change(h);
        return RawKrt(h);
    };
    Bytes good = RawKrt(Header(2, 2, 1, 0x8));
    // 65535 x 65535 with 15 levels and extra blocks claims about 8.6 GB.
    Bytes huge = good;
    // 36 + 1032 + 100 = 1168 bytes, the end reported in the huge-claim text.
    huge.resize(36 + 1032 + 100);
    KrtHeader big = Header(0xFFFF, 0xFFFF, 15, 0xA);
    memcpy(huge.data(), &big, sizeof(big));
    const struct {
        const char* what;
        Bytes bytes;
        int rc;
        LoadErrorCode code;
        int64_t offset;
        std::string text;
    } cases[] = {
        {"empty", {}, KrtBadFile, LOAD_NOT_THIS_KIND, 0, "the file is empty"},
        {"cut header", Bytes(good.begin(), good.begin() + 10), KrtBadFile, LOAD_TRUNCATED, 0,
         "file ends at byte 10 in the header, expected 36"},
        {"reserved word", with(Header(2, 2, 1, 0x8), [](KrtHeader& h) { h.reserved = 0x4D4D; }),
         KrtBadFile, LOAD_NOT_THIS_KIND, 0, "not a KRT file (first word 0x00004D4D, expected 0)"},
        {"version", with(Header(2, 2, 1, 0x8), [](KrtHeader& h) { h.version = -1; }), KrtBadVersion,
         LOAD_NOT_THIS_KIND, 4, "KRT version -1 at byte 4, expected -2"},
        {"level count", RawKrt(Header(2, 2, 16, 0x8)), KrtBadFile, LOAD_BAD_VALUE, 12,
         "level count 16 at byte 12 is not between 1 and 15"},
        {"cut palette", Bytes(good.begin(), good.begin() + 136), KrtBadFile, LOAD_TRUNCATED, 36,
         "file ends at byte 136 in the palette block, expected 1068"},
        {"cut level", Bytes(good.begin(), good.begin() + 1070), KrtBadFile, LOAD_TRUNCATED, 1068,
         "file ends at byte 1070 in the level data, expected 1072"},
        {"huge claim", huge, KrtBadFile, LOAD_TRUNCATED, 1068,
         "file ends at byte 1168 in the level data, expected 8589542463"},
        {"section claim", RawKrt(Header(2, 2, 1, 0x8, 1), {{"big", "tiny", 0xFFFFFFFF}}),
         KrtBadFile, LOAD_TRUNCATED, 1100,
         "section 0 at byte 1072 claims 4294967295 bytes, but the file ends at byte 1108"},
        {"cut section header", RawKrt(Header(2, 2, 1, 0x8, 2), {{"one", "ab", 0}}), KrtBadFile,
         LOAD_TRUNCATED, 1106, "file ends at byte 1106 in the header of section 1, expected 1138"},
    };
    // Offsets for a 2x2 file with one level: the palette runs from 36 to 1068 and level 0 from
    // 1068 to 1072. Section 0's header therefore starts at 1072, its length field at 1100 and its
    // data at 1104, so with "tiny" the file ends at 1108. After one section of 2 bytes, section
    // 1's header starts at 1106 and needs 32 bytes, up to 1138.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pool for each case, so no palette from an earlier case can be matched.
        KrtPalettePool* pool = KrtPalettePoolCreate();
        ByteStream* s = NewMemByteStreamFrom(c.bytes.data(), uint32_t(c.bytes.size()));
        KrtTexture* t = nullptr;
        LoadError err;
        EXPECT_EQ(KrtLoad(s, pool, &t, true, &err), c.rc);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(err.code, c.code);
        EXPECT_EQ(err.offset, c.offset);
        EXPECT_EQ(err.text, c.text);
        FreeMemByteStream(s);
        KrtPalettePoolFree(pool);
    }
}

TEST(KrtLoad, WithoutFlag8TheSectionCountIsZeroAndTheFlagIsSet) {
    // With flag 0x8 clear, the header's section count and any bytes after the level data are
    // ignored. The loaded header gets a count of 0 and flag 0x8. Saving then writes only the
    // header, the palette block and the 16 bytes of the 4x4 level.
    Bytes b = RawKrt(Header(4, 4, 1, 0x0, 5), {{"ignored", "data", 0}});
    Fixture f;
    KrtTexture* t = nullptr;
    ASSERT_EQ(f.Load(b, &t), KrtOk);
    EXPECT_EQ(t->header.sectionCount, 0);
    EXPECT_EQ(t->header.flags, 0x8u);
    EXPECT_EQ(t->sections, nullptr);
    Bytes out = SaveBytes(t);
    EXPECT_EQ(HeaderOf(out).flags, 0x8u);
    EXPECT_EQ(HeaderOf(out).sectionCount, 0);
    EXPECT_EQ(out.size(), 36u + 1032 + 16);
}

TEST(KrtLoad, SectionsNotWantedAreNotRead) {
    Bytes b = RawKrt(Header(4, 4, 1, 0x8, 1), {{"s", "data", 0}});
    Fixture f;
    KrtTexture* t = nullptr;
    ASSERT_EQ(f.Load(b, &t, false), KrtOk);
    EXPECT_EQ(t->sections, nullptr);
    // A damaged section is not noticed when sections are not read.
    Bytes cut(b.begin(), b.end() - 2);
    EXPECT_EQ(f.Load(cut, nullptr, false), KrtOk);
    // Cutting 2 bytes removes half of the section's 4 data bytes, which only a load that reads
    // sections notices.
    EXPECT_EQ(f.Load(cut, nullptr, true), KrtBadFile);
}

TEST(KrtFlags, MemoryOnlyBitsAreClearedOnLoadAndNeverWritten) {
    // A file carrying 0x4 and 0x10 must not make KrtFree free pointers into the block.
    Bytes b = RawKrt(Header(4, 4, 2, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20));
    Fixture f;
    KrtTexture* t = nullptr;
    ASSERT_EQ(f.Load(b, &t), KrtOk);
    // Loading drops 0x4 and 0x10 and keeps 0x1, 0x2, 0x8 and 0x20, giving 0x2B.
    EXPECT_EQ(t->header.flags, 0x2Bu);
    Bytes out = SaveBytes(t);
    // Saving also drops 0x20, leaving 0xB.
    EXPECT_EQ(HeaderOf(out).flags, 0xBu);
}

TEST(KrtFlags, SeparatelyAllocatedBuffersAreWrittenAndFreed) {
    // The level and extra pointers are replaced by separate mallocs and marked as owned. KrtSave
    // must write through these pointers, and KrtFree must release them.
    KrtTexture* t = KrtCreate(4, 2, true, 2);
    ASSERT_NE(t, nullptr);
    uint8_t entries[1024] = {};
    KrtPalettePool* pool = KrtPalettePoolCreate();
    t->palette = KrtPalettePoolFind(pool, 0, 0, entries);
    for (int i = 0; i < 2; ++i) {
        size_t n = KrtLevelSize(4, 2, i), e = KrtExtraSize(4, 2, i);
        t->levels[i].data = static_cast<uint8_t*>(malloc(n));
        memset(t->levels[i].data, 0x70 + i, n);
        t->levels[i].extra = static_cast<uint8_t*>(malloc(e));
        memset(t->levels[i].extra, 0x90 + i, e);
    }
    t->header.flags |= KrtFlagOwnsLevels | KrtFlagOwnsExtras;
    Bytes out = SaveBytes(t);
    // The owns bits are never written, so the saved flags are 0xA, as for any texture with extras.
    EXPECT_EQ(HeaderOf(out).flags, 0xAu);
    // After the header and palette block come level 0 (4x2, 8 bytes of 0x70) and level 1 (2x1, 2
    // bytes of 0x71), then 4 extra bytes of 0x90 and 1 of 0x91.
    Bytes expectedData = {0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70,
                          0x71, 0x71, 0x90, 0x90, 0x90, 0x90, 0x91};
    EXPECT_EQ(Bytes(out.begin() + 36 + 1032, out.end()), expectedData);
    KrtFree(t); // the leak checker holds us to freeing the four buffers
    KrtPalettePoolFree(pool);
}

TEST(KrtSave, ClearsTheReservedByteOfEveryPaletteEntry) {
    // A palette block given by the caller is written instead of the texture's. The 8 key bytes go
    // out unchanged, then each entry with byte 0 forced to 0 and bytes 1 to 3 copied.
    KrtTexture* t = KrtCreate(1, 1, false, 1);
    uint8_t block[1032];
    for (int i = 0; i < 1032; ++i)
        block[i] = uint8_t(i | 1);
    Bytes out;
    ByteStream* s = NewMemByteStream();
    ASSERT_EQ(KrtSave(t, block, s), 0);
    uint32_t size = 0;
    const uint8_t* d = MemByteStreamData(s, &size);
    // A 1x1 texture with one level and no extras adds a single data byte.
    ASSERT_EQ(size, 36u + 1032 + 1);
    EXPECT_EQ(memcmp(d + 36, block, 8), 0);
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(d[36 + 8 + k * 4], 0);
        EXPECT_EQ(memcmp(d + 36 + 8 + k * 4 + 1, block + 8 + k * 4 + 1, 3), 0);
    }
    FreeMemByteStream(s);
    KrtFree(t);
}

namespace {
// Together with AlwaysFailed, this makes a stream that discards every write and always reports
// failure.
void NoWrite(ByteStream*, const void*, uint32_t) {}
int AlwaysFailed(ByteStream*) {
    return 1;
}
} // namespace

TEST(KrtSave, ReportsAFailingStream) {
    ByteStream failing = {};
    failing.Write = NoWrite;
    failing.Failed = AlwaysFailed;
    KrtTexture* t = KrtCreate(2, 2, false, 1);
    uint8_t block[1032] = {};
    // KrtSave reports the stream's failure as 1.
    EXPECT_EQ(KrtSave(t, block, &failing), 1);
    KrtFree(t);
}

TEST(KrtSections, NamesMustFitTheSectionHeader) {
    KrtTexture* t = KrtCreate(1, 1, false, 1);
    // When a section is added, 27 characters is the longest name the 28-byte field accepts. The
    // refused add leaves the list as it was, so the head is still the 27-character section.
    EXPECT_NE(KrtAddSection(t, std::string(27, 'n').c_str(), "x", 1), nullptr);
    EXPECT_EQ(KrtAddSection(t, std::string(28, 'n').c_str(), "x", 1), nullptr);
    EXPECT_EQ(KrtSectionName(t->sections), std::string(27, 'n'));
    KrtFree(t);
}

TEST(KrtSections, AnUnterminatedNameStopsBeforeTheLength) {
    // A loaded name may fill all 28 bytes with no terminator. KrtSectionName then returns exactly
    // 28 characters, and the length field after the name still reads as 1.
    Bytes b = RawKrt(Header(1, 1, 1, 0x8, 1), {{std::string(28, 'z'), "d", 0}});
    Fixture f;
    KrtTexture* t = nullptr;
    ASSERT_EQ(f.Load(b, &t), KrtOk);
    EXPECT_EQ(KrtSectionName(t->sections), std::string(28, 'z'));
    EXPECT_EQ(KrtSectionLength(t->sections), 1u);
}

TEST(KrtPalettePool, SharesIdenticalPalettes) {
    // Pool lookups match on both keys and on the colours of every entry, but not on the reserved
    // byte.
    Fixture f;
    Bytes a = RawKrt(Header(2, 2, 1, 0x8));
    KrtTexture *t1 = nullptr, *t2 = nullptr, *t3 = nullptr, *t4 = nullptr, *t5 = nullptr;
    ASSERT_EQ(f.Load(a, &t1), KrtOk);
    ASSERT_EQ(f.Load(a, &t2), KrtOk);
    EXPECT_EQ(t1->palette, t2->palette);
    EXPECT_EQ(f.pool->count, 1);

    Bytes colour = a;
    colour[36 + 8 + 4 * 10 + 2] ^= 1; // green of entry 10
    ASSERT_EQ(f.Load(colour, &t3), KrtOk);
    EXPECT_NE(t3->palette, t1->palette);
    EXPECT_EQ(f.pool->count, 2);

    Bytes reserved = a;
    reserved[36 + 8 + 4 * 10] = 0x55; // the reserved byte is ignored
    ASSERT_EQ(f.Load(reserved, &t4), KrtOk);
    EXPECT_EQ(t4->palette, t1->palette);

    Bytes key = RawKrt(Header(2, 2, 1, 0x8), {}, 31, 2); // same bucket as key 1
    ASSERT_EQ(f.Load(key, &t5), KrtOk);
    EXPECT_NE(t5->palette, t1->palette);
    EXPECT_EQ(f.pool->count, 3);
    // Key 31 gets its own entry even though it shares a bucket with key 1, so matching compares
    // the keys themselves.
    EXPECT_EQ(t5->palette->key[0], 31u);
}

TEST(KrtPalettePool, FindsEveryEntryOfACrowdedBucket) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    uint8_t entries[1024] = {};
    std::vector<KrtPalette*> made;
    // Keys 7, 37, 67, 97 and 127 are 30 apart, the spacing the previous test puts into one bucket.
    // Each must be found again rather than added twice.
    for (uint32_t i = 0; i < 5; ++i)
        made.push_back(KrtPalettePoolFind(pool, 7 + 30 * i, i, entries));
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(KrtPalettePoolFind(pool, 7 + 30 * i, i, entries), made[i]);
    EXPECT_EQ(pool->count, 5);
    // A null pool gives nullptr instead of a palette.
    EXPECT_EQ(KrtPalettePoolFind(nullptr, 1, 2, entries), nullptr);
    KrtPalettePoolFree(pool);
}

TEST(KrtLoad, WithoutAPoolFailsWith68) {
    KrtTexture* t = nullptr;
    // A load without a pool returns KrtNoPalette and leaves t null.
    EXPECT_EQ(LoadBytes(RawKrt(Header(2, 2, 1, 0x8)), nullptr, &t), KrtNoPalette);
    EXPECT_EQ(t, nullptr);
}

TEST(SampleKrt, IsA64By64TextureWith4LevelsExtraBlocksAndOneSection) {
    const char* path = "sample_test.krt";
    ASSERT_TRUE(WriteSampleKrt(path));
    Fixture f;
    ByteStream* s = OpenFileByteStream(path, "rb");
    ASSERT_NE(s, nullptr);
    KrtTexture* t = nullptr;
    ASSERT_EQ(KrtLoad(s, f.pool, &t, true), KrtOk);
    CloseFileByteStream(s);
    // Loaded outside Fixture::Load, so it is added to the fixture's list by hand so that it is
    // freed before the pool.
    f.textures.push_back(t);
    EXPECT_EQ(t->header.width, 64);
    EXPECT_EQ(t->header.height, 64);
    EXPECT_EQ(t->header.levelCount, 4);
    EXPECT_EQ(t->header.flags, 0xAu);
    ASSERT_NE(t->sections, nullptr);
    EXPECT_EQ(t->sections->next, nullptr);
    remove(path);
}
