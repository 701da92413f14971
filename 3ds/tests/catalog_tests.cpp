// Every catalogue tag round-trips through encode and decode, copy and free;
// and the tags with special shapes keep their file order.
#include "3ds_fixture.h"

#include <cstring>

namespace {

using Catalog = Toolkit3ds;

// Treats the bytes at offset off in rec as a T. The offsets come from a layout's fields.
template <typename T> T& At(void* rec, uint16_t off) {
    return *reinterpret_cast<T*>(static_cast<char*>(rec) + off);
}

// Returns a malloc'd string of len characters: first, first+1, … restarting after 26. Text(3, 'a')
// is "abc".
char* Text(size_t len, char first) {
    char* s = static_cast<char*>(malloc(len + 1));
    for (size_t i = 0; i < len; ++i)
        s[i] = char(first + i % 26);
    s[len] = 0;
    return s;
}

// Fills a record with values that differ per field, following its layout.
void Fill(void* rec, const Layout3ds* layout, int seed) {
    // Values depend on the field index, the element index and the seed, so a dropped or swapped
    // field changes the written bytes.
    for (int i = 0; i < layout->nfields; ++i) {
        const Field3ds& f = layout->fields[i];
        char* at = static_cast<char*>(rec) + f.offset;
        switch (f.kind) {
        case FIELD_BYTE:
            for (int k = 0; k < f.n; ++k)
                at[k] = char(seed + 3 * k + i);
            break;
        case FIELD_SHORT:
            for (int k = 0; k < f.n; ++k)
                reinterpret_cast<uint16_t*>(at)[k] = uint16_t(1000 * i + k + seed);
            break;
        case FIELD_LONG:
            for (int k = 0; k < f.n; ++k)
                reinterpret_cast<uint32_t*>(at)[k] = uint32_t(100000 * (i + 1) + k + seed);
            break;
        case FIELD_FLOAT:
            for (int k = 0; k < f.n; ++k)
                reinterpret_cast<float*>(at)[k] = 0.25f * float(k + 1) + float(i + seed);
            break;
        case FIELD_STRING:
            // A bounded string gets as many characters as its bound, up to 40; an unbounded one (n
            // 0) gets 20. A bound of 10 gives ten letters.
            At<char*>(rec, f.offset) = Text(f.n == 0 ? 20 : (f.n > 40 ? 40 : f.n), char('a' + i));
            break;
        case FIELD_FIXSTRING:
            // One character fewer than the field width, so the text and its terminator fill the
            // fixed field exactly.
            At<char*>(rec, f.offset) = Text(f.n - 1u, 'K');
            break;
        case FIELD_ARRAY:
        case FIELD_RESTARRAY: {
            // Three elements each time. With elemWidth 4 and three scalars that is 36 bytes, and
            // the count goes to countOffset as a uint16_t.
            uint32_t bytes = 3u * f.elemWidth * f.elemScalars;
            auto* block = static_cast<uint8_t*>(malloc(bytes));
            for (uint32_t k = 0; k < bytes; ++k)
                block[k] = uint8_t(k * 7 + seed);
            At<uint16_t>(rec, f.countOffset) = 3;
            At<void*>(rec, f.offset) = block;
            break;
        }
        case FIELD_RAW: {
            // A raw field with no set size gets 5 bytes; its byte count is stored as a uint32_t.
            uint32_t n = f.n ? f.n : 5;
            auto* block = static_cast<uint8_t*>(malloc(n));
            for (uint32_t k = 0; k < n; ++k)
                block[k] = uint8_t(0xA0 + k);
            At<uint32_t>(rec, f.countOffset) = n;
            At<void*>(rec, f.offset) = block;
            break;
        }
        case FIELD_TRACK: {
            // The whole record is the track, so f.offset is not used here.
            auto* t = static_cast<TrackData3ds*>(rec);
            t->flags = 0x40;
            t->keyCount = 3;
            t->keys = static_cast<KeyFields3ds*>(calloc(3, sizeof(KeyFields3ds)));
            // Flag bits 1, 2, 4, 8 and 16 select tension, continuity, bias, ease to and ease from.
            // Key 0 has none, key 1 all five, key 2 tension and bias, so both stored and absent
            // spline values are exercised.
            const uint16_t flags[3] = {0, 0x1F, 0x05};
            for (int k = 0; k < 3; ++k) {
                KeyFields3ds& key = t->keys[k];
                key.time = uint32_t(10 * k);
                key.flags = flags[k];
                if (flags[k] & 1) key.tension = 0.5f;
                if (flags[k] & 2) key.continuity = -0.5f;
                if (flags[k] & 4) key.bias = 0.25f;
                if (flags[k] & 8) key.easeTo = 1.0f;
                if (flags[k] & 16) key.easeFrom = 2.0f;
            }
            // f.n is the bytes per key value. Width 1 means text such as morph names, each bounded
            // by f.n. Otherwise it is floats: f.n 16 gives 3·16/4 = 12 floats.
            if (f.n) {
                t->values = calloc(3, f.n);
                if (f.elemWidth == 1)
                    for (int k = 0; k < 3; ++k)
                        snprintf(static_cast<char*>(t->values) + k * f.n, f.n, "morph%d", k);
                else
                    for (uint32_t k = 0; k < 3u * f.n / 4; ++k)
                        static_cast<float*>(t->values)[k] = float(k) * 1.5f;
            }
            break;
        }
        }
    }
}

} // namespace

