// Loading and saving world files, plain and compressed, and every way a file
// can be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <zlib.h>

#include "chunk_stream.h"
#include "world_fixture.h"

namespace {

// The order matches GoldenWorld's ids parameter: root, brush 0, brush 1, node A (the root's second
// child), node B (A's second child).
std::vector<uint32_t> IdsOf(const CWorld& world) {
    const CWorldNode* a = world.m_Root.m_Children.at(1);
    return {world.m_Root.m_nId, world.m_Brushes[0]->m_nId, world.m_Brushes[1]->m_nId, a->m_nId,
            a->m_Children.at(1)->m_nId};
}

TEST(WorldFormat, EmptyWorldSavesHeaderZeroBrushesAndRoot) {
    CWorld world;
    // A minimal world must load before its save can be compared.
    ASSERT_EQ(LoadBytes(world, RawEmptyWorld("r").b), kLoadOk);
    EXPECT_TRUE(world.m_Brushes.empty());
    EXPECT_TRUE(world.m_Root.m_Children.empty());

    Raw expected;
    RawHeader(expected, 0, "");
    expected.u32(0);
    // Saving adds kRootFlag to the root's flags and writes the id the load gave it, so the
    // expected bytes are built from that id.
    RawLeaf(expected, "r", world.m_Root.m_nId, kRootFlag);
    EXPECT_EQ(SaveToBytes(world), expected.b);
}

TEST(WorldFormat, SaveRewritesIdsLengthsReservedWordsAndDropsUnknownProps) {
    CWorld world;
    // The golden input carries junk reserved words, stored ids and lengths, long names, and a
    // property of unknown type.
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    EXPECT_EQ(world.m_HeaderText, std::string("hdr\0text", 8));
    // The 101-character texture name comes back empty, while the 100-character one is kept whole.
    EXPECT_STREQ(world.m_Brushes[0]->m_Polys[0]->m_pTexture, "");
    EXPECT_EQ(strlen(world.m_Brushes[1]->m_Polys[0]->m_pTexture), 100u);
    // The stored root flags were 0x1; loading adds 0x8.
    EXPECT_EQ(world.m_Root.m_nFlags, 0x9u);
    // Brush 1 is the root's first child, brush 0 sits below node A.
    EXPECT_EQ(world.m_Root.m_Children[0], world.m_Brushes[1].get());
    EXPECT_EQ(world.m_Root.m_Children[1]->m_Children[0], world.m_Brushes[0].get());
    EXPECT_EQ(world.m_Brushes[0]->m_pParent, world.m_Root.m_Children[1]);

    // Ids come from the process-wide pool, so the expected file is built from the ids this load
    // assigned.
    EXPECT_EQ(SaveToBytes(world), GoldenWorld(true, IdsOf(world)).b);
}

TEST(WorldFormat, IdsComeFromThePoolLastFreedFirst) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    // Clearing returns the world's ids to the pool, so the allocations below reuse freed ids.
    world.Clear();
    uint32_t a = AllocNodeId(), b = AllocNodeId();
    FreeNodeId(a);
    FreeNodeId(b);
    // The pool is last-in first-out: b was freed last, so it comes back first.
    EXPECT_EQ(AllocNodeId(), b);
    EXPECT_EQ(AllocNodeId(), a);
    FreeNodeId(a);
    FreeNodeId(b);
    // The brushes are created first, in brush order.
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    // After freeing a and then b, b is on top. The first brush created takes b and the second
    // takes a.
    EXPECT_EQ(world.m_Brushes[0]->m_nId, b);
    EXPECT_EQ(world.m_Brushes[1]->m_nId, a);
}

TEST(WorldFormat, RoundTripKeepsEverythingPlainAndCompressed) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    const std::string dump = DumpWorld(world);
    for (bool compressed : {false, true}) {
        std::vector<uint8_t> bytes = SaveToBytes(world, compressed);
        // Byte 4 follows the 4-byte version and holds the compressed flag.
        EXPECT_EQ(bytes[4], compressed ? 1 : 0);
        CWorld again;
        ASSERT_EQ(LoadBytes(again, bytes), kLoadOk) << compressed;
        // The dump leaves out ids, so a fresh world with new ids compares equal.
        EXPECT_EQ(DumpWorld(again), dump) << compressed;
    }
}

