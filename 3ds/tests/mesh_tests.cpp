// Mesh records: making and resizing them, reading them from files of any
// origin, storing them back in the order files have, replacing objects in
// place, the editor settings, and deleting and copying mesh objects.
#include "3ds_fixture.h"

#include <cstring>

#include "3dsrobj.h"

namespace {

using MeshRecords = Toolkit3ds;
using MeshStore = Toolkit3ds;
using MeshRead = Toolkit3ds;
using MeshSettings = Toolkit3ds;
using MeshObjects = Toolkit3ds;

// A mesh with every part filled in: two groups, smoothing, box map,
// mapping, vertex flags, procedural data and all seven flags.
MeshRecord3ds* RichMesh(const char* name) {
    // The mesh has four vertices and two faces, and sized arrays for texture vertices, vertex
    // flags and smoothing. Groups and procedural data are sized later by setting a count and
    // resizing.
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 4, 2, MESH_TEXVERTS | MESH_VERTFLAGS | MESH_SMOOTHING);
    strcpy(m->name, name);
    for (int i = 0; i < 4; ++i) {
        m->vertices[i] = {float(i), float(i) * 2, -float(i)};
        m->texVertices[i] = {0.25f * float(i), 1 - 0.25f * float(i)};
        m->vertexFlags[i] = uint16_t(0x100 + i);
    }
    // Faces are three vertex indices and a flags word.
    m->faces[0] = {0, 1, 2, 7};
    m->faces[1] = {2, 3, 0, 3};
    m->smoothing[0] = 1;
    // Face 1 uses the top smoothing bit, to show all 32 bits survive the round trip.
    m->smoothing[1] = 0x80000000u;
    m->groupCount = 2;
    // groupCount is set before the resize, which sizes the group array from it.
    ResizeMeshArrays3ds(m, MESH_GROUPS);
    strcpy(m->groups[0].name, "RED PLASTIC");
    m->groups[0].count = 1;
    // The record takes over this index array and frees it with the rest, as the reuse test relies
    // on.
    m->groups[0].faces = static_cast<uint16_t*>(malloc(2));
    m->groups[0].faces[0] = 1;
    // The second group keeps count 0 and no face array. A group with no faces must still
    // round-trip.
    strcpy(m->groups[1].name, "EMPTY");
    m->hasBoxMap = true;
    for (int i = 0; i < 6; ++i)
        snprintf(m->boxMap[i], sizeof m->boxMap[i], "SIDE%d", i);
    m->hasMapping = true;
    m->mapType = 3;
    m->tileX = 2;
    m->iconPos = {1, 2, 3};
    m->mapMatrix[11] = 9;
    m->cylinderHeight = 5;
    for (int i = 0; i < 12; ++i)
        m->localMatrix[i] = float(i) + 0.5f;
    m->meshColor = 4;
    m->hidden = m->visLofter = m->matte = m->noCast = m->fast = m->noReceiveShadow = m->frozen =
        true;
    m->procedural = true;
    strcpy(m->procName, "TWIST");
    // procDataSize must be set before the resize that allocates procData; the three bytes are then
    // copied in.
    m->procDataSize = 3;
    ResizeMeshArrays3ds(m, MESH_PROCDATA);
    memcpy(m->procData, "\x01\x02\x03", 3);
    return m;
}

