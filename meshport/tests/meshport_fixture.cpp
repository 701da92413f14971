/*
 * Builds small meshes and writes them as 3DS files through the toolkit's database calls, for the
 * conversion tests. LineMesh and BoxMesh fill TestMesh records. Write3ds copies each record into a
 * toolkit mesh record, stores it in a new database and saves that database to the file. Success is
 * read from the toolkit's global error flag. MeshportFiles gives each test a scratch folder, and
 * Make3ds writes into it, recording a failed write as a test failure but still returning the path.
 */
#include "meshport_fixture.h"

#include <cstring>

#include "3dsrobj.h"
#include "Dbase3ds.h"
#include "scratch.h"

TestMesh LineMesh(const std::string& name, uint16_t n, float offset) {
    TestMesh m;
    m.name = name;
    for (uint16_t i = 0; i < n; i++)
        m.verts.push_back({float(i) + offset, 2.0f * i + offset, 3.0f * i + offset});
    // The bound keeps every corner below n: n of 3 gives the one face (0, 1, 2), n of 5 gives
    // three faces, and n below 3 gives none.
    for (uint16_t i = 0; i + 2 < n; i++)
        m.faces.push_back({i, uint16_t(i + 1), uint16_t(i + 2)});
    return m;
}

TestMesh BoxMesh(const std::string& name, const std::array<float, 3>& lo,
                 const std::array<float, 3>& hi) {
    // Entries of 1 pick hi and 0 pick lo; i >= 4 picks hi z, so corners 0-3 form the lo-z face and
    // 4-7 the hi-z face. Corner 2, for example, is (hi x, hi y, lo z).
    static const int kX[8] = {0, 1, 1, 0, 0, 1, 1, 0};
    static const int kY[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    static const uint16_t kFaces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7},
                                           {0, 1, 5}, {0, 5, 4}, {3, 7, 6}, {3, 6, 2},
                                           {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    TestMesh m;
    m.name = name;
    for (int i = 0; i < 8; i++) {
        m.verts.push_back({kX[i] ? hi[0] : lo[0], kY[i] ? hi[1] : lo[1], i >= 4 ? hi[2] : lo[2]});
        // The texture coordinates run from (0.1, 0.8) at corner 0 to (0.8, 0.45) at corner 7.
        m.uvs.push_back({0.1f + 0.1f * i, 0.8f - 0.05f * i});
    }
    for (const auto& f : kFaces)
        m.faces.push_back({f[0], f[1], f[2]});
    return m;
}

bool Write3ds(const std::string& path, const std::vector<TestMesh>& meshes) {
    // The flag is cleared before the write, so the result reflects only this write, and again
    // afterwards, so a failure does not leak into the next call.
    ClearErrors3ds();
    File3ds* file = OpenDataFile3ds(path.c_str(), "w");
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    for (const TestMesh& t : meshes) {
        MeshRecord3ds* m = nullptr;
        NewMesh3ds(&m, uint16_t(t.verts.size()), uint16_t(t.faces.size()), 0);
        // At most sizeof name - 1 bytes are copied, so longer names are cut short.
        strncpy(m->name, t.name.c_str(), sizeof m->name - 1);
        for (size_t i = 0; i < t.verts.size(); i++)
            m->vertices[i] = {t.verts[i][0], t.verts[i][1], t.verts[i][2]};
        for (size_t i = 0; i < t.faces.size(); i++)
            m->faces[i] = {t.faces[i][0], t.faces[i][1], t.faces[i][2], 7};
        // The texture-vertex count is set before ResizeMeshArrays3ds is called with MESH_TEXVERTS,
        // and only meshes that have UVs take this step.
        if (!t.uvs.empty()) {
            m->texVertexCount = uint16_t(t.uvs.size());
            ResizeMeshArrays3ds(m, MESH_TEXVERTS);
            for (size_t i = 0; i < t.uvs.size(); i++)
                m->texVertices[i] = {t.uvs[i][0], t.uvs[i][1]};
        }
        memcpy(m->localMatrix, t.axes.data(), sizeof(float) * 9);
        StoreMesh3ds(db, m);
        DeleteMesh3ds(&m);
    }
    // Save, delete and close run even when an earlier step failed; errorflag3ds alone decides the
    // result.
    SaveDatabase3ds(file, db);
    DeleteDatabase3ds(&db);
    CloseDataFile3ds(file);
    bool ok = !errorflag3ds;
    ClearErrors3ds();
    return ok;
}

void MeshportFiles::SetUp() {
    dir_ = testkit::ScratchDir();
}

std::string MeshportFiles::Make3ds(const std::string& name, const std::vector<TestMesh>& meshes) {
    std::string path = Path(name);
    // EXPECT rather than ASSERT records a failed write and lets the test go on with the path.
    EXPECT_TRUE(Write3ds(path, meshes)) << path;
    return path;
}