TEST(WorldFormat, CompressedFileComesBackPlainWithTheSameBody) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    std::vector<uint8_t> packed = SaveToBytes(world, true);
    CWorld again;
    ASSERT_EQ(LoadBytes(again, packed), kLoadOk);
    // Loading the compressed form and saving plain must give exactly the golden output.
    EXPECT_EQ(SaveToBytes(again), GoldenWorld(true, IdsOf(again)).b);
}

TEST(WorldFormat, LargeCompressedBodySpansManyChunks) {
    CWorld world;
    for (int i = 0; i < 600; i++)
        AddTriangle(world, i % 2 ? "rock" : "dir\\grass", 3);
    for (int i = 0; i < 300; i++) {
        CWorldNode* n = AddNode(world.m_Root, "Thing", ("n" + std::to_string(i)).c_str());
        AddPropTo<CStringProp>(*n, kPropString, "Text")->SetText(std::string(200, 'x').c_str());
    }
    std::vector<uint8_t> packed = SaveToBytes(world, true);
    std::vector<uint8_t> plain = SaveToBytes(world);
    // A plain file larger than three default chunks makes the compressed body span several chunks.
    ASSERT_GT(plain.size(), 3u * kDefaultChunkSize);
    CWorld again;
    ASSERT_EQ(LoadBytes(again, packed), kLoadOk);
    EXPECT_EQ(DumpWorld(again), DumpWorld(world));
}

TEST(WorldFormat, NameFieldLimits) {
    struct Case {
        const char* what;
        std::function<Raw()> make;
        int result;
    };
    // Each factory returns a builder, so every case makes its own file.
    auto withRootName = [](size_t n) { return [n] { return RawEmptyWorld(std::string(n, 'x')); }; };
    auto withTexture = [](size_t n) {
        return [n] {
            Raw r;
            RawHeader(r, 0, "");
            r.u32(1);
            RawTriangleBrush(r, std::string(n, 'a'));
            RawLeaf(r);
            return r;
        };
    };
    auto withClass = [](size_t n) {
        return [n] {
            Raw r;
            RawHeader(r, 0, "");
            // The brush count is 0 and the root has no children; the root's object follows.
            r.u32(0).u16(0);
            RawObject(r, std::string(n, 'c'), {}, true);
            r.u32(0).u32(0).str16("");
            return r;
        };
    };
    // Long names fall into two groups. Node names are refused above 63 characters. Textures and
    // classes are refused above 255 characters, but are accepted up to that length.
    const Case cases[] = {
        {"node name 63", withRootName(63), kLoadOk},
        {"node name 64", withRootName(64), kLoadInvalid},
        {"texture 255 (read as empty)", withTexture(255), kLoadOk},
        {"texture 256", withTexture(256), kLoadInvalid},
        {"class 255", withClass(255), kLoadOk},
        {"class 256", withClass(256), kLoadInvalid},
    };
    for (const Case& c : cases) {
        CWorld world;
        EXPECT_EQ(LoadBytes(world, c.make().b), c.result) << c.what;
    }

    CWorld world;
    ASSERT_EQ(LoadBytes(world, withClass(255)().b), kLoadOk);
    // A 255-character class name is kept as its first 30 characters.
    EXPECT_EQ(strlen(world.m_Root.m_ClassName), 30u);
    ASSERT_EQ(LoadBytes(world, withTexture(255)().b), kLoadOk);
    EXPECT_STREQ(world.m_Brushes[0]->m_Polys[0]->m_pTexture, "");
}

// A root with one child chain of the given depth.
Raw DeepWorld(int depth) {
    Raw r;
    RawHeader(r, 0, "");
    r.u32(0);
    for (int i = 0; i < depth; i++)
        r.u16(1).u32(kNodeObject);
    RawLeaf(r);
    for (int i = 0; i < depth; i++) {
        RawObject(r, "", {}, true);
        r.u32(0).u32(0).str16("");
    }
    return r;
}