// Each count is checked with ASSERT before its array is compared, so a mismatch stops the helper
// before reading past the shorter array. Vertex flags are 2 bytes each and smoothing masks 4.
void ExpectSameMesh(const MeshRecord3ds* a, const MeshRecord3ds* b) {
    EXPECT_STREQ(a->name, b->name);
    EXPECT_EQ(a->hidden, b->hidden);
    EXPECT_EQ(a->visLofter, b->visLofter);
    EXPECT_EQ(a->matte, b->matte);
    EXPECT_EQ(a->noCast, b->noCast);
    EXPECT_EQ(a->fast, b->fast);
    EXPECT_EQ(a->noReceiveShadow, b->noReceiveShadow);
    EXPECT_EQ(a->frozen, b->frozen);
    EXPECT_EQ(a->procedural, b->procedural);
    ASSERT_EQ(a->vertexCount, b->vertexCount);
    EXPECT_TRUE(Same(a->vertices, b->vertices, a->vertexCount * sizeof(Point3ds)));
    ASSERT_EQ(a->texVertexCount, b->texVertexCount);
    EXPECT_TRUE(Same(a->texVertices, b->texVertices, a->texVertexCount * sizeof(TexVert3ds)));
    ASSERT_EQ(a->vertexFlagCount, b->vertexFlagCount);
    EXPECT_TRUE(Same(a->vertexFlags, b->vertexFlags, a->vertexFlagCount * 2));
    ASSERT_EQ(a->faceCount, b->faceCount);
    EXPECT_TRUE(Same(a->faces, b->faces, a->faceCount * sizeof(Face3ds)));
    // Smoothing has no count of its own. Whether the array exists must match, and if it does it is
    // compared over faceCount masks.
    ASSERT_EQ(a->smoothing != nullptr, b->smoothing != nullptr);
    if (a->smoothing) {
        EXPECT_TRUE(Same(a->smoothing, b->smoothing, a->faceCount * 4));
    }
    ASSERT_EQ(a->groupCount, b->groupCount);
    for (int g = 0; g < a->groupCount; ++g) {
        EXPECT_STREQ(a->groups[g].name, b->groups[g].name);
        ASSERT_EQ(a->groups[g].count, b->groups[g].count);
        EXPECT_TRUE(Same(a->groups[g].faces, b->groups[g].faces, a->groups[g].count * 2));
    }
    EXPECT_EQ(a->hasBoxMap, b->hasBoxMap);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(a->boxMap[i], b->boxMap[i]);
    EXPECT_EQ(a->hasMapping, b->hasMapping);
    EXPECT_EQ(a->mapType, b->mapType);
    EXPECT_EQ(a->tileX, b->tileX);
    EXPECT_EQ(a->tileY, b->tileY);
    EXPECT_TRUE(Same(&a->iconPos, &b->iconPos, sizeof a->iconPos));
    EXPECT_EQ(a->iconScaling, b->iconScaling);
    EXPECT_TRUE(Same(a->mapMatrix, b->mapMatrix, sizeof a->mapMatrix));
    EXPECT_EQ(a->iconWidth, b->iconWidth);
    EXPECT_EQ(a->iconHeight, b->iconHeight);
    EXPECT_EQ(a->cylinderHeight, b->cylinderHeight);
    EXPECT_TRUE(Same(a->localMatrix, b->localMatrix, sizeof a->localMatrix));
    EXPECT_EQ(a->meshColor, b->meshColor);
    EXPECT_STREQ(a->procName, b->procName);
    ASSERT_EQ(a->procDataSize, b->procDataSize);
    EXPECT_TRUE(Same(a->procData, b->procData, a->procDataSize));
}

// Writes a u16 vertex count of size/3, then all the floats. {9, 9, 9} gives a count of 1.
Bytes Vertices(std::initializer_list<float> xyz) {
    Bytes v;
    v.u16(uint16_t(xyz.size() / 3));
    for (float f : xyz)
        v.f32(f);
    return v;
}

// Wraps the given objects in a top chunk holding a version chunk and an editor chunk. The editor
// chunk starts with its own u32 of 3.
Bytes MeshFile(const Bytes& editorChildren) {
    return Chunk(
        0x4D4D,
        Bytes()
            .add(Chunk(0x0002, Bytes().u32(3)))
            .add(Chunk(0x3D3D, Bytes().add(Chunk(0x3D3E, Bytes().u32(3))).add(editorChildren))));
}

} // namespace

// ----------------------------------------------------------------- records

