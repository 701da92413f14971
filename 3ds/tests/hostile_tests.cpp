// Files made to break the reader: bad lengths, counts and nesting are refused
// with an error, never crashed on or looped over.
#include "3ds_fixture.h"

#include <cstdio>
#include <random>

namespace {

using Hostile = Toolkit3ds;

Bytes Vertices(uint16_t count, int actual) {
    Bytes v;
    v.u16(count);
    for (int i = 0; i < actual * 3; ++i)
        v.f32(float(i));
    return v;
}

Bytes GoodFile() {
    Bytes mesh;
    mesh.add(Chunk(0x4110, Vertices(2, 2)));
    mesh.add(Chunk(0x4120, Bytes().u16(1).u16(0).u16(1).u16(1).u16(0).add(
                               Chunk(0x4130, Bytes().str("m").u16(1).u16(0)))));
    mesh.add(Chunk(0x4140, Bytes().u16(1).f32(0.5f).f32(0.5f)));
    Bytes obj;
    obj.str("o").add(Chunk(0x4100, mesh)).add(Chunk(0x4010));
    Bytes kfnode;
    kfnode.add(Chunk(0xB030, Bytes().u16(0)));
    kfnode.add(Chunk(0xB010, Bytes().str("o").u16(0).u16(0).u16(0xFFFF)));
    kfnode.add(Chunk(
        0xB020, Bytes().u16(0).u32(0).u32(0).u32(1).u32(0).u16(1).f32(1).f32(0).f32(0).f32(0)));
    Bytes top;
    top.add(Chunk(0x0002, Bytes().u32(3)));
    top.add(Chunk(0x3D3D, Bytes().add(Chunk(0x3D3E, Bytes().u32(3))).add(Chunk(0x4000, obj))));
    top.add(Chunk(
        0xB000,
        Bytes().add(Chunk(0xB00A, Bytes().u16(5).str("").u32(30))).add(Chunk(0xB002, kfnode))));
    top.add(Chunk(0x8000, Chunk(0x8001, Chunk(0x8002, Bytes().str("app")))));
    return Chunk(0x4D4D, top);
}

// Loads, reads every chunk's data and writes the tree out again.
void Exercise(const std::string& in, const std::string& out) {
    File3ds* f = OpenDataFile3ds(in.c_str(), "rb");
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    LoadDatabase3ds(f, db);
    if (db->topchunk) {
        DisconnectChunk3ds(db->topchunk);
        FindNamedObject3ds(db, "o");
        if (db->topchunk->tag == TAG_MAIN) FindNodeTagByNameAndType3ds(db, "o", TAG_OBJECT_NODE);
        File3ds* o = OpenDataFile3ds(out.c_str(), "wb");
        if (o && o->file) SaveDatabase3ds(o, db);
        CloseDataFile3ds(o);
    }
    DeleteDatabase3ds(&db);
    CloseDataFile3ds(f);
}

} // namespace

TEST_F(Hostile, TheGoodFileLoadsCleanly) {
    WriteBytes(Path(), GoodFile().b);
    Exercise(Path(), Path(".out"));
    EXPECT_TRUE(Codes().empty());
    Database3ds* db = LoadFile(Path(".out"));
    EXPECT_NE(FindNamedObject3ds(db, "o"), nullptr);
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
}

TEST_F(Hostile, ChunkShorterThanItsHeaderStopsTheParse) {
    for (uint32_t len : {0u, 1u, 5u}) {
        ClearErrors3ds();
        Bytes top;
        top.add(ChunkWithLength(0x3D3D, len)).add(Chunk(0x0002, Bytes().u32(3)));
        WriteBytes(Path(), Chunk(0x4D4D, top).b);
        Database3ds* db = LoadFile(Path());
        EXPECT_EQ(Codes(), (std::vector<int>{ERR_INVALID_CHUNK, ERR_READING_DATABASE,
                                             ERR_CREATING_DATABASE}));
        DeleteDatabase3ds(&db);
        CloseAllFiles3ds();
    }
}