// Writes a chunk node alone into a file and returns the file's bytes.
static std::vector<uint8_t> WriteAlone(Chunk3dsNode* c, const std::string& path) {
    File3ds* f = OpenDataFile3ds(path.c_str(), "wb");
    // "wb" truncates the file, and closing before reading makes the written bytes visible to
    // ReadBytes.
    WriteChunk3ds(c, f->index);
    CloseDataFile3ds(f);
    return ReadBytes(path);
}

// Reads the chunk at offset 0 of a file, with its data decoded.
static Chunk3dsNode* ReadAlone(const std::string& path) {
    File3ds* f = OpenDataFile3ds(path.c_str(), "rb");
    Chunk3dsNode* c = nullptr;
    NewChunk3ds(&c);
    // The chunk reads its header and data from this file, so the file stays open; the round-trip
    // loop closes it with CloseAllFiles3ds, and other tests leave it to TearDown.
    c->readindex = f->index;
    ReadChunkHeaderAt3ds(c);
    ReadChunkData3ds(c);
    return c;
}

TEST_F(Catalog, EveryTagRoundTrips) {
    int rows = 0;
    const TagInfo3ds* table = GetTagTable3ds(&rows);
    for (int r = 0; r < rows; ++r) {
        const TagInfo3ds& row = table[r];
        // Visits every tag of every table row, first to last by step.
        for (uint32_t tag = row.first; tag <= row.last; tag += row.step) {
            if (row.kind == TAGKIND_MEMORY) continue; // never written
            SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << tag);
            // Each tag must map back to the row it came from.
            ASSERT_EQ(LookupTag3ds(uint16_t(tag)), &row);
            Chunk3dsNode* c = nullptr;
            NewChunkOfTag3ds(&c, uint16_t(tag));
            void* rec = AllocChunkData3ds(c);
            // A record is allocated exactly for rows that have a layout.
            ASSERT_EQ(rec != nullptr, row.layout != nullptr);
            // The seed is the tag's low six bits: 0x4150 gives 16.
            if (rec) Fill(rec, row.layout, int(tag & 0x3F));
            // Measured before writing; the file must hold the six-byte header plus exactly this
            // many bytes, and writing sets c->size to that total.
            uint32_t length = ChunkDataLength3ds(c);

            auto written = WriteAlone(c, Path());
            ASSERT_TRUE(Codes().empty());
            EXPECT_EQ(written.size(), 6u + length);
            EXPECT_EQ(c->size, written.size());

            Chunk3dsNode* back = ReadAlone(Path());
            ASSERT_TRUE(Codes().empty());
            EXPECT_EQ(back->tag, tag);
            ASSERT_EQ(back->data != nullptr, rec != nullptr);
            EXPECT_EQ(ChunkDataLength3ds(back), length);

            // A memory-only deep copy of what was read writes the same bytes.
            Chunk3dsNode* copy = nullptr;
            NewChunkOfTag3ds(&copy, uint16_t(tag));
            // Copying the read-back chunk into a fresh one checks a deep copy: new data pointer,
            // same bytes.
            DuplicateChunkData3ds(back, copy);
            ASSERT_TRUE(Codes().empty());
            if (rec) {
                EXPECT_NE(copy->data, back->data);
            }
            EXPECT_EQ(WriteAlone(copy, Path(".copy")), written);
            // ...and so does the decoded record itself.
            EXPECT_EQ(WriteAlone(back, Path(".back")), written);
            ASSERT_TRUE(Codes().empty());

            DeleteChunk3ds(&c);
            DeleteChunk3ds(&copy);
            DeleteChunk3ds(&back);
            // Closes every file so the next tag can reopen the same paths.
            CloseAllFiles3ds();
        }
    }
}