TEST_F(MeshRecords, NewMeshGivesZeroPointsAndFirstTriangleFaces) {
    // Without MESH_VERTFLAGS or MESH_SMOOTHING, those arrays stay null. Vertices and texture
    // vertices start at zero, and every face starts as 0, 1, 2 with flags 0.
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 3, 2, MESH_TEXVERTS);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vertexCount, 3);
    EXPECT_EQ(m->texVertexCount, 3);
    EXPECT_EQ(m->faceCount, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m->vertices[i].x, 0);
        EXPECT_EQ(m->vertices[i].z, 0);
        EXPECT_EQ(m->texVertices[i].u, 0);
        EXPECT_EQ(m->texVertices[i].v, 0);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m->faces[i].v1, 0);
        EXPECT_EQ(m->faces[i].v2, 1);
        EXPECT_EQ(m->faces[i].v3, 2);
        EXPECT_EQ(m->faces[i].flags, 0);
    }
    EXPECT_EQ(m->vertexFlags, nullptr);
    EXPECT_EQ(m->smoothing, nullptr);
    // Mapping defaults are tile 1 and icon scale 1, with mapMatrix[0] and [4] at 1 and [8] at 0.
    // The local matrix starts all zero.
    EXPECT_EQ(m->tileX, 1);
    EXPECT_EQ(m->iconScaling, 1);
    EXPECT_EQ(m->mapMatrix[0], 1);
    EXPECT_EQ(m->mapMatrix[4], 1);
    EXPECT_EQ(m->mapMatrix[8], 0);
    EXPECT_EQ(m->localMatrix[0], 0);
    EXPECT_TRUE(Codes().empty());
    // Reusing a record frees what it held (the leak checker would see otherwise).
    MeshRecord3ds* r = RichMesh("r");
    // Zero counts on a used record free all its arrays, groups included, and clear its name.
    NewMesh3ds(&r, 0, 0, 0);
    EXPECT_EQ(r->vertices, nullptr);
    EXPECT_EQ(r->groups, nullptr);
    EXPECT_STREQ(r->name, "");
    DeleteMesh3ds(&r);
    DeleteMesh3ds(&m);
    EXPECT_EQ(m, nullptr);
}

TEST_F(MeshRecords, ResizeKeepsContentsAndFillsNewElements) {
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 2, 1, MESH_VERTFLAGS);
    m->vertices[1] = {5, 6, 7};
    m->faces[0] = {9, 9, 9, 9};
    // Counts are raised first, then resize grows each array to its count. Old entries keep their
    // values, and new faces start as 0, 1, 2.
    m->vertexCount = 4;
    m->faceCount = 3;
    m->vertexFlagCount = 4;
    // MESH_SMOOTHING here allocates a smoothing array the record never had, sized to faceCount (3)
    // and zeroed.
    ResizeMeshArrays3ds(m, MESH_VERTICES | MESH_FACES | MESH_VERTFLAGS | MESH_SMOOTHING);
    EXPECT_EQ(m->vertices[1].y, 6);
    EXPECT_EQ(m->vertices[3].x, 0);
    EXPECT_EQ(m->faces[0].v1, 9);
    EXPECT_EQ(m->faces[2].v2, 1);
    EXPECT_EQ(m->faces[2].v3, 2);
    EXPECT_EQ(m->vertexFlags[3], 0);
    ASSERT_NE(m->smoothing, nullptr);
    EXPECT_EQ(m->smoothing[2], 0u);

    // Shrinking the groups frees the index arrays of the dropped ones.
    m->groupCount = 3;
    ResizeMeshArrays3ds(m, MESH_GROUPS);
    for (int g = 0; g < 3; ++g) {
        m->groups[g].count = 1;
        m->groups[g].faces = static_cast<uint16_t*>(calloc(1, 2));
    }
    m->groupCount = 1;
    ResizeMeshArrays3ds(m, MESH_GROUPS);
    m->groupCount = 2;
    ResizeMeshArrays3ds(m, MESH_GROUPS);
    EXPECT_EQ(m->groups[1].faces, nullptr);
    EXPECT_EQ(m->groups[1].count, 0);
    EXPECT_NE(m->groups[0].faces, nullptr);

    // A count of 0 frees the array.
    m->vertexCount = 0;
    ResizeMeshArrays3ds(m, MESH_VERTICES);
    EXPECT_EQ(m->vertices, nullptr);
    // Freeing leaves faceCount at 3 with faces null. Code must not walk faces by count after a
    // free.
    FreeMeshArrays3ds(m, MESH_FACES);
    EXPECT_EQ(m->faces, nullptr);
    EXPECT_EQ(m->faceCount, 3); // counts stay
    DeleteMesh3ds(&m);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(MeshRecords, CenterMeshMatrixPutsTheOriginAtTheBoxCentre) {
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 1, 0, 0);
    m->vertices[0] = {1, -2, 3};
    // With one vertex the box is that point. The result is the identity in the first nine entries
    // and the vertex at [9], [10], [11].
    CenterMeshMatrix3ds(m);
    const float one[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, -2, 3};
    EXPECT_TRUE(Same(m->localMatrix, one, sizeof one));

    NewMesh3ds(&m, 3, 0, 0);
    m->vertices[0] = {-4, 0, 10};
    m->vertices[1] = {2, 8, 0};
    m->vertices[2] = {0, 1, 5};
    // The box runs x from -4 to 2, y from 0 to 8 and z from 0 to 10. Its centres are -1, 4 and 5.
    CenterMeshMatrix3ds(m);
    EXPECT_EQ(m->localMatrix[9], -1);
    EXPECT_EQ(m->localMatrix[10], 4);
    EXPECT_EQ(m->localMatrix[11], 5);

    NewMesh3ds(&m, 0, 0, 0);
    m->localMatrix[9] = 42;
    // With no vertices, the call records ERR_INVALID_DATA and leaves the matrix as it was.
    CenterMeshMatrix3ds(m);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_DATA});
    EXPECT_EQ(m->localMatrix[9], 42);
    DeleteMesh3ds(&m);
}

