// The chunk tree: node handling, ranks, lazy parsing, copying and writing.
#include "3ds_fixture.h"

#include <cstring>

namespace {

using ChunkTree = Toolkit3ds;
using ChunkDeath = Toolkit3ds;

// The vertex body is a u16 count of 3 followed by nine floats 0 through 8. Point i therefore holds
// x=3i, y=3i+1 and z=3i+2, which is why later checks expect points[2].z == 8 and points[1].x == 3.
// The body is 2 + 36 = 38 bytes, or a 44-byte chunk once the header is added.
Bytes Vertices() {
    Bytes v;
    v.u16(3);
    for (int i = 0; i < 9; ++i)
        v.f32(float(i));
    return v;
}

// The face body has a count of 1 and then one face of five u16 values: indices 0, 1 and 2 followed
// by 7. That is 10 bytes, and the last value reads back as faces[0].flags.
Bytes Faces() {
    Bytes f;
    f.u16(1).u16(0).u16(1).u16(2).u16(7);
    return f;
}

// 4D4D { 0002, 3D3D { 3D3E, 4000 "box" { 4100 { 4110, 4120 } } } }
Bytes SampleFile() {
    // The tree is built from the innermost chunk outward because each Chunk call needs its
    // finished body to work out the length. The named object's body starts with "box" plus its
    // terminator (4 bytes), and its 0x4100 child follows.
    Bytes mesh;
    mesh.add(Chunk(0x4110, Vertices())).add(Chunk(0x4120, Faces()));
    Bytes obj;
    obj.str("box").add(Chunk(0x4100, mesh));
    Bytes editor;
    // 0x3D3E here and 0x0002 below each hold a single u32 value of 3.
    editor.add(Chunk(0x3D3E, Bytes().u32(3))).add(Chunk(0x4000, obj));
    Bytes top;
    top.add(Chunk(0x0002, Bytes().u32(3))).add(Chunk(0x3D3D, editor));
    return Chunk(0x4D4D, top);
}

// Every chunk's length matches its content: walking the bytes by lengths
// lands exactly on each parent's end.
void ExpectConsistent(const std::vector<uint8_t>& b, size_t pos, size_t end) {
    // This walks one level only. Each header is a 2-byte tag followed by a little-endian 32-bit
    // length at offsets 2..5, and that length counts the 6-byte header itself. Nested children are
    // not visited.
    while (pos < end) {
        // The whole 6-byte header has to fit before its length bytes are read.
        ASSERT_LE(pos + 6, end);
        uint32_t len = uint32_t(b[pos + 2]) | uint32_t(b[pos + 3]) << 8 |
                       uint32_t(b[pos + 4]) << 16 | uint32_t(b[pos + 5]) << 24;
        // A length below 6 cannot hold its own header. A length of 0 would never move pos forward.
        ASSERT_GE(len, 6u);
        // A chunk must not run past the end of the range that contains it.
        ASSERT_LE(pos + len, end);
        pos += len;
    }
    // The walk ends exactly on end only if the sibling lengths add up to the whole range.
    EXPECT_EQ(pos, end);
}

} // namespace

// NewChunkOfTag3ds sets only the tag and attaches no data or links. The value 255 in readindex and
// writeindex means no file slot; DetachDatabase3ds leaves chunks with the same value (see the
// detach test).
TEST_F(ChunkTree, NewChunkIsClearedWithNoSlots) {
    Chunk3dsNode* c = nullptr;
    NewChunkOfTag3ds(&c, 0x4000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tag, 0x4000u);
    EXPECT_EQ(c->size, 0u);
    EXPECT_EQ(c->position, 0u);
    EXPECT_EQ(c->data, nullptr);
    EXPECT_EQ(c->children, nullptr);
    EXPECT_EQ(c->sibling, nullptr);
    EXPECT_EQ(c->readindex, 255);
    EXPECT_EQ(c->writeindex, 255);
    // DeleteChunk3ds takes the address of the caller's pointer and sets it to null.
    DeleteChunk3ds(&c);
    EXPECT_EQ(c, nullptr);
}