TEST_F(Hostile, ChunkReachingPastTheFileIsRefused) {
    Bytes top;
    top.add(ChunkWithLength(0x0002, 0xFFFFFFF0u, Bytes().u32(3)));
    WriteBytes(Path(), Chunk(0x4D4D, top).b);
    Database3ds* db = LoadFile(Path());
    EXPECT_EQ(Codes(),
              (std::vector<int>{ERR_INVALID_CHUNK, ERR_READING_DATABASE, ERR_CREATING_DATABASE}));
    DeleteDatabase3ds(&db);

    ClearErrors3ds();
    WriteBytes(Path(".top"), ChunkWithLength(0x4D4D, 1000, Chunk(0x0002, Bytes().u32(3))).b);
    db = LoadFile(Path(".top"));
    EXPECT_EQ(Codes(), (std::vector<int>{ERR_INVALID_CHUNK, ERR_CREATING_DATABASE}));
    DeleteDatabase3ds(&db);

    // A file cut inside a header.
    ClearErrors3ds();
    Bytes cut = Chunk(0x4D4D, Chunk(0x0002, Bytes().u32(3)));
    cut.b.resize(cut.b.size() - 7);
    cut.b[2] = uint8_t(cut.b.size()); // top length fits the file; its child does not
    WriteBytes(Path(".cut"), cut.b);
    db = LoadFile(Path(".cut"));
    EXPECT_FALSE(Codes().empty());
    EXPECT_EQ(Codes().front(), ERR_INVALID_CHUNK);
    DeleteDatabase3ds(&db);
}

TEST_F(Hostile, NestingIsBounded) {
    // levels containers around a version chunk, under the top chunk.
    auto nested = [](int levels) {
        Bytes b;
        uint32_t total = 6 + uint32_t(levels) * 6 + 10;
        b.u16(0x4D4D).u32(total);
        for (int i = 0; i < levels; ++i)
            b.u16(0x3D3D).u32(total - 6 * uint32_t(i + 1));
        b.u16(0x0002).u32(10).u32(3);
        return b;
    };
    WriteBytes(Path(), nested(63).b); // 64 levels below the top
    Database3ds* db = LoadFile(Path());
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
    CloseAllFiles3ds();

    WriteBytes(Path(), nested(64).b);
    db = LoadFile(Path());
    EXPECT_EQ(Codes(),
              (std::vector<int>{ERR_INVALID_CHUNK, ERR_READING_DATABASE, ERR_CREATING_DATABASE}));
    DeleteDatabase3ds(&db);
    CloseAllFiles3ds();

    ClearErrors3ds();
    WriteBytes(Path(), nested(100000).b);
    db = LoadFile(Path());
    EXPECT_EQ(Codes().front(), ERR_INVALID_CHUNK);
    DeleteDatabase3ds(&db);
}

TEST_F(Hostile, CountsThatDoNotFitAreRefusedBeforeAllocating) {
    struct Case {
        uint16_t tag;
        Bytes body;
    };
    std::vector<Case> cases = {
        {0x4110, Vertices(60000, 1)},
        {0x4111, Bytes().u16(9).u16(1)},
        {0x4140, Bytes().u16(2).f32(0).f32(0)},
        {0x4130, Bytes().str("m").u16(5).u16(0)},
        {0xB020, Bytes().u16(0).u32(0).u32(0).u32(0xFFFFFFFFu).u32(0).u16(0)},
        {0xB026, Bytes().u16(0).u32(0).u32(0).u32(0x10000000u)},
        {0xB021, Bytes().u16(0).u32(0).u32(0).u32(1).u32(0).u16(0x1F).f32(0)},
        {0x0002, Bytes().u16(3)},          // a long needs 4 bytes
        {0x8002, Bytes().u8('a').u8('b')}, // no terminating 0 in the chunk
        {0xB00A, Bytes().u16(5).u8('x')},  // string runs into the chunk's end
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << c.tag);
        ClearErrors3ds();
        WriteBytes(Path(), Chunk(c.tag, c.body).b);
        File3ds* f = OpenDataFile3ds(Path().c_str(), "rb");
        Chunk3dsNode* n = nullptr;
        NewChunk3ds(&n);
        n->readindex = f->index;
        ReadChunkHeaderAt3ds(n);
        EXPECT_EQ(ReadChunkData3ds(n), nullptr);
        EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_CHUNK});
        DeleteChunk3ds(&n);
        CloseDataFile3ds(f);
    }
}

TEST_F(Hostile, FaceCountBeyondTheChunkStopsTheParse) {
    Bytes faces = Bytes().u16(5000).u16(0).u16(1).u16(2).u16(0);
    WriteBytes(Path(), Chunk(0x4D4D, Chunk(0x4100, Chunk(0x4120, faces))).b);
    Database3ds* db = LoadFile(Path());
    EXPECT_EQ(Codes(),
              (std::vector<int>{ERR_INVALID_CHUNK, ERR_READING_DATABASE, ERR_CREATING_DATABASE}));
    DeleteDatabase3ds(&db);
}