// ------------------------------------------------------------ store and read

TEST_F(MeshStore, MeshesRoundTripThroughSaveAndLoad) {
    Database3ds* db = NewMeshDatabase();
    MeshRecord3ds* rich = RichMesh("rich");
    StoreMesh3ds(db, rich);
    MeshRecord3ds* plain = nullptr;
    NewMesh3ds(&plain, 3, 1, 0);
    strcpy(plain->name, "plain");
    plain->vertices[2] = {1, 1, 1};
    // plain's vertices span 0 to 1 on each axis, so its origin is moved to 0.5.
    CenterMeshMatrix3ds(plain);
    StoreMesh3ds(db, plain);
    ASSERT_TRUE(Codes().empty());
    SaveFile(Path(), db);
    DeleteDatabase3ds(&db);

    db = LoadFile(Path());
    EXPECT_EQ(CountMeshes3ds(db), 2u);
    NameStrings3ds* names = nullptr;
    ListMeshNames3ds(db, &names);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->count, 2u);
    // Names are listed in the order the meshes were stored.
    EXPECT_STREQ(names->list[0], "rich");
    EXPECT_STREQ(names->list[1], "plain");
    ReleaseNameStrings3ds(&names);

    MeshRecord3ds* back = nullptr;
    GetNamedMesh3ds(db, "rich", &back);
    ASSERT_NE(back, nullptr);
    ExpectSameMesh(rich, back);
    // Reading plain into the record that held rich must drop rich's smoothing, groups and mapping.
    GetIndexedMesh3ds(db, 1, &back); // the same record reused
    ExpectSameMesh(plain, back);
    EXPECT_EQ(back->smoothing, nullptr);
    EXPECT_EQ(back->groupCount, 0);
    EXPECT_FALSE(back->hasMapping);
    EXPECT_TRUE(Codes().empty());
    DeleteMesh3ds(&back);
    DeleteMesh3ds(&rich);
    DeleteMesh3ds(&plain);
    DeleteDatabase3ds(&db);
}

TEST_F(MeshStore, StoredChunksComeInFileOrder) {
    Database3ds* db = NewMeshDatabase();
    MeshRecord3ds* m = RichMesh("rich");
    StoreMesh3ds(db, m);
    DeleteMesh3ds(&m);
    SaveFile(Path(), db);
    DeleteDatabase3ds(&db);

    db = LoadFile(Path());
    Chunk3dsNode* obj = FindNamedObject3ds(db, "rich");
    ASSERT_NE(obj, nullptr);
    // The object's chunks are written in a fixed order: the mesh chunk first, then one chunk per
    // set flag.
    EXPECT_EQ(Tags(obj), (std::vector<uint32_t>{0x4100, 0x4010, 0x4011, 0x4013, 0x4012, 0x4014,
                                                0x4017, 0x4016, 0x4015}));
    Chunk3dsNode* tri = Find(obj, TAG_TRIMESH);
    EXPECT_EQ(Tags(tri), (std::vector<uint32_t>{0x4110, 0x4140, 0x4170, 0x4111, 0x4160, 0x4165,
                                                0x4120, 0x4181, 0x4182}));
    // The two 0x4130 chunks are the two groups; the reading test shows 0x4130 carries a group's
    // name and faces. 0x4150 follows them with the smoothing masks.
    EXPECT_EQ(Tags(Find(tri, TAG_FACE_LIST)),
              (std::vector<uint32_t>{0x4130, 0x4130, 0x4150, 0x4190}));
    DeleteDatabase3ds(&db);
}