// Children are kept ordered by ChunkOrderRank3ds, and inserting a child places it by rank instead
// of appending it. Among equal ranks, insertion order is kept: 0x4010, 0x4012 and 0x4011 stay as
// added, while 0x4100, added last, moves in front of all three.
TEST_F(ChunkTree, InsertKeepsEqualRanksInOrderAndHigherRanksFirst) {
    Chunk3dsNode* obj = nullptr;
    NewChunkOfTag3ds(&obj, 0x4000);
    AddChild(obj, 0x4010);
    AddChild(obj, 0x4012);
    AddChild(obj, 0x4011);
    AddChild(obj, 0x4100); // rank 2 goes before the flags
    EXPECT_EQ(Tags(obj), (std::vector<uint32_t>{0x4100, 0x4010, 0x4012, 0x4011}));

    // The mesh is obj's first child because ranking put 0x4100 at the front.
    Chunk3dsNode* mesh = obj->children;
    for (uint16_t t : {0x4110, 0x4140, 0x4160, 0x4120, 0x4165})
        AddChild(mesh, t);
    // These five tags come out exactly in the order they were added.
    EXPECT_EQ(Tags(mesh), (std::vector<uint32_t>{0x4110, 0x4140, 0x4160, 0x4120, 0x4165}));

    // The three children are added in the reverse of the expected order, and they come out as
    // 0x0002, 0x3D3D, 0xB000, so the order comes from rank.
    Chunk3dsNode* main = nullptr;
    NewChunkOfTag3ds(&main, 0x4D4D);
    AddChild(main, 0xB000);
    AddChild(main, 0x3D3D);
    AddChild(main, 0x0002);
    EXPECT_EQ(Tags(main), (std::vector<uint32_t>{0x0002, 0x3D3D, 0xB000}));
    // Two sample ranks: 0xB005 ranks 0 and 0x1301 ranks 12.
    EXPECT_EQ(ChunkOrderRank3ds(0xB005), 0);
    EXPECT_EQ(ChunkOrderRank3ds(0x1301), 12);
    DeleteChunk3ds(&obj);
    DeleteChunk3ds(&main);
}

// When the tag is already present, ReplaceChildChunk3ds returns the same node in the same place,
// with its data and its children (here the 0x0010 under 0x0100) cleared. When the tag is absent, a
// new child is inserted by rank, so 0x1400 lands between 0x0100 and 0x4000. Neither case records
// an error.
TEST_F(ChunkTree, ReplaceReusesThePlaceOrInsertsByRank) {
    Chunk3dsNode* editor = nullptr;
    NewChunkOfTag3ds(&editor, 0x3D3D);
    AddChild(editor, 0x3D3E);
    Chunk3dsNode* scale = AddChild(editor, 0x0100);
    AddChild(scale, 0x0010);
    AddChild(editor, 0x4000);
    Chunk3dsNode* got = nullptr;
    ReplaceChildChunk3ds(editor, 0x0100, &got);
    EXPECT_EQ(got, scale);
    EXPECT_EQ(got->tag, 0x0100u);
    EXPECT_EQ(got->children, nullptr);
    EXPECT_EQ(got->data, nullptr);
    ReplaceChildChunk3ds(editor, 0x1400, &got);
    EXPECT_EQ(Tags(editor), (std::vector<uint32_t>{0x3D3E, 0x0100, 0x1400, 0x4000}));
    EXPECT_TRUE(Codes().empty());
    DeleteChunk3ds(&editor);
}

