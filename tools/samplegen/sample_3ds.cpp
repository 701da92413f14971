/*
 * Writes a small 3DS file: a box with a sloped pyramid on it, and a keyframer section in which the
 * box slides and turns while the pyramid, its child, spins. NewSampleMeshDatabase starts a mesh
 * database with default editor settings. Each Store function then builds one record, stores it in
 * the database and deletes its own copy. The 3DS toolkit reports errors through the global
 * errorflag3ds, so WriteSampleMeshFile clears it before building, checks it before and during the
 * save, and clears it again afterwards. The save goes through WriteSampleFile to a temporary path.
 */
#include "sample_3ds.h"

#include <numbers>
#include <cstdio>
#include <cstring>

#include "3dskey.h"
#include "3dsrobj.h"
#include "sample_file.h"

namespace {

// A unit box: 8 corners, 12 faces, the top two faces in a material group of
// their own.
void StoreBox(Database3ds* db) {
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 8, 12, MESH_TEXVERTS | MESH_SMOOTHING);
    if (!m) return;
    strcpy(m->name, "box");
    for (int i = 0; i < 8; ++i) {
        // Bit 0 of the corner number is x, bit 1 is y and bit 2 is z, so corner 6 is (0, 1, 1);
        // its texture coordinates reuse the x and y bits.
        m->vertices[i] = {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)};
        m->texVertices[i] = {float(i & 1), float((i >> 1) & 1)};
    }
    static const uint16_t kFaces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
                                           {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},
                                           {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (int f = 0; f < 12; ++f) {
        m->faces[f] = {kFaces[f][0], kFaces[f][1], kFaces[f][2], 7};
        // Faces come in pairs, one pair per side, so f / 2 gives each side its own smoothing bit:
        // faces 0 and 1 get 1, faces 10 and 11 get 32.
        m->smoothing[f] = 1u << (f / 2);
    }
    m->groupCount = 2;
    ResizeMeshArrays3ds(m, MESH_GROUPS);
    if (m->groups) {
        strcpy(m->groups[0].name, "WOOD");
        strcpy(m->groups[1].name, "PAINT");
        m->groups[0].count = 10;
        m->groups[1].count = 2;
        m->groups[0].faces = static_cast<uint16_t*>(malloc(10 * sizeof(uint16_t)));
        m->groups[1].faces = static_cast<uint16_t*>(malloc(2 * sizeof(uint16_t)));
        // Faces 2 and 3 (corners 4 to 7, the z = 1 side) go to PAINT at slots 0 and 1. The other
        // ten go to WOOD, shifted down by two after face 3, so face 11 lands in slot 9. Nothing is
        // filled unless both arrays were allocated.
        for (uint16_t f = 0; m->groups[0].faces && m->groups[1].faces && f < 12; ++f) {
            if (f == 2 || f == 3)
                m->groups[1].faces[f - 2] = f;
            else
                m->groups[0].faces[f < 2 ? f : f - 2] = f;
        }
    }
    CenterMeshMatrix3ds(m);
    StoreMesh3ds(db, m);
    DeleteMesh3ds(&m);
}

// A square pyramid standing on the box.
void StorePyramid(Database3ds* db) {
    MeshRecord3ds* m = nullptr;
    NewMesh3ds(&m, 5, 6, 0);
    if (!m) return;
    strcpy(m->name, "pyramid");
    // The base lies at z = 1, the box's top, and the apex rises to (0.5, 0.5, 2).
    const Point3ds v[5] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5f, 0.5f, 2}};
    memcpy(m->vertices, v, sizeof v);
    static const uint16_t kFaces[6][3] = {{0, 2, 1}, {0, 3, 2}, {0, 1, 4},
                                          {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    for (int f = 0; f < 6; ++f)
        m->faces[f] = {kFaces[f][0], kFaces[f][1], kFaces[f][2], 7};
    CenterMeshMatrix3ds(m);
    StoreMesh3ds(db, m);
    DeleteMesh3ds(&m);
}

// Ten frames: the box slides along x and turns, the pyramid follows it as
// its child and spins about its own axis.
void StoreMotion(Database3ds* db, const char* name, const char* parent, float slide, float turn) {
    // Three keys at frames 0, 5 and 10, for both position and rotation.
    const uint32_t kKeys = 3;
    ObjectMotion3ds* m = nullptr;
    NewObjectMotion3ds(&m, kKeys, kKeys, 1, 0, 0);
    if (!m) return;
    strcpy(m->name, name);
    strcpy(m->parent, parent);
    m->boundMax = {1, 1, 1};
    for (uint32_t k = 0; k < kKeys; ++k) {
        m->posKeys[k].time = m->rotKeys[k].time = k * 5;
        // With slide 2 the box's keys sit at x = 0, 2 and 4; the pyramid, with slide 0, moves only
        // with its parent.
        m->positions[k] = {slide * float(k), 0, 0};
        // Key 0 holds no turn; keys 1 and 2 each hold the angle turn about the axis (0, 0, 1).
        m->rotations[k] = {k ? turn : 0.0f, 0, 0, 1};
    }
    StoreMotion3ds(db, m);
    DeleteObjectMotion3ds(&m);
}

} // namespace

Database3ds* NewSampleMeshDatabase() {
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    MeshSettings3ds* settings = nullptr;
    NewMeshSettings3ds(&settings);
    PutMeshSettings3ds(db, settings);
    DeleteMeshSettings3ds(&settings);
    return db;
}

bool WriteSampleMeshFile(const std::string& path) {
    ClearErrors3ds();
    Database3ds* db = NewSampleMeshDatabase();
    StoreBox(db);
    StorePyramid(db);
    StoreMotion(db, "box", "", 2.0f, std::numbers::pi_v<float> / 4);
    StoreMotion(db, "pyramid", "box", 0.0f, std::numbers::pi_v<float> / 2);
    KfSettings3ds* kf = nullptr;
    NewKfSettings3ds(&kf);
    if (kf) {
        kf->length = 10;
        kf->segment = {true, 0, 10};
        PutKfSettings3ds(db, kf);
    }
    DeleteKfSettings3ds(&kf);
    // The file is written only when building raised no error. The lambda saves to
    // WriteSampleFile's temporary path and succeeds only if opening, saving and closing all left
    // errorflag3ds clear.
    bool ok = !errorflag3ds && WriteSampleFile(path, [db](const std::string& temp) {
        File3ds* file = OpenDataFile3ds(temp.c_str(), "wb");
        if (!errorflag3ds) SaveDatabase3ds(file, db);
        CloseDataFile3ds(file);
        return !errorflag3ds;
    });
    // Runs on every path, so the database is freed and the next toolkit caller starts with no
    // error set.
    DeleteDatabase3ds(&db);
    ClearErrors3ds();
    return ok;
}