TEST_F(Hostile, ExtendedDataCannotLoop) {
    // Children in range that all claim too much: each is dropped and the
    // parse moves on by one header, to the entry's end.
    Bytes entry;
    for (int i = 0; i < 50; ++i)
        entry.add(ChunkWithLength(0x8003, 0xFFFFFFFFu));
    WriteBytes(Path(), Chunk(0x4D4D, Chunk(0x8001, entry)).b);
    Database3ds* db = LoadFile(Path());
    EXPECT_TRUE(Codes().empty());
    Chunk3dsNode* e = db->topchunk->children;
    EXPECT_EQ(e->children, nullptr);
    DeleteDatabase3ds(&db);
}

// Random damage to a good file, never crashed on: what the toolkit reads and
// saves without an error reads back from its saved copy without one, and the
// rest is refused with an error.
TEST_F(Hostile, RandomDamageIsRefusedOrSavedReadably) {
    const std::vector<uint8_t> good = GoodFile().b;
    std::mt19937 rng(3);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> bad = good;
        int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % bad.size();
            switch (rng() % 4) {
            case 0:
                bad[at] = uint8_t(rng());
                break;
            case 1:
                bad[at] = 0xFF;
                break;
            case 2:
                bad[at] = 0;
                break;
            case 3:
                bad.resize(at + 1);
                break;
            }
        }
        ignoreerrors3ds = round % 3 == 0;
        WriteBytes(Path(), bad);
        std::remove(Path(".out").c_str());
        Exercise(Path(), Path(".out"));
        bool clean = Codes().empty();
        ClearErrors3ds();
        CloseAllFiles3ds();
        ignoreerrors3ds = false;
        if (!clean || !Exists(Path(".out"))) {
            refused += !clean;
            continue;
        }
        ++accepted;
        Database3ds* back = LoadFile(Path(".out"));
        EXPECT_TRUE(Codes().empty()) << "the saved copy of an accepted file does not read back";
        EXPECT_NE(back->topchunk, nullptr);
        DeleteDatabase3ds(&back);
        ClearErrors3ds();
        CloseAllFiles3ds();
    }
    // The damage must leave both kinds of file, or one half goes untested.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(refused, 20);
}

// Found by fuzzing: an extended-data entry ending in the first four bytes of
// a child header. Read on into the next chunk, that header was dropped and
// the parse went on two bytes into the next chunk, where its length happened
// to read as a small chunk; a save wrote the entry's own bytes and then that
// small chunk, and the saved file no longer loaded. The cut header now ends
// the entry's children and the next chunk is read where it starts.
TEST_F(Hostile, ExtendedChildHeaderCutByItsEntryEndsTheEntry) {
    const uint32_t length = 0x00065A5A; // read 2 bytes in: tag 0x5A5A, length 6
    Bytes inner = ChunkWithLength(0x5A5C, length - 8);
    inner.b.resize(length - 8);
    Bytes next = ChunkWithLength(0x5A5B, length, Bytes().u16(0).add(inner));
    Bytes entry = Bytes().u16(0x8002).u16(0); // tag and half a length
    WriteBytes(Path(), Chunk(0x4D4D, Chunk(0x8001, entry).add(next)).b);

    Database3ds* db = LoadFile(Path());
    ASSERT_TRUE(Codes().empty());
    EXPECT_EQ(Tags(db->topchunk), (std::vector<uint32_t>{0x8001, 0x5A5B}));
    EXPECT_EQ(db->topchunk->children->children, nullptr);
    EXPECT_EQ(db->topchunk->children->sibling->position, 16u);
    SaveFile(Path(".out"), db);
    ASSERT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);

    Database3ds* back = LoadFile(Path(".out"));
    EXPECT_TRUE(Codes().empty());
    EXPECT_EQ(Tags(back->topchunk),
              (std::vector<uint32_t>{0x0002, 0x3D3D, 0xB000, 0x8001, 0x5A5B}));
    auto* raw = static_cast<RawData3ds*>(ReadChunkData3ds(Find(back->topchunk, 0x5A5B)));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->size, length - 6);
    DeleteDatabase3ds(&back);
}