// FindNextChunk3ds scans one sibling chain from the node it is given. Starting at a->sibling skips
// a and finds b, and it never descends, so 0x4100 under b is not found from editor->children.
// SearchChunk3ds searches the whole subtree, including its starting node.
TEST_F(ChunkTree, FindNextAndSearch) {
    Chunk3dsNode* top = nullptr;
    NewChunkOfTag3ds(&top, 0x4D4D);
    Chunk3dsNode* editor = AddChild(top, 0x3D3D);
    Chunk3dsNode* a = AddChild(editor, 0x4000);
    Chunk3dsNode* b = AddChild(editor, 0x4000);
    Chunk3dsNode* mesh = AddChild(b, 0x4100);
    Chunk3dsNode* found = nullptr;
    FindNextChunk3ds(editor->children, 0x4000, &found);
    EXPECT_EQ(found, a);
    FindNextChunk3ds(a->sibling, 0x4000, &found);
    EXPECT_EQ(found, b);
    FindNextChunk3ds(editor->children, 0x4100, &found);
    EXPECT_EQ(found, nullptr);
    SearchChunk3ds(top, 0x4100, &found);
    EXPECT_EQ(found, mesh);
    SearchChunk3ds(top, 0x4D4D, &found);
    EXPECT_EQ(found, top);
    SearchChunk3ds(top, 0x1234, &found);
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(Codes().empty());
    // A null result pointer records ERR_INVALID_ARG instead of asserting.
    SearchChunk3ds(top, 0x4100, nullptr);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_ARG});
    DeleteChunk3ds(&top);
}

// Loading reads only the chunk headers. Every node's data stays null until ReadChunkData3ds, and
// readindex holds the slot of the file to read it from. The top chunk's size equals the whole file
// length.
TEST_F(ChunkTree, ParseReadsHeadersOnlyAndDataOnDemand) {
    WriteBytes(Path(), SampleFile().b);
    File3ds* f = nullptr;
    Database3ds* db = LoadFile(Path(), &f);
    ASSERT_TRUE(Codes().empty());
    Chunk3dsNode* top = db->topchunk;
    EXPECT_EQ(top->tag, 0x4D4Du);
    EXPECT_EQ(top->size, SampleFile().size());
    EXPECT_EQ(Tags(top), (std::vector<uint32_t>{0x0002, 0x3D3D}));
    Chunk3dsNode* verts = Find(top, 0x4110);
    ASSERT_NE(verts, nullptr);
    EXPECT_EQ(verts->readindex, f->index);
    EXPECT_EQ(verts->data, nullptr);
    Chunk3dsNode* obj = Find(top, 0x4000);
    EXPECT_EQ(obj->data, nullptr);
    // The name "box" belongs to obj's own data, not to a child, so 0x4100 is obj's only child.
    EXPECT_EQ(Tags(obj), std::vector<uint32_t>{0x4100});
    EXPECT_EQ(Tags(obj->children), (std::vector<uint32_t>{0x4110, 0x4120}));

    // The first read parses the body from the file and keeps it on the node, so a second read
    // returns the same pointer.
    auto* pts = static_cast<PointArray3ds*>(ReadChunkData3ds(verts));
    ASSERT_NE(pts, nullptr);
    EXPECT_EQ(pts->count, 3);
    EXPECT_FLOAT_EQ(pts->points[2].z, 8.0f);
    EXPECT_EQ(ReadChunkData3ds(verts), pts); // cached
    // This data came from the file, so it is dropped and the next read parses it again.
    FreeFileChunkData3ds(verts);
    EXPECT_EQ(verts->data, nullptr);
    pts = static_cast<PointArray3ds*>(ReadChunkData3ds(verts));
    ASSERT_NE(pts, nullptr);
    EXPECT_FLOAT_EQ(pts->points[1].x, 3.0f);
    EXPECT_STREQ(static_cast<StringData3ds*>(ReadChunkData3ds(obj))->text, "box");
    auto* faces = static_cast<FaceArray3ds*>(ReadChunkData3ds(Find(top, 0x4120)));
    EXPECT_EQ(faces->faces[0].flags, 7);
    // The data length is the size minus the 6-byte header: 44 - 6 = 38 here.
    EXPECT_EQ(ChunkDataLength3ds(verts), verts->size - 6);
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
}