TEST_F(MeshStore, AMeshWithoutFacesHasNoFaceChunk) {
    Database3ds* db = NewMeshDatabase();
    MeshRecord3ds* m = nullptr;
    // The smoothing array and the group are there, but there are no faces. The trimesh holds only
    // the vertex chunk and two others, with no face chunk.
    NewMesh3ds(&m, 2, 0, MESH_SMOOTHING);
    strcpy(m->name, "nofaces");
    m->groupCount = 1;
    ResizeMeshArrays3ds(m, MESH_GROUPS);
    StoreMesh3ds(db, m);
    DeleteMesh3ds(&m);
    Chunk3dsNode* tri = Find(FindNamedObject3ds(db, "nofaces"), TAG_TRIMESH);
    EXPECT_EQ(Tags(tri), (std::vector<uint32_t>{0x4110, 0x4160, 0x4165}));
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
}

TEST_F(MeshStore, ReplacingAnObjectKeepsItsPlaceAndItsExtendedData) {
    // A file from elsewhere: three objects, the middle one with extended data.
    Bytes xdata = Chunk(0x8000, Chunk(0x8001, Chunk(0x8002, Bytes().str("APP"))));
    Bytes oldMesh = Chunk(0x4100, Chunk(0x4110, Vertices({9, 9, 9})).add(xdata));
    Bytes objects;
    objects.add(Chunk(0x4000, Bytes().str("a").add(Chunk(0x4100, Bytes()))));
    // Object b also carries a flag chunk (0x4010) that the new record does not set.
    objects.add(Chunk(0x4000, Bytes().str("b").add(oldMesh).add(Chunk(0x4010))));
    objects.add(Chunk(0x4000, Bytes().str("c").add(Chunk(0x4100, Bytes()))));
    WriteBytes(Path(".in.3ds"), MeshFile(objects).b);

    Database3ds* db = LoadFile(Path(".in.3ds"));
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 2, 0, 0);
    strcpy(m->name, "b");
    m->vertices[1] = {1, 2, 3};
    // b is replaced where it stands rather than added at the end.
    StoreMesh3ds(db, m);
    ASSERT_TRUE(Codes().empty());
    SaveFile(Path(), db);
    DeleteDatabase3ds(&db);
    CloseAllFiles3ds();

    db = LoadFile(Path());
    NameStrings3ds* names = nullptr;
    ListMeshNames3ds(db, &names);
    ASSERT_EQ(names->count, 3u);
    EXPECT_STREQ(names->list[1], "b");
    ReleaseNameStrings3ds(&names);
    Chunk3dsNode* b = FindNamedObject3ds(db, "b");
    // The object's flag chunks now follow the record, so the old one is dropped.
    EXPECT_EQ(Tags(b), std::vector<uint32_t>{0x4100}); // the old hidden flag is gone
    Chunk3dsNode* tri = Find(b, TAG_TRIMESH);
    // The trimesh is rebuilt from the record, but the unknown 0x8000 chunk is kept at its end.
    EXPECT_EQ(Tags(tri), (std::vector<uint32_t>{0x4110, 0x4160, 0x4165, 0x8000}));
    Chunk3dsNode* app = Find(tri, 0x8002);
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(static_cast<StringData3ds*>(ReadChunkData3ds(app))->text, "APP");
    GetNamedMesh3ds(db, "b", &m);
    EXPECT_EQ(m->vertexCount, 2);
    EXPECT_EQ(m->vertices[1].z, 3);
    EXPECT_TRUE(Codes().empty());
    DeleteMesh3ds(&m);
    DeleteDatabase3ds(&db);
}

TEST_F(MeshStore, RefusesTextsLongerThanTheirFields) {
    Database3ds* db = NewMeshDatabase();
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 1, 0, 0);
    // The name fills its whole field with no terminator, so the store fails with
    // ERR_STRING_TOO_LONG and adds no object.
    memset(m->name, 'n', sizeof m->name); // no terminator within the field
    StoreMesh3ds(db, m);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_STRING_TOO_LONG});
    EXPECT_EQ(CountMeshes3ds(db), 0u);
    DeleteMesh3ds(&m);
    DeleteDatabase3ds(&db);
}