// Why a load failed: the toolkit's codes stay as they were, and the reason
// names the chunk and where it lies.
TEST_F(Hostile, FailedLoadsSayWhyAndWhere) {
    Bytes top = Chunk(0x0002, Bytes().u32(3));
    Bytes past = top;
    past.add(ChunkWithLength(0x3D3D, 1000));
    Bytes shortChunk = top;
    shortChunk.add(ChunkWithLength(0x3D3D, 3));
    Bytes cut = Chunk(0x4D4D, Chunk(0x0002, Bytes().u32(3)));
    cut.b.resize(cut.b.size() - 7);
    cut.b[2] = uint8_t(cut.b.size());
    Bytes deep;
    const int levels = kMaxChunkDepth3ds + 1;
    uint32_t total = 6 + uint32_t(levels) * 6;
    deep.u16(0x4D4D).u32(total);
    for (int i = 0; i < levels; ++i)
        deep.u16(0x3D3D).u32(total - 6 * uint32_t(i + 1));
    Bytes badName = Chunk(0x3D3D, Chunk(0x4000, Bytes().str("much too long a name")));
    Bytes badNode = Chunk(
        0xB000,
        Chunk(0xB002,
              Chunk(0xB030, Bytes().u16(0))
                  .add(Chunk(0xB010, Bytes().str("much too long").u16(0).u16(0).u16(0xFFFF)))));
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        LoadErrorCode code;
        int64_t offset;
        std::string text;
    } cases[] = {
        {"child past the file", Chunk(0x4D4D, past).b, LOAD_TRUNCATED, 16,
         "chunk 0x3D3D at byte 16 runs past the end of the file (it ends at byte 1016, the file "
         "at 22)"},
        {"child shorter than its header", Chunk(0x4D4D, shortChunk).b, LOAD_BAD_VALUE, 16,
         "chunk 0x3D3D at byte 16 has length 3, less than its 6-byte header"},
        {"cut inside a header", cut.b, LOAD_TRUNCATED, 6,
         "chunk header at byte 6 runs past the end of the file (ends at 9)"},
        {"top past the file", ChunkWithLength(0x4D4D, 1000, top).b, LOAD_TRUNCATED, 0,
         "chunk 0x4D4D at byte 0 runs past the end of the file (it ends at byte 1000, the file "
         "at 16)"},
        {"too deep", deep.b, LOAD_TOO_LARGE, 6 + 6 * 64,
         "chunks nest deeper than 64 levels at byte 390"},
        {"container data", Chunk(0x4D4D, badName).b, LOAD_BAD_VALUE, 12,
         "chunk 0x4000 at byte 12 of length 27: its own data cannot be read: object name \"much "
         "too long a name\" at byte 12 is longer than 10 characters"},
        {"node header", Chunk(0x4D4D, badNode).b, LOAD_BAD_VALUE, -1,
         "the keyframer nodes cannot be read: node name \"much too long\" at byte 26 is longer "
         "than 10 characters"},
        {"another kind", Chunk(0x1234, top).b, LOAD_NOT_THIS_KIND, 0,
         "starts with chunk 0x1234, not a 3DS mesh file (0x4D4D), project (0xC23D) or material "
         "library (0x3DAA)"},
        {"too short", Bytes().u16(0x4D4D).u8(1).b, LOAD_NOT_THIS_KIND, 0,
         "the file has 3 bytes, too few for a 3DS file"},
    };
    for (const auto& c : cases) {
        ClearErrors3ds();
        CloseAllFiles3ds();
        WriteBytes(Path(), c.bytes);
        File3ds* f = OpenDataFile3ds(Path().c_str(), "rb");
        Database3ds* db = nullptr;
        NewDatabase3ds(&db);
        LoadError err;
        LoadDatabase3ds(f, db, &err);
        EXPECT_EQ(err.code, c.code) << c.what;
        EXPECT_EQ(err.offset, c.offset) << c.what;
        EXPECT_EQ(err.text, c.text) << c.what;
        // The toolkit's own report is as it was: an error for every damaged
        // file, none for a file of another kind.
        EXPECT_EQ(errorflag3ds, c.code != LOAD_NOT_THIS_KIND || c.bytes.size() < 6) << c.what;
        DeleteDatabase3ds(&db);
    }
}

TEST_F(Hostile, FilesThatCannotBeReadSayWhy) {
    LoadError missing;
    File3ds* f = OpenDataFile3ds("t3ds_no_such_file.3ds", "rb");
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    LoadDatabase3ds(f, db, &missing);
    EXPECT_EQ(missing.code, LOAD_CANNOT_OPEN);
    EXPECT_EQ(missing.text, "cannot be opened: No such file or directory");

    ClearErrors3ds();
    LoadError folder;
    f = OpenDataFile3ds(".", "rb");
    LoadDatabase3ds(f, db, &folder);
    EXPECT_EQ(folder.code, LOAD_CANNOT_OPEN);
    EXPECT_EQ(folder.text, "is a folder, not a file");
    EXPECT_TRUE(errorflag3ds);

    // A good file gives no reason.
    ClearErrors3ds();
    WriteBytes(Path(), GoodFile().b);
    LoadError none;
    LoadDatabase3ds(OpenDataFile3ds(Path().c_str(), "rb"), db, &none);
    EXPECT_FALSE(none.Failed());
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
}