// Every refusal must give its code, its exact text, an offset that appears in that text, and a
// world left with no brushes and no children.
TEST(WorldFormat, InvalidFilesAreRefused) {
    auto oneBrush = [](std::function<void(Raw&)> brush, std::function<void(Raw&)> tree) {
        Raw r;
        RawHeader(r, 0, "");
        r.u32(1);
        brush(r);
        tree(r);
        return r;
    };
    auto triangle = [](Raw& r) { RawTriangleBrush(r, "t"); };
    auto leaf = [](Raw& r) { RawLeaf(r); };
    // This builds a root with `times` children of the given kind. A brush child also carries a
    // brush index.
    auto childOf = [](uint32_t kind, uint32_t index, int times) {
        return [=](Raw& r) {
            r.u16(static_cast<uint16_t>(times));
            for (int i = 0; i < times; i++) {
                r.u32(kind);
                if (kind == kNodeBrush) r.u32(index);
                RawLeaf(r);
            }
            RawObject(r, "", {}, true);
            r.u32(0).u32(0).str16("");
        };
    };
    // A brush whose vertices and empty polygons are all present.
    auto counts = [](uint32_t verts, uint32_t polys) {
        return [=](Raw& r) {
            r.u8(0).u8(0).u8(0).u32(verts);
            r.b.resize(r.b.size() + verts * 12u);
            r.u32(polys);
            for (uint32_t i = 0; i < polys; i++) {
                r.u32(0);
                r.b.resize(r.b.size() + 40);
                r.u32(0).str16("").u32(0).u8(0).u8(0).u8(0);
            }
        };
    };
    // Each refusal says why, and where: the header ends at byte 41, the
    // brush count is there, the body follows at 45.
    struct Case {
        const char* what;
        Raw file;
        LoadErrorCode code;
        std::string reason;
    };
    Raw hugeText;
    // The text length is 0xFFFFFFF0 with nothing after it. It must be refused before anything is
    // allocated.
    hugeText.u32(1247).u8(0).u32(0xFFFFFFF0);
    Raw hugeBrushes;
    RawHeader(hugeBrushes, 0, "");
    // At 11 bytes per empty brush, 4294967295 brushes need about 47.2 GB.
    hugeBrushes.u32(0xFFFFFFFF);
    Raw hugeProps;
    RawHeader(hugeProps, 0, "");
    // The property count sits at byte 51 = 41 + 4 (brush count) + 2 (child count) + 2 (object
    // length) + 2 (empty class name).
    hugeProps.u32(0).u16(0).u16(0).str16("").u32(0xFFFFFFFF);
    Raw hugeIndices = oneBrush(
        [](Raw& r) {
            // A brush with no vertices and one polygon whose index count is 0x7FFFFFFF.
            r.u8(0).u8(0).u8(0).u32(0).u32(1).u32(0x7FFFFFFF);
            r.b.resize(r.size() + 60); // room for the polygon, not for its indices
        },
        leaf);
    Raw hugeChildren;
    RawHeader(hugeChildren, 0, "");
    // A child count of 65535 with only 4 bytes after it.
    hugeChildren.u32(0).u16(0xFFFF).u32(0);

    Raw cut = RawEmptyWorld();
    // Dropping the last byte cuts the file inside the root's name.
    cut.b.resize(cut.size() - 1);
    const Case cases[] = {
        {"empty file", Raw(), LOAD_TRUNCATED, "file ends at byte 0, expected 4"},
        {"cut in the root's name", cut, LOAD_TRUNCATED, "file ends at byte 64, expected 65"},
        {"vertex index out of range", oneBrush([](Raw& r) { RawTriangleBrush(r, "t", 3); }, leaf),
         LOAD_BAD_VALUE, "vertex index 3 at byte 100 is out of range (the brush has 3 vertices)"},
        {"child kind 3", oneBrush(triangle, childOf(3, 0, 1)), LOAD_BAD_VALUE,
         "child kind 3 at byte 154 is not 0, 1 or 2"},
        {"brush index out of range", oneBrush(triangle, childOf(kNodeBrush, 1, 1)), LOAD_BAD_VALUE,
         "brush index 1 at byte 158 is out of range (the world has 1 brushes)"},
        {"brush referenced twice", oneBrush(triangle, childOf(kNodeBrush, 0, 2)), LOAD_BAD_VALUE,
         "brush 0 at byte 186 is already in the tree"},
        {"65536 vertices", oneBrush(counts(65536, 0), leaf), LOAD_TOO_LARGE,
         "vertex count 65536 at byte 48 is more than 65535"},
        {"65536 polygons", oneBrush(counts(0, 65536), leaf), LOAD_TOO_LARGE,
         "polygon count 65536 at byte 52 is more than 65535"},
        {"huge header text", hugeText, LOAD_BAD_VALUE,
         "header text length 4294967280 at byte 5 needs at least 4.3 GB, file has 0 bytes left"},
        {"huge brush count", hugeBrushes, LOAD_BAD_VALUE,
         "brush count 4294967295 at byte 41 needs at least 47.2 GB, file has 0 bytes left"},
        {"huge property count", hugeProps, LOAD_BAD_VALUE,
         "property count 4294967295 at byte 51 needs at least 38.7 GB, file has 0 bytes left"},
        {"huge index count", hugeIndices, LOAD_BAD_VALUE,
         "index count 2147483647 at byte 56 needs at least 4.3 GB, file has 80 bytes left"},
        {"huge child count", hugeChildren, LOAD_BAD_VALUE,
         "child count 65535 at byte 45 needs at least 1.6 MB, file has 4 bytes left"},
        {"nesting 257", DeepWorld(257), LOAD_TOO_LARGE, "nodes nest deeper than 256 at byte 1583"},
    };
    // Each case needs the refusal result plus the reason's code and text, and the world must stay
    // empty.
    for (const Case& c : cases) {
        CWorld world;
        LoadError err;
        EXPECT_EQ(LoadBytes(world, c.file.b, nullptr, &err), kLoadInvalid) << c.what;
        EXPECT_EQ(err.code, c.code) << c.what;
        EXPECT_EQ(err.text, c.reason) << c.what;
        EXPECT_NE(err.text.find("at byte " + std::to_string(err.offset)), std::string::npos)
            << c.what;
        EXPECT_TRUE(world.m_Brushes.empty()) << c.what;
        EXPECT_TRUE(world.m_Root.m_Children.empty()) << c.what;
    }

    // The limits themselves load: nesting of 256, a brush referenced once, and 65535 vertices and
    // polygons.
    CWorld world;
    EXPECT_EQ(LoadBytes(world, DeepWorld(256).b), kLoadOk);
    EXPECT_EQ(LoadBytes(world, oneBrush(triangle, childOf(kNodeBrush, 0, 1)).b), kLoadOk);
    EXPECT_EQ(LoadBytes(world, oneBrush(counts(65535, 65535), leaf).b), kLoadOk);
}