TEST_F(ChunkTree, ChildRunningPastItsParentIsKeptAndParseGoesOnAfterIt) {
    // The trimesh claims 10 bytes of children, but its vertex list is longer.
    Bytes inner;
    inner.add(Chunk(0x4110, Vertices()));
    // The mesh claims 16 bytes in total, but its vertex child is 44 bytes long.
    Bytes mesh = ChunkWithLength(0x4100, 6 + 10, inner); // parent claims 10 bytes of children
    Bytes obj2;
    obj2.str("q").add(mesh);
    // The named object too ends inside the list, so only resuming after the
    // list finds the next object.
    Bytes named = ChunkWithLength(0x4000, 6 + 2 + 16, obj2);
    Bytes after = Chunk(0x4000, Bytes().str("r"));
    Bytes file2 = Chunk(0x4D4D, Chunk(0x3D3D, Bytes().add(named).add(after)));
    WriteBytes(Path(".b.3ds"), file2.b);
    Database3ds* db2 = LoadFile(Path(".b.3ds"));
    ASSERT_TRUE(Codes().empty());
    Chunk3dsNode* meshNode = Find(db2->topchunk, 0x4100);
    EXPECT_EQ(Tags(meshNode), std::vector<uint32_t>{0x4110});
    // The kept child has its own full size of 38 + 6, not the 10 bytes the parent left room for.
    EXPECT_EQ(meshNode->children->size, Vertices().size() + 6);
    // Both named objects appear under the editor, the second one found only because parsing
    // resumed after the vertex list.
    EXPECT_EQ(Tags(Find(db2->topchunk, 0x3D3D)), (std::vector<uint32_t>{0x4000, 0x4000}));
    DeleteDatabase3ds(&db2);
}

// Nodes built in memory start with size 0. WriteChunk3ds works out each length as it writes and
// stores it back. Worked through: vertices are 6 + 2 + 2×12 = 32 bytes, the mesh is 6 + 32 = 38,
// and the object is 6 + 5 ("cube" with its terminator) + 38 = 49.
TEST_F(ChunkTree, WritingPatchesStaleLengths) {
    Chunk3dsNode* top = nullptr;
    NewChunkOfTag3ds(&top, 0x4D4D);
    Chunk3dsNode* editor = AddChild(top, 0x3D3D);
    Chunk3dsNode* obj = AddChild(editor, 0x4000);
    static_cast<StringData3ds*>(obj->data)->text = strdup("cube");
    Chunk3dsNode* mesh = AddChild(obj, 0x4100);
    Chunk3dsNode* verts = AddChild(mesh, 0x4110);
    auto* pa = static_cast<PointArray3ds*>(verts->data);
    pa->count = 2;
    // calloc leaves point 0 as all zeros, and only point 1 is set.
    pa->points = static_cast<Point3ds*>(calloc(2, sizeof(Point3ds)));
    pa->points[1] = {1, 2, 3};
    Chunk3dsNode* parent = AddChild(obj, 0x80F0); // never written
    static_cast<StringData3ds*>(parent->data)->text = strdup("ignored");
    AddChild(parent, 0x4010);

    // "wb" opens a write context, and its slot index is what WriteChunk3ds takes.
    File3ds* f = OpenDataFile3ds(Path().c_str(), "wb");
    WriteChunk3ds(top, f->index);
    ASSERT_TRUE(Codes().empty());
    EXPECT_EQ(verts->size, 6u + 2 + 24);
    EXPECT_EQ(mesh->size, 6u + verts->size);
    EXPECT_EQ(obj->size, 6u + 5 + mesh->size);
    EXPECT_EQ(top->size, 6u + editor->size);
    // writeindex records the slot that the chunk was last written to.
    EXPECT_EQ(top->writeindex, f->index);
    EXPECT_NE(verts->data, nullptr); // memory-only data stays
    CloseDataFile3ds(f);

    auto bytes = ReadBytes(Path());
    // The file length matches the stored top size. The consistency walk covers the top level,
    // which here is the single 0x4D4D chunk.
    EXPECT_EQ(bytes.size(), top->size);
    ExpectConsistent(bytes, 0, bytes.size());
    Database3ds* db = LoadFile(Path());
    ASSERT_TRUE(Codes().empty());
    // Reloading shows that the 0x80F0 branch left nothing in the output.
    EXPECT_EQ(Find(db->topchunk, 0x80F0), nullptr);
    auto* back = static_cast<PointArray3ds*>(ReadChunkData3ds(Find(db->topchunk, 0x4110)));
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->points[1].y, 2.0f);
    DeleteDatabase3ds(&db);
    DeleteChunk3ds(&top);
}