TEST_F(MeshStore, ReadingLeavesTheDatabaseAsItWas) {
    Database3ds* db = NewMeshDatabase();
    MeshRecord3ds* m = RichMesh("rich");
    StoreMesh3ds(db, m);
    SaveFile(Path(".a.3ds"), db);
    DeleteDatabase3ds(&db);
    db = LoadFile(Path(".a.3ds"));
    // Reading twice, then saving, must give a file byte-for-byte the same as the one loaded.
    GetNamedMesh3ds(db, "rich", &m);
    GetNamedMesh3ds(db, "rich", &m);
    SaveFile(Path(".b.3ds"), db);
    EXPECT_EQ(ReadBytes(Path(".a.3ds")), ReadBytes(Path(".b.3ds")));
    // A memory-only database is not changed by a read either.
    Database3ds* mem = NewMeshDatabase();
    // m now holds the read-back copy of rich.
    StoreMesh3ds(mem, m);
    MeshRecord3ds* again = nullptr;
    GetNamedMesh3ds(mem, "rich", &again);
    GetNamedMesh3ds(mem, "rich", &again);
    ExpectSameMesh(m, again);
    EXPECT_TRUE(Codes().empty());
    DeleteMesh3ds(&again);
    DeleteMesh3ds(&m);
    DeleteDatabase3ds(&mem);
    DeleteDatabase3ds(&db);
}

// ---------------------------------------------------------- files from elsewhere

TEST_F(MeshRead, ReadsAnotherPackagesChunkOrderAndFillsGaps) {
    // Faces before vertices, no matrix, a short smoothing list, unknown chunks,
    // flags before the mesh chunk.
    Bytes faces = Bytes().u16(2).u16(0).u16(1).u16(2).u16(6).u16(2).u16(1).u16(0).u16(6);
    // The first smoothing list has one mask for two faces. The second has two masks.
    faces.add(Chunk(0x4150, Bytes().u32(5))); // one mask for two faces
    faces.add(Chunk(0x4130, Bytes().str("MAT").u16(1).u16(1)));
    // The reader keeps the first smoothing list, 5 then 0 as padding, and ignores the 7, 7 of the
    // second.
    faces.add(Chunk(0x4150, Bytes().u32(7).u32(7)));
    Bytes mesh;
    mesh.add(Chunk(0x4120, faces));
    // An unknown chunk between known ones is skipped.
    mesh.add(Chunk(0x4F00, Bytes().u32(0xDEADBEEF)));
    mesh.add(Chunk(0x4110, Vertices({0, 0, 0, 1, 0, 0, 0, 1, 0})));
    // The 0x4165 byte sets meshColor to 2.
    mesh.add(Chunk(0x4165, Bytes().u8(2)));
    Bytes objects;
    objects.add(
        Chunk(0x4000, Bytes().str("lamp").add(Chunk(0x4600, Bytes().f32(0).f32(0).f32(0)))));
    // The 0x4012 flag chunk comes before the mesh chunk and still reads as noCast.
    objects.add(Chunk(0x4000, Bytes().str("tri").add(Chunk(0x4012)).add(Chunk(0x4100, mesh))));
    WriteBytes(Path(), MeshFile(objects).b);

    Database3ds* db = LoadFile(Path());
    EXPECT_EQ(CountMeshes3ds(db), 1u);
    MeshRecord3ds* m = nullptr;
    GetIndexedMesh3ds(db, 0, &m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "tri");
    EXPECT_EQ(m->vertexCount, 3);
    EXPECT_EQ(m->vertices[1].x, 1);
    ASSERT_EQ(m->faceCount, 2);
    EXPECT_EQ(m->faces[1].v1, 2);
    EXPECT_EQ(m->faces[1].flags, 6);
    ASSERT_NE(m->smoothing, nullptr);
    EXPECT_EQ(m->smoothing[0], 5u); // the first list counts, padded to the faces
    EXPECT_EQ(m->smoothing[1], 0u);
    ASSERT_EQ(m->groupCount, 1);
    EXPECT_STREQ(m->groups[0].name, "MAT");
    EXPECT_EQ(m->groups[0].faces[0], 1);
    // With no matrix chunk, the local matrix stays all zero rather than the identity.
    for (float v : m->localMatrix)
        EXPECT_EQ(v, 0);
    EXPECT_EQ(m->meshColor, 2);
    EXPECT_TRUE(m->noCast);
    EXPECT_FALSE(m->hidden);
    EXPECT_TRUE(Codes().empty());

    // A light's name, or one not there, leaves the record alone and records nothing.
    MeshRecord3ds* before = m;
    // A lookup by a light's name or an unknown name records no error. It changes neither the
    // pointer nor the record, and a null result stays null.
    GetNamedMesh3ds(db, "lamp", &m);
    GetNamedMesh3ds(db, "nobody", &m);
    EXPECT_EQ(m, before);
    EXPECT_STREQ(m->name, "tri");
    MeshRecord3ds* none = nullptr;
    GetNamedMesh3ds(db, "lamp", &none);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(Codes().empty());

    // Read directly, the light's object gives ERR_WRONG_OBJECT.
    ReadMeshRecord3ds(FindNamedObject3ds(db, "lamp"), &m);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_WRONG_OBJECT});
    DeleteMesh3ds(&m);
    DeleteDatabase3ds(&db);
}