TEST(WorldFormat, WrongVersionIsReportedBeforeAnythingElse) {
    // The file holds only a version word. The version is still reported, with no truncation error.
    Raw r;
    r.u32(1246);
    CWorld world;
    uint32_t version = 0;
    EXPECT_EQ(LoadBytes(world, r.b, &version), kLoadWrongVersion);
    EXPECT_EQ(version, 1246u);
}

TEST(WorldFormat, EveryTruncationIsRefused) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    for (bool compressed : {false, true}) {
        std::vector<uint8_t> bytes = SaveToBytes(world, compressed);
        // Every proper prefix, including the empty one, must be refused. In the compressed form,
        // this also cuts the chunk tables and chunk data.
        for (size_t n = 0; n < bytes.size(); n++) {
            CWorld w;
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
            ASSERT_EQ(LoadBytes(w, cut), kLoadInvalid) << compressed << " " << n;
        }
    }
}

TEST(WorldFormat, DamagedBytesNeverCrash) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    for (bool compressed : {false, true}) {
        std::vector<uint8_t> bytes = SaveToBytes(world, compressed);
        for (size_t i = 0; i < bytes.size(); i++) {
            // Flipping the low bit, the high bit, and every bit of each byte in turn.
            for (uint8_t x : {0x01, 0x80, 0xFF}) {
                std::vector<uint8_t> bad = bytes;
                bad[i] ^= x;
                CWorld w;
                int r = LoadBytes(w, bad);
                ASSERT_TRUE(r == kLoadOk || r == kLoadInvalid || r == kLoadWrongVersion);
                // A world that loads from damaged bytes must also save.
                if (r == kLoadOk) SaveToBytes(w);
            }
        }
    }
}

// ---- the chunk container ----

std::vector<uint8_t> Pattern(uint32_t n) {
    // The bytes vary with position, so data read from the wrong offset or chunk shows as a
    // mismatch.
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    return v;
}

struct Container {
    CMemStream src;
    CChunkInStream chunks;
    Container(const std::vector<uint8_t>& body, uint32_t chunkSize) {
        WriteChunkContainer(src, body.data(), static_cast<uint32_t>(body.size()), chunkSize);
        // Open reads the tables at the current position, so the source is rewound after writing.
        src.SeekTo(0);
        chunks.Open(src);
    }
};

