/*
 * Implements the fixture and helpers shared by the toolkit tests. Every test starts and ends with
 * the toolkit's process-wide state (open files, errors, name settings) reset. Each test gets file
 * names of its own and can read the recorded error codes. The free functions build chunk bytes,
 * databases and chunk trees by hand, and they load or save files through the toolkit.
 */
#include "3ds_fixture.h"

#include <cstdio>
#include <cstring>

#include "3dsnames.h"

// The toolkit's process-wide state as a fresh program has it.
static void ResetToolkit() {
    CloseAllFiles3ds();
    ClearErrors3ds();
    ClearErrorOverflow3ds();
    ignoreerrors3ds = false;
    cutlongnames3ds = false;
    ClearNameChanges3ds();
}

void Toolkit3ds::SetUp() {
    ResetToolkit();
}

void Toolkit3ds::TearDown() {
    ResetToolkit();
}

// The name is relative to the working directory, e.g. "t3ds_Catalog_EveryTagRoundTrips.3ds".
// Suffixes such as ".copy" give one test several distinct files.
std::string Toolkit3ds::Path(const char* suffix) const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("t3ds_") + info->test_suite_name() + "_" + info->name() + suffix;
}

std::vector<int> Toolkit3ds::Codes() {
    std::vector<int> out;
    const ErrRec3ds* e = GetErrorList3ds();
    // The first zero code ends the list.
    for (int i = 0; i < kErrorEntries3ds && e[i].code; ++i)
        out.push_back(e[i].code);
    return out;
}

Bytes ChunkWithLength(uint16_t tag, uint32_t length, const Bytes& body) {
    Bytes c;
    c.u16(tag).u32(length).add(body);
    return c;
}

Bytes Chunk(uint16_t tag, const Bytes& body) {
    // The length counts the six-byte header, two bytes of tag and four of length: an empty body
    // gives 6.
    return ChunkWithLength(tag, uint32_t(body.size() + 6), body);
}

Database3ds* LoadFile(const std::string& path, File3ds** file) {
    File3ds* f = OpenDataFile3ds(path.c_str(), "rb");
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    LoadDatabase3ds(f, db);
    // The file stays open because the loaded tree reads its data from it later.
    if (file) *file = f;
    return db;
}

void SaveFile(const std::string& path, Database3ds* db) {
    File3ds* f = OpenDataFile3ds(path.c_str(), "wb");
    SaveDatabase3ds(f, db);
    CloseDataFile3ds(f);
}

Chunk3dsNode* AddChild(Chunk3dsNode* parent, uint16_t tag) {
    Chunk3dsNode* c = nullptr;
    NewChunkOfTag3ds(&c, tag);
    AllocChunkData3ds(c);
    InsertChildChunk3ds(parent, c);
    return c;
}

bool Same(const void* a, const void* b, size_t n) {
    // An empty range is equal even with null pointers. Otherwise both pointers must be non-null.
    return n == 0 || (a && b && memcmp(a, b, n) == 0);
}

std::vector<uint32_t> Tags(Chunk3dsNode* parent) {
    std::vector<uint32_t> out;
    for (Chunk3dsNode* c = parent ? parent->children : nullptr; c; c = c->sibling)
        out.push_back(c->tag);
    return out;
}

Chunk3dsNode* Find(Chunk3dsNode* from, uint16_t tag) {
    Chunk3dsNode* found = nullptr;
    SearchChunk3ds(from, tag, &found);
    return found;
}

Database3ds* NewMeshDatabase(int kind) {
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, kind);
    return db;
}