TEST_F(MeshRead, AnOverlongObjectNameIsABadFile) {
    // An eleven-character object name does not fit.
    Bytes objects = Chunk(0x4000, Bytes().str("elevenchars").add(Chunk(0x4100, Bytes())));
    WriteBytes(Path(), MeshFile(objects).b);
    Database3ds* db = LoadFile(Path());
    MeshRecord3ds* m = nullptr;
    NameStrings3ds* names = nullptr;
    // Listing names sets errorflag3ds and records ERR_READING_FILE first; codes after it are not
    // checked.
    ListMeshNames3ds(db, &names);
    EXPECT_TRUE(errorflag3ds);
    EXPECT_EQ(Codes().front(), ERR_READING_FILE);
    ReleaseNameStrings3ds(&names);
    DeleteMesh3ds(&m);
    DeleteDatabase3ds(&db);
}

// ------------------------------------------------------------- argument checks

TEST_F(MeshObjects, DatabaseChecksComeInOrder) {
    Database3ds* empty = nullptr;
    NewDatabase3ds(&empty);
    Database3ds* lib = NewMeshDatabase(DB_MATERIAL_LIB);
    Database3ds* project = NewMeshDatabase(DB_PROJECT);
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 1, 0, 0);
    strcpy(m->name, "m");
    MeshSettings3ds* s = nullptr;
    NewMeshSettings3ds(&s);
    struct Case {
        Database3ds* db;
        int code;
    } cases[] = {{nullptr, ERR_INVALID_ARG},
                 {empty, ERR_INVALID_DATABASE},
                 {lib, ERR_WRONG_DATABASE},
                 {project, 0}};
    for (const Case& c : cases) {
        // Clears errors and runs op, then expects the case's code, or no code at all for the
        // project database.
        auto run = [&](const char* what, auto op) {
            ClearErrors3ds();
            op();
            std::vector<int> want;
            if (c.code) want.push_back(c.code);
            EXPECT_EQ(Codes(), want) << what << " with expected code " << c.code;
        };
        // Store, count, get and settings all give the same code for each database.
        run("store", [&] { StoreMesh3ds(c.db, m); });
        run("count", [&] { CountMeshes3ds(c.db); });
        run("get", [&] {
            MeshRecord3ds* r = nullptr;
            GetNamedMesh3ds(c.db, "m", &r);
            DeleteMesh3ds(&r);
        });
        run("settings", [&] { PutMeshSettings3ds(c.db, s); });
    }
    ClearErrors3ds();
    // A good database with a null record gives ERR_INVALID_ARG.
    StoreMesh3ds(project, nullptr);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_ARG});
    DeleteMeshSettings3ds(&s);
    DeleteMesh3ds(&m);
    DeleteDatabase3ds(&empty);
    DeleteDatabase3ds(&lib);
    DeleteDatabase3ds(&project);
}

TEST_F(MeshObjects, IndexPastTheLastMeshIsAnError) {
    Database3ds* db = NewMeshDatabase();
    MeshRecord3ds* m = nullptr;
    // A database with no meshes refuses index 0, and the result pointer stays nullptr.
    GetIndexedMesh3ds(db, 0, &m);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_ARG});
    EXPECT_EQ(m, nullptr);
    DeleteDatabase3ds(&db);
}

// ----------------------------------------------------------------- settings