TEST(ChunkStream, ReadsAcrossChunksAndSeeks) {
    // 10007 bytes in 1000-byte chunks makes 11 chunks, the last holding 7. A 2500-byte read ends
    // halfway into chunk 2.
    std::vector<uint8_t> body = Pattern(10007);
    Container c(body, 1000);
    EXPECT_EQ(c.chunks.GetLen(), 10007u);
    std::vector<uint8_t> got(body.size());
    ASSERT_TRUE(c.chunks.Read(got.data(), 2500));
    EXPECT_EQ(c.chunks.GetPos(), 2500u);
    ASSERT_TRUE(c.chunks.Read(got.data() + 2500, static_cast<uint32_t>(body.size() - 2500)));
    EXPECT_EQ(got, body);

    ASSERT_TRUE(c.chunks.SeekTo(4321));
    EXPECT_EQ(c.chunks.GetPos(), 4321u);
    uint8_t b[3];
    ASSERT_TRUE(c.chunks.Read(b, 3));
    EXPECT_EQ(0, memcmp(b, body.data() + 4321, 3));
    // Seeking to exactly the length is allowed.
    ASSERT_TRUE(c.chunks.SeekTo(10007));
    EXPECT_EQ(c.chunks.Write(b, 1), 0);
}

TEST(ChunkStream, ReadPastEndAndSeekBeyondRaise) {
    // 100 bytes in chunks of 40, 40 and 20. A 101-byte read copies all 100, then runs out of
    // chunks.
    Container c(Pattern(100), 40);
    uint8_t buf[101];
    try {
        c.chunks.Read(buf, 101);
        FAIL();
    } catch (const CTalvIOException& e) {
        EXPECT_EQ(e.m_nCode, CTalvIOException::kRead);
    }
    try {
        c.chunks.SeekTo(101);
        FAIL();
    } catch (const CTalvIOException& e) {
        EXPECT_EQ(e.m_nCode, CTalvIOException::kSeek);
    }
}

TEST(ChunkStream, WriterSplitsAtFiftyThousand) {
    std::vector<uint8_t> body = Pattern(120000);
    CMemStream out;
    WriteChunkContainer(out, body.data(), static_cast<uint32_t>(body.size()));
    // Words 0 and 1 are the count and chunk size. Words 2–4 are compressed sizes and words 5–7 are
    // inflated sizes, so byte 28 is the last chunk's 20000.
    uint32_t head[6];
    memcpy(head, out.m_pBuffer, sizeof(head));
    EXPECT_EQ(head[0], 3u);
    EXPECT_EQ(head[1], 50000u);
    EXPECT_EQ(head[5], 50000u); // uncompressed sizes follow the compressed ones
    uint32_t last;
    memcpy(&last, out.m_pBuffer + 28, 4);
    EXPECT_EQ(last, 20000u);
    // Each chunk is a zlib stream with its header.
    EXPECT_EQ(out.m_pBuffer[32], 0x78);
}