// Data that was read from the source file is dropped after it is written, because it can be read
// again through readindex, which keeps pointing at the source. writeindex moves to the output
// slot. The copy matches the input byte for byte.
TEST_F(ChunkTree, WritingFreesFileBackedDataAndRereadsIt) {
    WriteBytes(Path(), SampleFile().b);
    Database3ds* db = LoadFile(Path());
    Chunk3dsNode* verts = Find(db->topchunk, 0x4110);
    // This forces the vertex data into memory before the write.
    ReadChunkData3ds(verts);
    File3ds* out = OpenDataFile3ds(Path(".out.3ds").c_str(), "wb");
    WriteChunk3ds(db->topchunk, out->index);
    ASSERT_TRUE(Codes().empty());
    EXPECT_EQ(verts->data, nullptr); // dropped: it can be read again
    EXPECT_EQ(verts->writeindex, out->index);
    EXPECT_NE(verts->readindex, out->index);
    CloseDataFile3ds(out);
    EXPECT_EQ(ReadBytes(Path(".out.3ds")), SampleFile().b);
    DeleteDatabase3ds(&db);
}

// Growing a mesh and saving changes the lengths of the chunks around it; the
// source file no longer matches them, yet reading and saving again must work.
TEST_F(ChunkTree, ChunksResizedByAWriteStayReadable) {
    // EditableChunkData3ds returns data that the caller may change. Growing the list from 3 to 4
    // points makes its chunk 56 bytes instead of 44, so every chunk above it grows by 12. After
    // each save, the unchanged name must still read "box" from the source file even though the
    // stored sizes no longer match it.
    WriteBytes(Path(), SampleFile().b);
    Database3ds* db = LoadFile(Path());
    auto* points = static_cast<PointArray3ds*>(EditableChunkData3ds(Find(db->topchunk, 0x4110)));
    ASSERT_NE(points, nullptr);
    // realloc keeps the three points already read, and the fourth is set below.
    points->points = static_cast<Point3ds*>(realloc(points->points, 4 * sizeof(Point3ds)));
    points->points[3] = {9, 10, 11};
    points->count = 4;
    for (const char* name : {".a.3ds", ".b.3ds"}) {
        SCOPED_TRACE(name);
        SaveFile(Path(name), db);
        ASSERT_TRUE(Codes().empty());
        Chunk3dsNode* obj = Find(db->topchunk, 0x4000);
        auto* text = static_cast<StringData3ds*>(ReadChunkData3ds(obj));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text->text, "box");
        EXPECT_TRUE(Codes().empty());
    }
    // Both saves produce identical bytes, so the first save left the tree in a state that writes
    // the same way again.
    EXPECT_EQ(ReadBytes(Path(".a.3ds")), ReadBytes(Path(".b.3ds")));
    DeleteDatabase3ds(&db);
    // The saved copy is loaded from scratch, after the original database has been deleted.
    Database3ds* back = LoadFile(Path(".a.3ds"));
    auto* saved = static_cast<PointArray3ds*>(ReadChunkData3ds(Find(back->topchunk, 0x4110)));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->count, 4);
    EXPECT_EQ(saved->points[3].z, 11.0f);
    DeleteDatabase3ds(&back);
}

