// Names longer than their field, as other exporters write them: the error
// says which string and where; lenient reading cuts them, keeps them unique
// within their kind and keeps meshes, nodes and materials paired.
#include "3ds_fixture.h"

#include <algorithm>
#include <cstring>

#include "3dskey.h"
#include "3dsnames.h"
#include "3dsrobj.h"

namespace {

using LongNames = Toolkit3ds;

// A one-triangle mesh object whose face group uses material.
Bytes MeshObject(const char* name, const char* material) {
    // Three vertices: the count, then nine floats with the coordinates 0 through 8.
    Bytes verts;
    verts.u16(3);
    for (int i = 0; i < 9; ++i)
        verts.f32(float(i));
    Bytes faces;
    // One face: the count 1, its corners 0, 1 and 2, then a final 0 word.
    faces.u16(1).u16(0).u16(1).u16(2).u16(0);
    // The group sits inside the face list: the material's name, a count of 1 and face 0, so the
    // only face uses material.
    faces.add(Chunk(0x4130, Bytes().str(material).u16(1).u16(0)));
    Bytes mesh;
    mesh.add(Chunk(0x4110, verts)).add(Chunk(0x4120, faces));
    return Chunk(0x4000, Bytes().str(name).add(Chunk(0x4100, mesh)));
}

// An object node without a number chunk, parent by list position.
Bytes ObjectNode(const char* name, uint16_t parent) {
    // The name, two zero words and the parent's list position; 0xFFFF reads back as no parent in
    // the second test.
    return Chunk(0xB002, Chunk(0xB010, Bytes().str(name).u16(0).u16(0).u16(parent)));
}

Bytes Material(const char* name) {
    return Chunk(0xAFFF, Chunk(0xA000, Bytes().str(name)));
}

// Each case builds a file of nested chunks and expects the error to give the byte where the chunk
// holding the long name starts. Taking chunk headers as 6 bytes (which the expected offsets
// imply), the two outer headers put the object at 12. A material's or node's name sits one chunk
// deeper, at 18. For the face group, 12 + 6 + 4 ("box" and its end byte) + 6 + 44 (vertices) + 6 +
// 10 (face list) gives 88.
TEST_F(LongNames, TheErrorNamesTheStringAndWhereItsChunkStarts) {
    struct Case {
        const char* what;
        Bytes body;     // what follows the 0x4D4D header and the 0x3D3D/0xB000 before it
        bool keyframer; // the chunk sits in the keyframer section
        const char* message;
    };
    Case cases[] = {
        {"object", MeshObject("Cube_Cube_0", "m"), false,
         "object name \"Cube_Cube_0\" at byte 12 is longer than 10 characters"},
        {"material", Material("Material_name_is_20"), false,
         "material name \"Material_name_is_20\" at byte 18 is longer than 16 characters"},
        {"face group", MeshObject("box", "Material_name_is_20"), false,
         "material name \"Material_name_is_20\" at byte 88 is longer than 16 characters"},
        {"node", ObjectNode("Armature_bone", 0xFFFF), true,
         "node name \"Armature_bone\" at byte 18 is longer than 10 characters"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearErrors3ds();
        // Only the keyframer case is wrapped in 0xB000 instead of 0x3D3D.
        Bytes file = Chunk(0x4D4D, Chunk(c.keyframer ? 0xB000 : 0x3D3D, c.body));
        WriteBytes(Path(), file.b);
        File3ds* f = OpenDataFile3ds(Path().c_str(), "rb");
        Database3ds* db = nullptr;
        NewDatabase3ds(&db);
        LoadDatabase3ds(f, db);
        // Names not read while loading fail when they are read.
        if (!errorflag3ds) UpdateMatEntryList3ds(db);
        // The mesh is fetched and freed only so that its face group's material name gets read; the
        // result is not checked.
        if (!errorflag3ds && CountMeshes3ds(db) > 0) {
            MeshRecord3ds* mesh = nullptr;
            GetIndexedMesh3ds(db, 0, &mesh);
            DeleteMesh3ds(&mesh);
        }
        std::vector<int> codes = Codes();
        // The failure code only has to appear among the recorded codes; its position in the list
        // does not matter.
        EXPECT_NE(std::find(codes.begin(), codes.end(), ERR_READING_FILE), codes.end());
        EXPECT_EQ(std::string(ErrorDetail3ds()), c.message);
        DeleteDatabase3ds(&db);
        CloseDataFile3ds(f);
        // Clearing must also empty the detail text, so the next case's message is its own.
        ClearErrors3ds();
        EXPECT_STREQ(ErrorDetail3ds(), "");
    }
}

// Objects and nodes are cut to 10 characters and materials to 16. A cut that collides within its
// kind gets a number: "Cube_Cube_0" cuts to "Cube_Cube_", which is taken, so it becomes
// "Cube_Cub_1". "Material_name_is_21" collides with the cut "Material_name_is" and becomes
// "Material_name__1". Nodes named after meshes take the mesh's new name and get no entry of their
// own.
TEST_F(LongNames, LenientReadingCutsNamesAndKeepsThemPaired) {
    Bytes editor;
    editor.add(Material("Material_name_is_20"))
        .add(Material("Material_name_is_21"))
        .add(MeshObject("Cube_Cube_", "Material_name_is_20")) // fits already
        .add(MeshObject("Cube_Cube_0", "Material_name_is_21"))
        .add(MeshObject("Cube_Cube_1", "Material_name_is_20"));
    Bytes kf;
    kf.add(Chunk(0xB00A, Bytes().u16(5).str("").u32(100)));
    // Parents are list positions: Cube_Cube_1 and Armature_root hang under node 0, Cube_Cube_
    // under node 1 and Armature_roo under node 3.
    kf.add(ObjectNode("Cube_Cube_0", 0xFFFF))
        .add(ObjectNode("Cube_Cube_1", 0))
        .add(ObjectNode("Cube_Cube_", 1))
        .add(ObjectNode("Armature_root", 0)) // no mesh of that name
        .add(ObjectNode("Armature_roo", 3));
    WriteBytes(Path(), Chunk(0x4D4D, Bytes().add(Chunk(0x3D3D, editor)).add(Chunk(0xB000, kf))).b);

    // The switch is global, so it is turned off again before the saved file is read.
    cutlongnames3ds = true;
    Database3ds* db = LoadFile(Path());
    // With the switch on, the long names record no error codes.
    EXPECT_TRUE(Codes().empty());
    const std::vector<NameChange3ds> want = {
        {"object", "Cube_Cube_0", "Cube_Cub_1"},
        {"object", "Cube_Cube_1", "Cube_Cub_2"},
        {"material", "Material_name_is_20", "Material_name_is"},
        {"material", "Material_name_is_21", "Material_name__1"},
        {"node", "Armature_root", "Armature_r"},
        {"node", "Armature_roo", "Armature_1"},
    };
    const std::vector<NameChange3ds>& got = GetNameChanges3ds();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].from, want[i].from) << i;
        EXPECT_EQ(got[i].to, want[i].to) << i;
    }

    // Saved, the file reads back without the lenient switch, paired as before.
    std::string fixed = Path(".fixed.3ds");
    SaveFile(fixed, db);
    DeleteDatabase3ds(&db);
    cutlongnames3ds = false;
    db = LoadFile(fixed);
    ASSERT_TRUE(Codes().empty());
    // The face groups must name the cut materials, and the mesh that already fitted keeps its
    // name.
    const char* meshes[][2] = {{"Cube_Cube_", "Material_name_is"},
                               {"Cube_Cub_1", "Material_name__1"},
                               {"Cube_Cub_2", "Material_name_is"}};
    for (auto& m : meshes) {
        MeshRecord3ds* mesh = nullptr;
        GetNamedMesh3ds(db, m[0], &mesh);
        ASSERT_NE(mesh, nullptr) << m[0];
        ASSERT_EQ(mesh->groupCount, 1u);
        EXPECT_STREQ(mesh->groups[0].name, m[1]);
        DeleteMesh3ds(&mesh);
    }
    // Parents are read back by their cut names; the root node has an empty parent.
    const char* nodes[][2] = {{"Cube_Cub_1", ""},
                              {"Cube_Cub_2", "Cube_Cub_1"},
                              {"Cube_Cube_", "Cube_Cub_2"},
                              {"Armature_r", "Cube_Cub_1"},
                              {"Armature_1", "Armature_r"}};
    for (uint32_t i = 0; i < 5; ++i) {
        ObjectMotion3ds* m = nullptr;
        GetIndexedMotion3ds(db, i, &m);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->name, nodes[i][0]) << i;
        EXPECT_STREQ(m->parent, nodes[i][1]) << i;
        DeleteObjectMotion3ds(&m);
    }
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
}

} // namespace