TEST(ChunkStream, BadTablesAndDataAreRefused) {
    std::vector<uint8_t> body = Pattern(2500); // chunks of 1000, 1000 and 500
    auto make = [&](std::function<void(std::vector<uint8_t>&)> damage) {
        CMemStream out;
        WriteChunkContainer(out, body.data(), static_cast<uint32_t>(body.size()), 1000);
        std::vector<uint8_t> v(out.m_pBuffer, out.m_pBuffer + out.m_nLength);
        damage(v);
        return v;
    };
    // Table layout for 3 chunks: compressed sizes at bytes 8, 12 and 16, inflated sizes at 20, 24
    // and 28, data from 32. So 8 + 12 is chunk 0's inflated size, 8 + 8 is chunk 2's compressed
    // size, and 8 + 20 is chunk 2's inflated size.
    auto set32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) { memcpy(&v[at], &x, 4); };
    // A bad table is a failed read; data that does not inflate is reported
    // as zlib failures are.
    enum { kTable, kInflate };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int kind;
        const char* reason;
    };
    const Case cases[] = {
        {"huge count", make([&](auto& v) { set32(v, 0, 0x10000000); }), kTable,
         "chunk count 268435456 at byte 0 needs 2147483648 bytes of tables"},
        {"huge chunk size", make([&](auto& v) { set32(v, 4, 0x7FFFFFFF); }), kTable,
         "chunk size 2147483647 at byte 4 is more than 16777216"},
        {"size above chunk size", make([&](auto& v) { set32(v, 8 + 12, 1001); }), kTable,
         "chunk 0 claims 1001 bytes, more than the chunk size 1000"},
        {"more data claimed than present", make([&](auto& v) { set32(v, 8, 0x00FFFFFF); }), kTable,
         "chunk 0 at byte 32 needs 16777215 bytes"},
        {"more than deflate can give", make([&](auto& v) { set32(v, 8 + 8, 0); }), kTable,
         "chunk 2 claims 500 bytes from 0 compressed bytes, more than zlib can inflate (1032:1)"},
        {"chunk claims less than it inflates to", make([&](auto& v) { set32(v, 8 + 12, 999); }),
         kInflate, "chunk 0 at byte 32 inflates to more than the 999 bytes its table entry says"},
        {"chunk claims more than it inflates to", make([&](auto& v) { set32(v, 8 + 20, 600); }),
         kInflate, "inflates to 500 bytes, its table entry says 600"},
        {"damaged chunk", make([&](auto& v) { v[8 + 24 + 5] ^= 0xFF; }), kInflate,
         "chunk 0 at byte 32 does not inflate"},
    };
    // The exception type separates the cases. Table faults go through Fail with kRead, while
    // inflate faults pass −1 and raise CTalvMemException.
    for (const Case& c : cases) {
        CMemStream src;
        src.Write(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        src.SeekTo(0);
        int raised = -1;
        CChunkInStream chunks;
        try {
            chunks.Open(src);
            std::vector<uint8_t> got(chunks.GetLen());
            // A claim of 600 for a 500-byte chunk passes Open. It fails only when Read reaches
            // chunk 2 and inflates it.
            chunks.Read(got.data(), chunks.GetLen());
        } catch (const CTalvIOException&) {
            raised = kTable;
        } catch (const CTalvMemException&) {
            raised = kInflate;
        }
        EXPECT_EQ(raised, c.kind) << c.what;
        EXPECT_NE(chunks.GetError().text.find(c.reason), std::string::npos)
            << c.what << ": " << chunks.GetError().text;
    }
}

// ---- hostile files ----

// A compressed world whose body is prefix followed by zeros up to length
// bytes, in chunks of the largest size a reader takes. Identical chunks are
// compressed once, so a gigabyte of body costs a megabyte of file and little time.
std::vector<uint8_t> ZeroPaddedCompressed(const Raw& prefix, uint64_t length) {
    const uint32_t chunkSize = kMaxChunkSize;
    auto deflateChunk = [](const std::vector<uint8_t>& data) {
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        std::vector<uint8_t> out(size);
        EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()),
                            Z_DEFAULT_COMPRESSION),
                  Z_OK);
        out.resize(size);
        return out;
    };
    // For the brush case, 1067000004 bytes at 16777216 per chunk makes 64 chunks, the last holding
    // 10035396.
    const uint32_t count = static_cast<uint32_t>((length + chunkSize - 1) / chunkSize);
    std::vector<uint8_t> first(std::min<uint64_t>(chunkSize, length));
    // The prefix must fit in the first chunk.
    memcpy(first.data(), prefix.b.data(), prefix.size());
    const std::vector<uint8_t> firstPacked = deflateChunk(first);
    const std::vector<uint8_t> zeroPacked =
        count > 2 ? deflateChunk(std::vector<uint8_t>(chunkSize)) : std::vector<uint8_t>();
    const uint64_t lastSize = length - uint64_t(count - 1) * chunkSize;
    const std::vector<uint8_t> lastPacked =
        count > 1 ? deflateChunk(std::vector<uint8_t>(lastSize)) : firstPacked;

    Raw r;
    // The compressed flag is set.
    RawHeader(r, 1, "");
    r.u32(count).u32(chunkSize);
    for (uint32_t i = 0; i < count; i++)
        r.u32(static_cast<uint32_t>((i == 0           ? firstPacked
                                     : i + 1 == count ? lastPacked
                                                      : zeroPacked)
                                        .size()));
    for (uint32_t i = 0; i < count; i++)
        r.u32(i + 1 == count ? static_cast<uint32_t>(lastSize) : chunkSize);
    for (uint32_t i = 0; i < count; i++) {
        const auto& c = i == 0 ? firstPacked : i + 1 == count ? lastPacked : zeroPacked;
        r.raw(c.data(), c.size());
    }
    return r.b;
}

