// Loading and saving world files, plain and compressed, and every way a file
// can be refused.
#include <gtest/gtest.h>

#include <functional>

#include "chunk_stream.h"
#include "world_fixtures.h"

namespace {

// The ids a saved golden file must hold, in the order passed to GoldenWorld: the root, both
// brushes, node A (the root's second child) and A's second child. at() throws if the loaded tree
// lacks them.
std::vector<uint32_t> IdsOf(const CWorld& world) {
    const CWorldNode* a = world.m_Root.m_Children.at(1);
    return {world.m_Root.m_nId, world.m_Brushes[0]->m_nId, world.m_Brushes[1]->m_nId, a->m_nId,
            a->m_Children.at(1)->m_nId};
}

// An empty world saves as a header with empty text, a brush count of 0 and the root as a leaf
// carrying its pool id and the kRootFlag the load set.
TEST(WorldFormat, EmptyWorldSavesHeaderZeroBrushesAndRoot) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, RawEmptyWorld("r").b), kLoadOk);
    EXPECT_TRUE(world.m_Brushes.empty());
    EXPECT_TRUE(world.m_Root.m_Children.empty());

    Raw expected;
    RawHeader(expected, 0, "");
    expected.u32(0);
    RawLeaf(expected, "r", world.m_Root.m_nId, kRootFlag);
    EXPECT_EQ(SaveToBytes(world), expected.b);
}

// The golden file's odd contents must survive the load: header text with an embedded zero byte, a
// texture name read back empty, one of exactly 100 characters kept, and root flags 0x9, which
// include kRootFlag.
TEST(WorldFormat, SaveRewritesIdsLengthsReservedWordsAndDropsUnknownProps) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    // Compared with its length of 8, because a C-string comparison would stop at the zero byte.
    EXPECT_EQ(world.m_HeaderText, std::string("hdr\0text", 8));
    EXPECT_STREQ(world.m_Brushes[0]->m_Polys[0]->m_pTexture, "");
    EXPECT_EQ(strlen(world.m_Brushes[1]->m_Polys[0]->m_pTexture), 100u);
    EXPECT_EQ(world.m_Root.m_nFlags, 0x9u);
    // Brush 1 is the root's first child, brush 0 sits below node A.
    EXPECT_EQ(world.m_Root.m_Children[0], world.m_Brushes[1].get());
    EXPECT_EQ(world.m_Root.m_Children[1]->m_Children[0], world.m_Brushes[0].get());
    EXPECT_EQ(world.m_Brushes[0]->m_pParent, world.m_Root.m_Children[1]);

    // Ids come from the process-wide pool and differ from test to test, so the expected bytes are
    // built from the ids this load actually received.
    EXPECT_EQ(SaveToBytes(world), GoldenWorld(true, IdsOf(world)).b);
}

TEST(WorldFormat, IdsComeFromThePoolLastFreedFirst) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    world.Clear();
    uint32_t a = AllocNodeId(), b = AllocNodeId();
    // Freeing a and then b leaves b on top of the stack, so the next two allocations return b,
    // then a.
    FreeNodeId(a);
    FreeNodeId(b);
    EXPECT_EQ(AllocNodeId(), b);
    EXPECT_EQ(AllocNodeId(), a);
    // Freed again in the same order, b and a become the first two ids the reload hands out, and
    // they go to the two brushes.
    FreeNodeId(a);
    FreeNodeId(b);
    // The brushes are created first, in brush order.
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    EXPECT_EQ(world.m_Brushes[0]->m_nId, b);
    EXPECT_EQ(world.m_Brushes[1]->m_nId, a);
}

TEST(WorldFormat, RoundTripKeepsEverythingPlainAndCompressed) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    const std::string dump = DumpWorld(world);
    for (bool compressed : {false, true}) {
        std::vector<uint8_t> bytes = SaveToBytes(world, compressed);
        // Byte 4, right after the 4-byte version, is the compressed flag.
        EXPECT_EQ(bytes[4], compressed ? 1 : 0);
        CWorld again;
        ASSERT_EQ(LoadBytes(again, bytes), kLoadOk) << compressed;
        // Compares full dumps rather than bytes, so every loaded field is checked in both forms.
        EXPECT_EQ(DumpWorld(again), dump) << compressed;
    }
}

// A world read from a compressed file saves plain to exactly the golden bytes, so the
// decompression leaves nothing behind in the model.
TEST(WorldFormat, CompressedFileComesBackPlainWithTheSameBody) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    std::vector<uint8_t> packed = SaveToBytes(world, true);
    CWorld again;
    ASSERT_EQ(LoadBytes(again, packed), kLoadOk);
    EXPECT_EQ(SaveToBytes(again), GoldenWorld(true, IdsOf(again)).b);
}