TEST_F(Catalog, TheViewChunksHoldTheWidthFirstInTheFile) {
    // The view record holds the width first, then the target's three floats, and writes back
    // unchanged.
    Bytes body = Bytes().f32(2.5f).f32(1).f32(2).f32(3);
    WriteBytes(Path(), Chunk(0x3010, body).b);
    Chunk3dsNode* c = ReadAlone(Path());
    auto* v = static_cast<ViewData3ds*>(c->data);
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v->width, 2.5f);
    EXPECT_FLOAT_EQ(v->target.x, 1);
    EXPECT_FLOAT_EQ(v->target.z, 3);
    EXPECT_EQ(WriteAlone(c, Path(".out")), Chunk(0x3010, body).b);
    DeleteChunk3ds(&c);

    // For the user view, the fourth float is the back angle and the fifth begins the target.
    Bytes user = Bytes().f32(4).f32(5).f32(6).f32(7).f32(8).f32(9).f32(10);
    WriteBytes(Path(".user"), Chunk(0x3070, user).b);
    c = ReadAlone(Path(".user"));
    auto* u = static_cast<ViewUserData3ds*>(c->data);
    EXPECT_FLOAT_EQ(u->width, 4);
    EXPECT_FLOAT_EQ(u->backAngle, 7);
    EXPECT_FLOAT_EQ(u->target.x, 8);
    DeleteChunk3ds(&c);
}

TEST_F(Catalog, SmoothingCountComesFromTheLength) {
    // No count is stored: 20 bytes of uint32 values give a count of 5.
    Bytes body = Bytes().u32(1).u32(2).u32(4).u32(8).u32(16);
    WriteBytes(Path(), Chunk(0x4150, body).b);
    Chunk3dsNode* c = ReadAlone(Path());
    auto* s = static_cast<SmoothArray3ds*>(c->data);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 5);
    EXPECT_EQ(s->groups[4], 16u);
    EXPECT_EQ(WriteAlone(c, Path(".out")), Chunk(0x4150, body).b);
    DeleteChunk3ds(&c);
}

TEST_F(Catalog, UnknownTagsKeepTheirBytes) {
    // An unknown tag with an empty body has no record; with a body it keeps the raw bytes and
    // writes them back.
    WriteBytes(Path(), Chunk(0x0777).b);
    Chunk3dsNode* c = ReadAlone(Path());
    EXPECT_EQ(c->data, nullptr);
    EXPECT_EQ(WriteAlone(c, Path(".out")), Chunk(0x0777).b);
    DeleteChunk3ds(&c);

    Bytes body = Bytes().u8(9).u8(8).u8(7).u8(6);
    WriteBytes(Path(".ten"), Chunk(0x0777, body).b);
    c = ReadAlone(Path(".ten"));
    auto* raw = static_cast<RawData3ds*>(c->data);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->size, 4u);
    EXPECT_EQ(raw->bytes[3], 6);
    EXPECT_EQ(WriteAlone(c, Path(".out")), Chunk(0x0777, body).b);
    DeleteChunk3ds(&c);

    Chunk3dsNode* fresh = nullptr;
    NewChunkOfTag3ds(&fresh, 0x0777);
    // A size of 10 leaves 4 bytes after the header, which the allocated raw record holds zeroed.
    fresh->size = 10;
    raw = static_cast<RawData3ds*>(AllocChunkData3ds(fresh));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->size, 4u);
    EXPECT_EQ(raw->bytes[0], 0);
    DeleteChunk3ds(&fresh);
}