// When the output is open for both reading and writing, each written chunk takes it as its source.
// readindex switches to the output slot, the memory copy is dropped, and the value is read back
// from the bytes just written.
TEST_F(ChunkTree, WritingToAReadWriteFileMakesItTheSource) {
    Chunk3dsNode* top = nullptr;
    NewChunkOfTag3ds(&top, 0x4D4D);
    Chunk3dsNode* v = AddChild(top, 0x0002);
    static_cast<LongData3ds*>(v->data)->value = 3;
    File3ds* f = OpenDataFile3ds(Path().c_str(), "wb");
    // The open operation never makes such a file; give the stream both ways.
    f->file = freopen(Path().c_str(), "w+b", f->file);
    ASSERT_NE(f->file, nullptr);
    // The state must be set to read-write to match the reopened stream. Opening alone gave a
    // write-only context.
    f->state = kFileReadWrite3ds;
    WriteChunk3ds(top, f->index);
    ASSERT_TRUE(Codes().empty());
    EXPECT_EQ(v->readindex, f->index);
    EXPECT_EQ(v->data, nullptr);
    EXPECT_EQ(static_cast<LongData3ds*>(ReadChunkData3ds(v))->value, 3u);
    DeleteChunk3ds(&top);
}

// The chunk has no file slot (readindex 255), so there is nothing to read it back from.
// FreeFileChunkData3ds therefore leaves the allocation in place.
TEST_F(ChunkTree, FreeFileDataKeepsMemoryOnlyData) {
    Chunk3dsNode* c = nullptr;
    NewChunkOfTag3ds(&c, 0x0002);
    void* d = AllocChunkData3ds(c);
    FreeFileChunkData3ds(c);
    EXPECT_EQ(c->data, d);
    DeleteChunk3ds(&c);
}

// DuplicateChunk3ds moves data that was read from the file: the copy takes obj's name pointer, and
// obj's data becomes null. Data that exists only in memory, such as the colour, is copied into a
// new allocation. Position and readindex are copied too, so both nodes can read again from the
// file, and obj re-reads "box".
TEST_F(ChunkTree, DuplicateMovesFileDataAndCopiesMemoryData) {
    WriteBytes(Path(), SampleFile().b);
    Database3ds* db = LoadFile(Path());
    Chunk3dsNode* obj = Find(db->topchunk, 0x4000);
    void* name = ReadChunkData3ds(obj);
    Chunk3dsNode* mem = AddChild(obj, 0x4010); // memory-only flag, no data
    (void)mem;
    Chunk3dsNode* colour = AddChild(obj, 0x0010);
    static_cast<ColorF3ds*>(colour->data)->g = 0.5f;

    Chunk3dsNode* copy = nullptr;
    DuplicateChunk3ds(obj, &copy);
    ASSERT_TRUE(Codes().empty());
    EXPECT_EQ(copy->data, name);
    EXPECT_EQ(obj->data, nullptr);
    EXPECT_EQ(Tags(copy), Tags(obj));
    EXPECT_EQ(copy->position, obj->position);
    EXPECT_EQ(copy->readindex, obj->readindex);
    Chunk3dsNode* colourCopy = Find(copy, 0x0010);
    ASSERT_NE(colourCopy->data, nullptr);
    EXPECT_NE(colourCopy->data, colour->data);
    EXPECT_FLOAT_EQ(static_cast<ColorF3ds*>(colourCopy->data)->g, 0.5f);
    EXPECT_STREQ(static_cast<StringData3ds*>(ReadChunkData3ds(obj))->text, "box");
    DeleteChunk3ds(&copy);
    DeleteDatabase3ds(&db);
}

// DetachDatabase3ds reads every chunk's data into memory and sets readindex to 255, so the tree no
// longer depends on the file. After the file is closed, writing still reproduces the sample
// exactly.
TEST_F(ChunkTree, DisconnectLoadsEverythingAndOutlivesTheFile) {
    WriteBytes(Path(), SampleFile().b);
    File3ds* f = nullptr;
    Database3ds* db = LoadFile(Path(), &f);
    DetachDatabase3ds(db);
    ASSERT_TRUE(Codes().empty());
    CloseDataFile3ds(f);
    Chunk3dsNode* verts = Find(db->topchunk, 0x4110);
    EXPECT_EQ(verts->readindex, 255);
    ASSERT_NE(verts->data, nullptr);
    EXPECT_EQ(static_cast<PointArray3ds*>(verts->data)->count, 3);
    File3ds* out = OpenDataFile3ds(Path(".out.3ds").c_str(), "wb");
    WriteChunk3ds(db->topchunk, out->index);
    CloseDataFile3ds(out);
    EXPECT_EQ(ReadBytes(Path(".out.3ds")), SampleFile().b);
    DeleteDatabase3ds(&db);
}