// 600 triangles and 300 nodes, each with a 200-character text, push the plain file past three
// default chunks, so the compressed load must read across several chunk boundaries.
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
    // Each helper returns a factory, so each case builds its own file when it is run.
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
    // Zero brushes and a root with no children, followed by the root's own object record with a
    // class name of n characters.
    auto withClass = [](size_t n) {
        return [n] {
            Raw r;
            RawHeader(r, 0, "");
            r.u32(0).u16(0);
            RawObject(r, std::string(n, 'c'), {}, true);
            r.u32(0).u32(0).str16("");
            return r;
        };
    };
    // The texture case loads and yet reads back empty, because 255 is longer than kTextureNameMax
    // (100).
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
    // A 255-character class name is accepted but cut to kPropNameLen, 30 characters.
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

TEST(WorldFormat, InvalidFilesAreRefused) {
    // The header, a brush count of 1, the given brush bytes and then the given tree.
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
    // A root with times children of the given kind, each a leaf. A brush child also carries its
    // brush index, and the root's own record follows the children.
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
            // Each vertex is 12 zero bytes, and each polygon gets zero indices and zeroed fixed
            // fields, so only the counts are under test.
            r.b.resize(r.b.size() + verts * 12u);
            r.u32(polys);
            for (uint32_t i = 0; i < polys; i++) {
                r.u32(0);
                r.b.resize(r.b.size() + 40);
                r.u32(0).str16("").u32(0).u8(0).u8(0).u8(0);
            }
        };
    };
    struct Case {
        const char* what;
        Raw file;
    };
    // Each huge count is followed by nothing. The load must come back as invalid with the world
    // left empty, whatever the count asks for.
    Raw hugeText;
    hugeText.u32(1247).u8(0).u32(0xFFFFFFF0);
    Raw hugeBrushes;
    RawHeader(hugeBrushes, 0, "");
    // 0xFFFFFFFF brushes is far above kMaxWorldBrushes, 1 << 20.
    hugeBrushes.u32(0xFFFFFFFF);
    Raw hugeProps;
    RawHeader(hugeProps, 0, "");
    hugeProps.u32(0).u16(0).u16(0).str16("").u32(0xFFFFFFFF);
    Raw hugeIndices =
        oneBrush([](Raw& r) { r.u8(0).u8(0).u8(0).u32(0).u32(1).u32(0x7FFFFFFF); }, leaf);
    Raw hugeChildren;
    RawHeader(hugeChildren, 0, "");
    hugeChildren.u32(0).u16(0xFFFF).u32(0);

    // 65536 is one above kMaxBrushItems, and nesting 257 is one above kMaxNodeDepth.
    const Case cases[] = {
        {"empty file", Raw()},
        {"vertex index out of range", oneBrush([](Raw& r) { RawTriangleBrush(r, "t", 3); }, leaf)},
        {"child kind 3", oneBrush(triangle, childOf(3, 0, 1))},
        {"brush index out of range", oneBrush(triangle, childOf(kNodeBrush, 1, 1))},
        {"brush referenced twice", oneBrush(triangle, childOf(kNodeBrush, 0, 2))},
        {"65536 vertices", oneBrush(counts(65536, 0), leaf)},
        {"65536 polygons", oneBrush(counts(0, 65536), leaf)},
        {"huge header text", hugeText},
        {"huge brush count", hugeBrushes},
        {"huge property count", hugeProps},
        {"huge index count", hugeIndices},
        {"huge child count", hugeChildren},
        {"nesting 257", DeepWorld(257)},
    };
    // A refused file must leave no brushes and no root children behind, so a failed load never
    // leaves part of a world.
    for (const Case& c : cases) {
        CWorld world;
        EXPECT_EQ(LoadBytes(world, c.file.b), kLoadInvalid) << c.what;
        EXPECT_TRUE(world.m_Brushes.empty()) << c.what;
        EXPECT_TRUE(world.m_Root.m_Children.empty()) << c.what;
    }

    // The edge values that must still load: depth 256, a brush referenced once, and 65535 vertices
    // and polygons.
    CWorld world;
    EXPECT_EQ(LoadBytes(world, DeepWorld(256).b), kLoadOk);
    EXPECT_EQ(LoadBytes(world, oneBrush(triangle, childOf(kNodeBrush, 0, 1)).b), kLoadOk);
    EXPECT_EQ(LoadBytes(world, oneBrush(counts(65535, 65535), leaf).b), kLoadOk);
}