TEST(HostileWorld, CountsBeyondTheCeilingsAreRefusedBeforeAnythingIsBuilt) {
    // 97 million empty brushes: one inflated gigabyte from a megabyte of file.
    Raw brushes;
    // Offsets in the compressed body count from its start, so the brush count is at byte 0.
    brushes.u32(97000000);
    const std::vector<uint8_t> manyBrushes =
        ZeroPaddedCompressed(brushes, 4 + uint64_t(97000000) * 11);
    EXPECT_LT(manyBrushes.size(), 2000000u);

    // A root object with one property more than the ceiling, every one a
    // valid empty string property of 11 zero bytes.
    Raw props;
    // Brush count, child count, object length and class name take 10 bytes, so the property count
    // is at body byte 10.
    props.u32(0).u16(0).u16(0).u16(0).u32(kMaxWorldProps + 1);
    const std::vector<uint8_t> manyProps =
        ZeroPaddedCompressed(props, props.size() + uint64_t(kMaxWorldProps + 1) * 11);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"brushes", manyBrushes,
         "brush count 97000000 at byte 0 is more than 1048576, the most a world may hold"},
        {"properties", manyProps,
         "property count 4194305 at byte 10 is more than 4194304, the most a world may hold"},
    };
    for (const Case& c : cases) {
        CWorld world;
        LoadError err;
        EXPECT_EQ(LoadBytes(world, c.bytes, nullptr, &err), kLoadInvalid) << c.what;
        EXPECT_EQ(err.code, LOAD_TOO_LARGE) << c.what;
        EXPECT_EQ(err.text, c.reason) << c.what;
    }
}

TEST(HostileWorld, ATableClaimingMoreThanDeflateCanGiveIsRefused) {
    // One chunk of 100 bytes claiming the largest chunk size: a body length
    // the file cannot hold, on which every count check would rest.
    Raw r;
    RawHeader(r, 1, "");
    // One chunk of 100 compressed bytes claims 16777216, far above 100 × 1032 = 103200.
    r.u32(1).u32(kMaxChunkSize).u32(100).u32(kMaxChunkSize);
    r.b.resize(r.size() + 100);
    CWorld world;
    LoadError err;
    EXPECT_EQ(LoadBytes(world, r.b, nullptr, &err), kLoadInvalid);
    EXPECT_EQ(err.code, LOAD_BAD_VALUE);
    EXPECT_EQ(err.text, "chunk 0 claims 16777216 bytes from 100 compressed bytes, more than zlib "
                        "can inflate (1032:1)");
    // 57 is 41 header bytes plus the four table words, which is where chunk 0's data starts.
    EXPECT_EQ(err.offset, 57);
}

TEST(HostileWorld, ReasonsInTheCompressedBodyCountFromItsStart) {
    // A compressed world cut short inside its body: the offset is in the body.
    Raw body;
    // A brush count of 0 and a child count of 0, then the body ends. The next read of 2 bytes at
    // byte 6 runs out.
    body.u32(0).u16(0);
    std::vector<uint8_t> packed = ZeroPaddedCompressed(body, body.size());
    CWorld world;
    LoadError err;
    EXPECT_EQ(LoadBytes(world, packed, nullptr, &err), kLoadInvalid);
    EXPECT_EQ(err.code, LOAD_TRUNCATED);
    EXPECT_EQ(err.text, "inflated body ends at byte 6, expected 8");

    uint32_t version = 0;
    Raw old;
    // A wrong version is still reported when an error record is passed.
    old.u32(1246);
    EXPECT_EQ(LoadBytes(world, old.b, &version, &err), kLoadWrongVersion);
}

// ---- saving ----

// Accepts a given number of bytes, then every write fails.
class CFailingStream : public CMemStream {
  public:
    explicit CFailingStream(uint32_t limit) : m_nLimit(limit) {}
    int Write(const void* src, uint32_t count) override {
        // A write is refused as soon as the stream would grow past the limit.
        if (GetPos() + count > m_nLimit) {
            RaiseError(CTalvIOException::kWrite);
            return 0;
        }
        return CMemStream::Write(src, count);
    }
    uint32_t m_nLimit;
};