// Eleven characters fail to read, with no record and ERR_READING_FILE; exactly ten read back.
TEST_F(Catalog, ObjectNameLongerThanTenFailsToRead) {
    WriteBytes(Path(), Chunk(0x4000, Bytes().str("elevenchars")).b);
    Chunk3dsNode* c = ReadAlone(Path());
    EXPECT_EQ(c->data, nullptr);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_READING_FILE});
    DeleteChunk3ds(&c);
    // Cleared so that the second read is checked against an empty error list.
    ClearErrors3ds();
    WriteBytes(Path(".ten"), Chunk(0x4000, Bytes().str("tenletters")).b);
    c = ReadAlone(Path(".ten"));
    EXPECT_STREQ(static_cast<StringData3ds*>(c->data)->text, "tenletters");
    DeleteChunk3ds(&c);
}

TEST_F(Catalog, TracksKeepOnlyTheSplineValuesTheirFlagsName) {
    Bytes body;
    // Track flags 3, two zero words, then a key count of 2.
    body.u16(3).u32(0).u32(0).u32(2);
    body.u32(0).u16(0x05).f32(0.5f).f32(0.25f).f32(1).f32(2).f32(3).f32(4); // tension, bias
    // Key 1 at time 30 with flags 0 stores no spline values, only its four floats; these are
    // values[4] … values[7].
    body.u32(30).u16(0).f32(0).f32(0).f32(1).f32(0);
    WriteBytes(Path(), Chunk(0xB021, body).b);
    Chunk3dsNode* c = ReadAlone(Path());
    auto* t = static_cast<TrackData3ds*>(c->data);
    ASSERT_NE(t, nullptr);
    // Writing back the same bytes shows that each key's flags alone decide which spline values go
    // to the file.
    EXPECT_EQ(t->flags, 3);
    ASSERT_EQ(t->keyCount, 2u);
    EXPECT_FLOAT_EQ(t->keys[0].tension, 0.5f);
    EXPECT_FLOAT_EQ(t->keys[0].continuity, 0);
    EXPECT_FLOAT_EQ(t->keys[0].bias, 0.25f);
    EXPECT_EQ(t->keys[1].time, 30u);
    EXPECT_FLOAT_EQ(static_cast<float*>(t->values)[7], 0.0f);
    EXPECT_FLOAT_EQ(static_cast<float*>(t->values)[6], 1.0f);
    EXPECT_EQ(WriteAlone(c, Path(".out")), Chunk(0xB021, body).b);
    DeleteChunk3ds(&c);

    Bytes morph;
    // A morph key holds its target name as the value.
    morph.u16(0).u32(0).u32(0).u32(1).u32(5).u16(0).str("target");
    WriteBytes(Path(".morph"), Chunk(0xB026, morph).b);
    c = ReadAlone(Path(".morph"));
    t = static_cast<TrackData3ds*>(c->data);
    EXPECT_STREQ(static_cast<char*>(t->values), "target");
    EXPECT_EQ(WriteAlone(c, Path(".out")), Chunk(0xB026, morph).b);
    DeleteChunk3ds(&c);
}

TEST_F(Catalog, FixedStringsArePaddedAndLongStringsRefused) {
    Chunk3dsNode* c = nullptr;
    NewChunkOfTag3ds(&c, 0x7011);
    auto* v = static_cast<ViewportData3ds*>(AllocChunkData3ds(c));
    v->cameraName = strdup("cam");
    auto bytes = WriteAlone(c, Path());
    // The last 11 bytes are the camera name, zero-padded.
    ASSERT_EQ(bytes.size(), 6u + 14 + 4 + 12 + 8 + 11);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 11, bytes.end()),
              (std::vector<uint8_t>{'c', 'a', 'm', 0, 0, 0, 0, 0, 0, 0, 0}));
    DeleteChunk3ds(&c);

    NewChunkOfTag3ds(&c, 0x4000);
    static_cast<StringData3ds*>(AllocChunkData3ds(c))->text = strdup("waytoolongname");
    WriteAlone(c, Path());
    // A 14-character object name is refused on write with ERR_STRING_TOO_LONG.
    EXPECT_EQ(Codes(), std::vector<int>{ERR_STRING_TOO_LONG});
    DeleteChunk3ds(&c);
}