TEST(WorldFormat, WrongVersionIsReportedBeforeAnythingElse) {
    // Only the version word is present, so this passes only if the version is checked and returned
    // before anything more is read.
    Raw r;
    r.u32(1246);
    CWorld world;
    uint32_t version = 0;
    EXPECT_EQ(LoadBytes(world, r.b, &version), kLoadWrongVersion);
    EXPECT_EQ(version, 1246u);
}

// Every prefix of a saved file, including the empty one, must be refused. Cuts of the compressed
// file land in the chunk table or in the chunk data.
TEST(WorldFormat, EveryTruncationIsRefused) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    for (bool compressed : {false, true}) {
        std::vector<uint8_t> bytes = SaveToBytes(world, compressed);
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
            // Flips the low bit, the high bit and all bits of each byte. Any of the three results
            // is allowed, and a world that loads must also save.
            for (uint8_t x : {0x01, 0x80, 0xFF}) {
                std::vector<uint8_t> bad = bytes;
                bad[i] ^= x;
                CWorld w;
                int r = LoadBytes(w, bad);
                ASSERT_TRUE(r == kLoadOk || r == kLoadInvalid || r == kLoadWrongVersion);
                if (r == kLoadOk) SaveToBytes(w);
            }
        }
    }
}

// ---- the chunk container ----

std::vector<uint8_t> Pattern(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    return v;
}

// Writes the body in a container with the given chunk size, then rewinds so that Open reads the
// container from its start.
struct Container {
    CMemStream src;
    CChunkInStream chunks;
    Container(const std::vector<uint8_t>& body, uint32_t chunkSize) {
        WriteChunkContainer(src, body.data(), static_cast<uint32_t>(body.size()), chunkSize);
        src.SeekTo(0);
        chunks.Open(src);
    }
};

// 10007 bytes in chunks of 1000 make 11 chunks, the last holding 7 bytes. The read of 2500 stops
// in the middle of a chunk, and seeking to the very end is allowed while writing there returns 0.
TEST(ChunkStream, ReadsAcrossChunksAndSeeks) {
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
    ASSERT_TRUE(c.chunks.SeekTo(10007));
    EXPECT_EQ(c.chunks.Write(b, 1), 0);
}

// A read one byte past the 100-byte body raises kRead, and a seek past it raises kSeek.
TEST(ChunkStream, ReadPastEndAndSeekBeyondRaise) {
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

// 120000 bytes split into chunks of 50000, 50000 and 20000. The table holds the count, the chunk
// size, three compressed sizes at 8 to 16 and three uncompressed sizes at 20 to 28, so the data
// starts at 32.
TEST(ChunkStream, WriterSplitsAtFiftyThousand) {
    std::vector<uint8_t> body = Pattern(120000);
    CMemStream out;
    WriteChunkContainer(out, body.data(), static_cast<uint32_t>(body.size()));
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
    // With a chunk size of 1000, offset 8 + 12 is the first uncompressed size, 8 + 20 the third,
    // and 8 + 24 the start of the first chunk's data.
    std::vector<uint8_t> body = Pattern(2500); // chunks of 1000, 1000 and 500
    auto make = [&](std::function<void(std::vector<uint8_t>&)> damage) {
        CMemStream out;
        WriteChunkContainer(out, body.data(), static_cast<uint32_t>(body.size()), 1000);
        std::vector<uint8_t> v(out.m_pBuffer, out.m_pBuffer + out.m_nLength);
        damage(v);
        return v;
    };
    auto set32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) { memcpy(&v[at], &x, 4); };
    // A bad table is a failed read; data that does not inflate is reported
    // as zlib failures are.
    enum { kTable, kInflate };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int kind;
    };
    const Case cases[] = {
        {"huge count", make([&](auto& v) { set32(v, 0, 0x10000000); }), kTable},
        {"huge chunk size", make([&](auto& v) { set32(v, 4, 0x7FFFFFFF); }), kTable},
        {"size above chunk size", make([&](auto& v) { set32(v, 8 + 12, 1001); }), kTable},
        {"more data claimed than present", make([&](auto& v) { set32(v, 8, 0x00FFFFFF); }), kTable},
        {"chunk claims less than it inflates to", make([&](auto& v) { set32(v, 8 + 12, 999); }),
         kInflate},
        {"chunk claims more than it inflates to", make([&](auto& v) { set32(v, 8 + 20, 600); }),
         kInflate},
        {"damaged chunk", make([&](auto& v) { v[8 + 24 + 5] ^= 0xFF; }), kInflate},
    };
    for (const Case& c : cases) {
        CMemStream src;
        src.Write(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        src.SeekTo(0);
        // Stays -1 when nothing is thrown, so a damaged file that is accepted fails the check just
        // as a wrongly classed error does.
        int raised = -1;
        try {
            CChunkInStream chunks;
            chunks.Open(src);
            std::vector<uint8_t> got(chunks.GetLen());
            chunks.Read(got.data(), chunks.GetLen());
        } catch (const CTalvIOException&) {
            raised = kTable;
        } catch (const CTalvMemException&) {
            raised = kInflate;
        }
        EXPECT_EQ(raised, c.kind) << c.what;
    }
}