// Once the source is closed, readindex names a slot with no context. The read returns null and
// records ERR_READING_FILE.
TEST_F(ChunkTree, ReadingFromAClosedFileIsAnError) {
    WriteBytes(Path(), SampleFile().b);
    File3ds* f = nullptr;
    Database3ds* db = LoadFile(Path(), &f);
    CloseDataFile3ds(f);
    EXPECT_EQ(ReadChunkData3ds(Find(db->topchunk, 0x4110)), nullptr);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_READING_FILE});
    DeleteDatabase3ds(&db);
}

// SumChunkWords3ds adds the chunk's little-endian 16-bit words, header included. The 9-byte chunk
// splits into tag, low length, high length and 0x0201, and the odd last byte 0x03 is padded with a
// zero high byte. The total is 0x1234 + 9 + 0 + 0x0201 + 3 = 0x1441.
TEST_F(ChunkTree, SumOfWordsPadsAnOddLength) {
    Bytes file = Chunk(0x1234, Bytes().u8(0x01).u8(0x02).u8(0x03));
    WriteBytes(Path(), file.b);
    File3ds* f = OpenDataFile3ds(Path().c_str(), "rb");
    Chunk3dsNode* c = nullptr;
    // A bare chunk has position 0. Setting readindex by hand lets ReadChunkHeaderAt3ds read the
    // header at the start of the file.
    NewChunk3ds(&c);
    c->readindex = f->index;
    ReadChunkHeaderAt3ds(c);
    EXPECT_EQ(c->size, 9u);
    // words: 0x1234, 0x0009, 0x0000, 0x0201, 0x0003 (padded)
    EXPECT_EQ(SumChunkWords3ds(c), 0x1234u + 9 + 0x0201 + 0x0003);
    DeleteChunk3ds(&c);
}

// Children of 0x8001 follow their own parsing rules. A child whose length runs past the entry is
// dropped without an error, and reading resumes just after its 6-byte header. Any tag outside the
// range ends the entry, so "kept" and "never" never become children, because the dropped chunk's
// u32 0 body is read as a header with tag 0.
TEST_F(ChunkTree, ExtendedDataFollowsItsOwnRules) {
    Bytes entry;
    entry.add(Chunk(0x8002, Bytes().str("app")));
    // 200 is far more than the entry holds.
    entry.add(ChunkWithLength(0x8003, 200, Bytes().u32(0))); // runs past the entry: dropped
    entry.add(Chunk(0x8003, Bytes().str("kept")));
    entry.add(Chunk(0x4010)); // outside the range: ends the entry
    entry.add(Chunk(0x8003, Bytes().str("never")));
    Bytes section = Chunk(0x8000, Chunk(0x8001, entry));
    Bytes file = Chunk(0x4D4D, section);
    WriteBytes(Path(), file.b);
    Database3ds* db = LoadFile(Path());
    ASSERT_TRUE(Codes().empty());
    Chunk3dsNode* e = Find(db->topchunk, 0x8001);
    ASSERT_NE(e, nullptr);
    // Reading resumes right after the dropped header, inside its body, where
    // tag 0 lies outside the range and ends the entry.
    EXPECT_EQ(Tags(e), std::vector<uint32_t>{0x8002});

    // Written back, the entry's raw record reproduces its bytes exactly.
    File3ds* out = OpenDataFile3ds(Path(".out.3ds").c_str(), "wb");
    // Even though the entry has only one child in memory, the original bytes come back in full.
    WriteChunk3ds(db->topchunk, out->index);
    CloseDataFile3ds(out);
    EXPECT_EQ(ReadBytes(Path(".out.3ds")), file.b);
    DeleteDatabase3ds(&db);
}