TEST_F(MeshSettings, PutWritesEachChunkOnceBeforeTheObjects) {
    Database3ds* db = NewMeshDatabase();
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 1, 0, 0);
    strcpy(m->name, "m");
    StoreMesh3ds(db, m);
    DeleteMesh3ds(&m);
    MeshSettings3ds* s = nullptr;
    NewMeshSettings3ds(&s);
    s->masterScale = 2;
    s->shadowMapSize = 1024;
    s->ambient = {0.1f, 0.2f, 0.3f};
    s->objectConsts = {1, 2, 3};
    PutMeshSettings3ds(db, s);
    // A second put reuses the same chunks, so each appears once in the editor chunk, ahead of the
    // object (0x4000).
    PutMeshSettings3ds(db, s); // again: the chunks are reused in place
    SaveFile(Path(), db);
    DeleteDatabase3ds(&db);

    db = LoadFile(Path());
    Chunk3dsNode* editor = Find(db->topchunk, TAG_EDITOR);
    EXPECT_EQ(Tags(editor), (std::vector<uint32_t>{0x3D3E, 0x0100, 0x1400, 0x1420, 0x1450, 0x1460,
                                                   0x1500, 0x2100, 0x4000}));
    EXPECT_EQ(Tags(Find(editor, TAG_AMBIENT_LIGHT)), (std::vector<uint32_t>{0x0010, 0x0013}));
    // Putting settings leaves the editor's version chunk at 3.
    EXPECT_EQ(static_cast<LongData3ds*>(ReadChunkData3ds(Find(editor, TAG_MESH_VERSION)))->value,
              3u);
    MeshSettings3ds* back = nullptr;
    GetMeshSettings3ds(db, &back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->masterScale, 2);
    EXPECT_EQ(back->shadowMapSize, 1024);
    // shadowFilter was never set, so 3 is the value NewMeshSettings3ds gives it.
    EXPECT_EQ(back->shadowFilter, 3);
    EXPECT_EQ(back->ambient.g, 0.2f);
    EXPECT_EQ(back->objectConsts.z, 3);
    EXPECT_TRUE(Codes().empty());
    DeleteMeshSettings3ds(&back);
    DeleteMeshSettings3ds(&s);
    EXPECT_EQ(s, nullptr);
    DeleteDatabase3ds(&db);
}

// ---------------------------------------------------------- delete and copy

TEST_F(MeshObjects, DeleteAndCopyByNameAndIndex) {
    Database3ds* src = NewMeshDatabase();
    for (const char* name : {"a", "b", "c"}) {
        MeshRecord3ds* m = RichMesh(name);
        StoreMesh3ds(src, m);
        DeleteMesh3ds(&m);
    }
    // src is saved and reloaded so the copies come from a database read from a file.
    SaveFile(Path(".src.3ds"), src);
    DeleteDatabase3ds(&src);
    src = LoadFile(Path(".src.3ds"));

    Database3ds* dst = NewMeshDatabase();
    CopyMeshByName3ds(dst, src, "b");
    // Index 2 is c. Copying b again replaces dst's b, and the unknown name zz copies nothing, so
    // dst holds two meshes.
    CopyMeshByIndex3ds(dst, src, 2);
    CopyMeshByName3ds(dst, src, "b");  // replaces, does not add
    CopyMeshByName3ds(dst, src, "zz"); // not there: nothing
    EXPECT_EQ(CountMeshes3ds(dst), 2u);
    // Index 0 is a. With c deleted too, src keeps only b.
    DeleteMeshByIndex3ds(src, 0);
    DeleteMeshByName3ds(src, "c");
    EXPECT_EQ(CountMeshes3ds(src), 1u);
    CloseAllFiles3ds(); // the copies no longer need the source file
    DeleteDatabase3ds(&src);

    SaveFile(Path(), dst);
    DeleteDatabase3ds(&dst);
    dst = LoadFile(Path());
    NameStrings3ds* names = nullptr;
    ListMeshNames3ds(dst, &names);
    ASSERT_EQ(names->count, 2u);
    EXPECT_STREQ(names->list[0], "b");
    EXPECT_STREQ(names->list[1], "c");
    ReleaseNameStrings3ds(&names);
    MeshRecord3ds* want = RichMesh("c");
    MeshRecord3ds* got = nullptr;
    GetNamedMesh3ds(dst, "c", &got);
    // c, copied from a loaded file and then saved and loaded again, still matches a freshly built
    // RichMesh("c").
    ExpectSameMesh(want, got);
    EXPECT_TRUE(Codes().empty());
    DeleteMesh3ds(&want);
    DeleteMesh3ds(&got);
    DeleteDatabase3ds(&dst);
}

TEST_F(MeshRecords, FreeingArraysOfNoRecordIsFatal) {
    // EXPECT_EXIT runs the call in a child process. A null record makes the library assert and
    // exit with code 1.
    EXPECT_EXIT(FreeMeshArrays3ds(nullptr, MESH_ALL_ARRAYS), ::testing::ExitedWithCode(1),
                "Assertion \"obj != NULL\" failed: file \".*3dsrobj.cpp\", line [0-9]+");
}