// 0x8009 has no data of its own and no children: whatever it holds is
// skipped, never parsed as chunks.
TEST_F(Catalog, ExtendedDataFlagSkipsWhatItHolds) {
    Bytes top;
    top.add(Chunk(
        0x3D3D, Bytes().add(Chunk(0x8009, Bytes().str("abc"))).add(Chunk(0x3D3E, Bytes().u32(3)))));
    WriteBytes(Path(), Chunk(0x4D4D, top).b);
    Database3ds* db = LoadFile(Path());
    EXPECT_TRUE(Codes().empty());
    Chunk3dsNode* flag = Find(db->topchunk, 0x8009);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->children, nullptr);
    // Finding 0x3D3E after it shows the loader used 0x8009's length to reach the next sibling
    // without parsing "abc".
    EXPECT_NE(Find(db->topchunk, 0x3D3E), nullptr);
    DeleteDatabase3ds(&db);
}

TEST_F(Catalog, ContainersSkipTheirOwnDataToReachChildren) {
    // 0x4120 with two faces, then a material group child.
    Bytes faces;
    // Two faces of four shorts each: 18 bytes of data before the 0x4130 child.
    faces.u16(2).u16(0).u16(1).u16(2).u16(0).u16(2).u16(3).u16(0).u16(0);
    faces.add(Chunk(0x4130, Bytes().str("mat").u16(1).u16(1)));
    Bytes light = Bytes().f32(1).f32(2).f32(3).add(
        Chunk(0x4610, Bytes().f32(0).f32(0).f32(0).f32(30).f32(40)));
    Bytes layout = Bytes().u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u16(7).add(
        Chunk(0x7020, Bytes().u16(1).u16(2).u16(3).u16(4)));
    // 0xD000, not in the catalogue, has four data bytes and a child; after a save and reload it
    // keeps both.
    Bytes d000 = Bytes().u32(0xDEADBEEF).add(Chunk(0x0030, Bytes().u16(50)));
    Bytes top;
    top.add(Chunk(0x4120, faces))
        .add(Chunk(0x4600, light))
        .add(Chunk(0x7001, layout))
        .add(Chunk(0xD000, d000));
    WriteBytes(Path(), Chunk(0x4D4D, top).b);
    Database3ds* db = LoadFile(Path());
    ASSERT_TRUE(Codes().empty());
    Chunk3dsNode* c = db->topchunk->children;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->children->tag, 0x4130u);
    EXPECT_EQ(c->sibling->children->tag, 0x4610u);
    EXPECT_EQ(c->sibling->sibling->children->tag, 0x7020u);
    EXPECT_EQ(c->sibling->sibling->sibling->children->tag, 0x0030u);
    // Loading reads headers only, so this reads the group's data from the open file now.
    auto* group = static_cast<FaceMaterial3ds*>(ReadChunkData3ds(c->children));
    EXPECT_STREQ(group->name, "mat");
    EXPECT_EQ(group->faces[0], 1);
    File3ds* out = OpenDataFile3ds(Path(".out").c_str(), "wb");
    SaveDatabase3ds(out, db);
    CloseDataFile3ds(out);
    DeleteDatabase3ds(&db);
    Database3ds* back = LoadFile(Path(".out"));
    ASSERT_TRUE(Codes().empty());
    Chunk3dsNode* raw = nullptr;
    SearchChunk3ds(back->topchunk, 0xD000, &raw);
    ASSERT_NE(raw, nullptr);
    auto* d = static_cast<RawData3ds*>(ReadChunkData3ds(raw));
    ASSERT_EQ(d->size, 4u);
    // Little-endian: 0xDEADBEEF is stored with 0xEF first.
    EXPECT_EQ(d->bytes[0], 0xEF);
    EXPECT_EQ(raw->children->tag, 0x0030u);
    DeleteDatabase3ds(&back);
}