// Parsing resumes at the body of the oversized 0x8003, and that body is a complete 0x8003 chunk.
// So the inner chunk becomes the second child and reads back as "inner".
TEST_F(ChunkTree, DroppedExtendedChildResumesAfterItsHeader) {
    Bytes entry;
    entry.add(Chunk(0x8002, Bytes().str("app")));
    // A child that claims too much, whose body is itself a good chunk.
    entry.add(ChunkWithLength(0x8003, 500, Chunk(0x8003, Bytes().str("inner"))));
    Bytes file = Chunk(0x4D4D, Chunk(0x8001, entry));
    WriteBytes(Path(), file.b);
    Database3ds* db = LoadFile(Path());
    ASSERT_TRUE(Codes().empty());
    Chunk3dsNode* e = Find(db->topchunk, 0x8001);
    EXPECT_EQ(Tags(e), (std::vector<uint32_t>{0x8002, 0x8003}));
    EXPECT_STREQ(static_cast<StringData3ds*>(ReadChunkData3ds(e->children->sibling))->text,
                 "inner");
    DeleteDatabase3ds(&db);
}

// An entry built in memory has no raw record, so writing emits its children instead.
// AllocChunkData3ds gives the entry its data before any child is added. The output is exactly the
// 0x8001 header wrapped around 0x8002 "app".
TEST_F(ChunkTree, MemoryBuiltExtendedEntryWritesItsChildren) {
    Chunk3dsNode* e = nullptr;
    NewChunkOfTag3ds(&e, 0x8001);
    AllocChunkData3ds(e);
    Chunk3dsNode* s = AddChild(e, 0x8002);
    static_cast<StringData3ds*>(s->data)->text = strdup("app");
    File3ds* out = OpenDataFile3ds(Path().c_str(), "wb");
    WriteChunk3ds(e, out->index);
    CloseDataFile3ds(out);
    EXPECT_EQ(ReadBytes(Path()), Chunk(0x8001, Chunk(0x8002, Bytes().str("app"))).b);
    DeleteChunk3ds(&e);
}

TEST_F(ChunkDeath, NullArgumentsAreFatalWithTheirTexts) {
    // The "threadsafe" style runs each death statement in a newly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Null arguments trip assertions that print these exact texts and exit with status 1. The
    // patterns escape "*" and "." because EXPECT_EXIT treats the message as a regex.
    EXPECT_EXIT(FindNextChunk3ds(nullptr, 0, nullptr), ::testing::ExitedWithCode(1),
                "Assertion \"FindNextChunk3ds: arg \\*\\*chunk cannot be NULL\" failed: file "
                "\"3ds/Chunk3ds.cpp\", line [0-9]+");
    EXPECT_EXIT(ReadChunkData3ds(nullptr), ::testing::ExitedWithCode(1),
                "ReadChunkData3ds: arg \\*chunk cannot be NULL");
    EXPECT_EXIT(FreeChunkData3ds(nullptr), ::testing::ExitedWithCode(1),
                "FreeChunkData3ds: arge \\*chunk cannot be a NULL pointer\\.");
    EXPECT_EXIT(FreeFileChunkData3ds(nullptr), ::testing::ExitedWithCode(1),
                "FreeFileChunkData3ds: arg \\*chunk cannot be NULL");
    EXPECT_EXIT(DisconnectChunk3ds(nullptr), ::testing::ExitedWithCode(1),
                "DisconnectChunk3ds: Arg \\*chunk cannot be NULL");
    Chunk3dsNode* c = nullptr;
    NewChunkOfTag3ds(&c, 0x4D4D);
    // Slot 7 holds no open context, which is fatal.
    EXPECT_EXIT(WriteChunk3ds(c, 7), ::testing::ExitedWithCode(1),
                "WriteChunk3ds: tried to write to nonexistant file3ds\\.");
    DeleteChunk3ds(&c);
    // A null chunk only records ERR_INVALID_ARG; it is not fatal.
    WriteChunk3ds(nullptr, 0);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_ARG});
}