TEST(WorldSave, FailingWriteRaisesWriteCode) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    // A limit of 0 fails on the first write, 10 fails inside the header, and 60 fails after the
    // 45-byte header and brush count.
    for (uint32_t limit : {0u, 10u, 60u}) {
        CFailingStream out(limit);
        try {
            world.Save(out);
            FAIL() << limit;
        } catch (const CTalvIOException& e) {
            EXPECT_EQ(e.m_nCode, CTalvIOException::kWrite);
        }
    }
}

TEST(WorldSave, NewWorldAndNewObjectsHaveTheirDefaults) {
    CWorld world;
    EXPECT_EQ(world.m_Root.m_nFlags, kRootFlag);
    CBrush* b = world.AddBrush();
    // A new brush's first and third bytes default to 255.
    EXPECT_EQ(b->m_Bytes[0], 255);
    EXPECT_EQ(b->m_Bytes[2], 255);
    CPolygon* p = b->AddPolygon();
    EXPECT_EQ(p->m_fScaleU, 1.0f);
    EXPECT_EQ(p->m_fScaleV, 1.0f);
    EXPECT_EQ(p->m_pBrush, b);
}

TEST(WorldLoad, LoadingTwiceReplacesTheWorld) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    const std::string first = DumpWorld(world);
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    // A second load replaces the world instead of adding to it.
    EXPECT_EQ(DumpWorld(world), first);
}

// ---- properties, pool, lookup ----

TEST(WorldProps, FactoryMakesEachTypeAndRefusesUnknown) {
    // Types 0–7 are built, and 8 and 9 give null.
    for (uint32_t type = 0; type < 10; type++) {
        std::unique_ptr<CBaseProp> p(CreateProp(type, "a-name-longer-than-thirty-characters"));
        if (type > 7) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_nType, type);
        EXPECT_EQ(p->m_nFlags, 0u);
        // Names are cut to 30 characters.
        EXPECT_EQ(std::string(p->m_Name), "a-name-longer-than-thirty-char");
        // CreateEmpty must give the same dynamic type with an empty name.
        std::unique_ptr<CBaseProp> empty(p->CreateEmpty());
        EXPECT_EQ(typeid(*empty), typeid(*p));
        EXPECT_STREQ(empty->m_Name, "");
    }
}

TEST(WorldProps, StringPoolSharesEqualTextsOnly) {
    CStringPool pool;
    const char* a = pool.Add("Wall");
    EXPECT_EQ(pool.Add("Wall"), a);
    // Sharing is case-sensitive.
    EXPECT_NE(pool.Add("wall"), a);
    const std::string big(400, 'b');
    const char* b = pool.Add(big.c_str());
    EXPECT_EQ(std::string(b), big);
    EXPECT_STREQ(a, "Wall");
    for (int i = 0; i < 100; i++)
        pool.Add(("t" + std::to_string(i)).c_str());
    // Earlier pointers still hold their text after a 400-byte string and 100 more additions.
    EXPECT_STREQ(a, "Wall");
    EXPECT_EQ(pool.Add("t42"), pool.Add("t42"));
}

TEST(WorldNode, FindPropIsExactAndFirst) {
    CWorldNode node;
    auto* a = AddPropTo<CRealProp>(node, kPropReal, "Speed");
    AddPropTo<CRealProp>(node, kPropReal, "Speed");
    // Duplicate names return the first property added, and lookup is case-sensitive.
    EXPECT_EQ(node.FindProp("Speed"), a);
    EXPECT_EQ(node.FindProp("speed"), nullptr);
}

TEST(WorldNode, CollectObjectsIsDepthFirstPreOrder) {
    CWorld world;
    CWorldNode* a = AddNode(world.m_Root, "", "a");
    AddNode(*a, "", "a1");
    CBrush* brush = AddTriangle(world, "t");
    brush->SetName("b");
    a->AddChild(brush);
    AddNode(*brush, "", "b1");
    AddNode(world.m_Root, "", "c");
    std::vector<CWorldNode*> list;
    world.CollectObjects(list);
    std::string order;
    for (CWorldNode* n : list)
        order += std::string(n->m_Name) + ";";
    // Pre-order from the root, whose name is empty. Brushes placed in the tree are visited like
    // other nodes.
    EXPECT_EQ(order, ";a;a1;b;b1;c;");
}

} // namespace
