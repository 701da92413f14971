// The 3DS toolkit: load a file, read every mesh, the editor and keyframer
// settings and every object node, then save it. Whatever the toolkit loads
// and saves must load again, and where every chunk's data of the source could
// be read, so can the copy's: a file that saves but cannot be read back is a
// finding.
#include <cstdint>
#include <string>

#include "3dskey.h"
#include "3dsrobj.h"
#include "fuzz_files.h"

namespace {

void Reset() {
    CloseAllFiles3ds();
    ClearErrors3ds();
    ClearErrorOverflow3ds();
}

// Loads path; the load error must be filled exactly when the toolkit failed.
Database3ds* Load(const std::string& path, File3ds** file) {
    *file = OpenDataFile3ds(path.c_str(), "rb");
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    LoadError err;
    LoadDatabase3ds(*file, db, &err);
    if (errorflag3ds) FUZZ_CHECK(err.Failed() && !err.text.empty(), "failed load without a reason");
    if (!errorflag3ds && DatabaseKind3ds(db) != DB_NONE)
        FUZZ_CHECK(!err.Failed(), "a good load gave a reason to fail");
    return db;
}

// Reads what the converters read; errors from damaged records are expected.
void ReadRecords(Database3ds* db) {
    MeshRecord3ds* mesh = nullptr;
    UpdateNamedObjectList3ds(db);
    for (uint32_t i = 0; db->objlist && i < db->objlist->count && !errorflag3ds; ++i)
        ReadMeshRecord3ds(db->objlist->list[i].chunk, &mesh);
    DeleteMesh3ds(&mesh);
    ClearErrors3ds();

    MeshSettings3ds* settings = nullptr;
    GetMeshSettings3ds(db, &settings);
    DeleteMeshSettings3ds(&settings);
    ClearErrors3ds();

    KfSettings3ds* kf = nullptr;
    GetKfSettings3ds(db, &kf);
    DeleteKfSettings3ds(&kf);
    ClearErrors3ds();

    ObjectMotion3ds* motion = nullptr;
    uint32_t nodes = CountObjectMotions3ds(db);
    ClearErrors3ds();
    UpdateNodeTagList3ds(db);
    for (uint32_t i = 0; db->nodelist && i < db->nodelist->count && !errorflag3ds; ++i)
        if (db->nodelist->list[i].chunk && db->nodelist->list[i].chunk->tag == TAG_OBJECT_NODE)
            ReadObjectMotion3ds(db->nodelist->list[i].chunk, &motion);
    DeleteObjectMotion3ds(&motion);
    ClearErrors3ds();
    (void)nodes;
}

// Every chunk's data, read from the file it came from.
void ReadAllData(Chunk3dsNode* n) {
    for (; n && !errorflag3ds; n = n->sibling) {
        ReadChunkData3ds(n);
        ReadAllData(n->children);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = FuzzPath("in.3ds"), out = FuzzPath("out.3ds");
    FuzzWriteFile(in, data, size);
    Reset();

    File3ds* file = nullptr;
    Database3ds* db = Load(in, &file);
    int kind = DatabaseKind3ds(db);
    const bool loaded = !errorflag3ds && kind != DB_NONE;
    if (loaded && (kind == DB_MESH_DATA || kind == DB_PROJECT)) ReadRecords(db);
    ClearErrors3ds();

    if (loaded) {
        // The saved file's data is only expected to read where the source's did.
        ReadAllData(db->topchunk);
        bool readable = !errorflag3ds;
        ClearErrors3ds();
        File3ds* o = OpenDataFile3ds(out.c_str(), "wb");
        if (!errorflag3ds) SaveDatabase3ds(o, db);
        CloseDataFile3ds(o);
        bool saved = !errorflag3ds;
        DeleteDatabase3ds(&db);
        Reset();
        if (saved) {
            File3ds* again = nullptr;
            Database3ds* back = Load(out, &again);
            FUZZ_CHECK(!errorflag3ds, "a file the toolkit saved does not load again");
            FUZZ_CHECK(DatabaseKind3ds(back) == kind, "a saved file changed its kind");
            ReadAllData(back->topchunk);
            if (readable)
                FUZZ_CHECK(!errorflag3ds, "a file the toolkit saved has data that cannot be read");
            DeleteDatabase3ds(&back);
        }
    }
    DeleteDatabase3ds(&db);
    Reset();
    return 0;
}