// ---- saving ----

// Accepts a given number of bytes, then every write fails.
class CFailingStream : public CMemStream {
  public:
    explicit CFailingStream(uint32_t limit) : m_nLimit(limit) {}
    int Write(const void* src, uint32_t count) override {
        // A write that would end past the limit is refused whole, so none of its bytes are kept;
        // with a limit of 0, the very first write fails.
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
    // Fails writes at three points, starting from the first byte, and each save must end in a
    // write exception.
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
    // A new world's root already carries kRootFlag, and AddPolygon sets the polygon's back-pointer
    // to its brush.
    EXPECT_EQ(world.m_Root.m_nFlags, kRootFlag);
    CBrush* b = world.AddBrush();
    EXPECT_EQ(b->m_Bytes[0], 255);
    EXPECT_EQ(b->m_Bytes[2], 255);
    CPolygon* p = b->AddPolygon();
    EXPECT_EQ(p->m_fScaleU, 1.0f);
    EXPECT_EQ(p->m_fScaleV, 1.0f);
    EXPECT_EQ(p->m_pBrush, b);
}

// Loading into a world that already holds a file replaces its contents rather than adding to them.
TEST(WorldLoad, LoadingTwiceReplacesTheWorld) {
    CWorld world;
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    const std::string first = DumpWorld(world);
    ASSERT_EQ(LoadBytes(world, GoldenWorld(false, {}).b), kLoadOk);
    EXPECT_EQ(DumpWorld(world), first);
}

// ---- properties, pool, lookup ----

TEST(WorldProps, FactoryMakesEachTypeAndRefusesUnknown) {
    // Codes 0 to 7 each make a property and 8 and 9 give null. The long name is cut to 30
    // characters, and CreateEmpty keeps the dynamic class while clearing the name.
    for (uint32_t type = 0; type < 10; type++) {
        std::unique_ptr<CBaseProp> p(CreateProp(type, "a-name-longer-than-thirty-characters"));
        if (type > 7) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_nType, type);
        EXPECT_EQ(p->m_nFlags, 0u);
        EXPECT_EQ(std::string(p->m_Name), "a-name-longer-than-thirty-char");
        std::unique_ptr<CBaseProp> empty(p->CreateEmpty());
        EXPECT_EQ(typeid(*empty), typeid(*p));
        EXPECT_STREQ(empty->m_Name, "");
    }
}

// Equal texts share one pointer and case matters. The 400-character text gets a block of its own,
// and the first pointer stays valid after 100 more additions open new blocks.
TEST(WorldProps, StringPoolSharesEqualTextsOnly) {
    CStringPool pool;
    const char* a = pool.Add("Wall");
    EXPECT_EQ(pool.Add("Wall"), a);
    EXPECT_NE(pool.Add("wall"), a);
    const std::string big(400, 'b');
    const char* b = pool.Add(big.c_str());
    EXPECT_EQ(std::string(b), big);
    EXPECT_STREQ(a, "Wall");
    for (int i = 0; i < 100; i++)
        pool.Add(("t" + std::to_string(i)).c_str());
    EXPECT_STREQ(a, "Wall");
    EXPECT_EQ(pool.Add("t42"), pool.Add("t42"));
}

// Of two properties with the same name, the first added is found, and the match is case-sensitive.
TEST(WorldNode, FindPropIsExactAndFirst) {
    CWorldNode node;
    auto* a = AddPropTo<CRealProp>(node, kPropReal, "Speed");
    AddPropTo<CRealProp>(node, kPropReal, "Speed");
    EXPECT_EQ(node.FindProp("Speed"), a);
    EXPECT_EQ(node.FindProp("speed"), nullptr);
}

// The brush belongs to the world but hangs below a, and its own child still appears. The leading
// ";" is the root's empty name, which comes before everything else.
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
    EXPECT_EQ(order, ";a;a1;b;b1;c;");
}

} // namespace
