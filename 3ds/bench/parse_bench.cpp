// Opening and parsing a large mesh file (headers only), then reading every
// chunk's data. The file, about 50 MB of named objects with large vertex and
// face lists, is made with the toolkit itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <string>

#include "Dbase3ds.h"

namespace {

// Each of the 120 objects carries 10000 points and texture points and 15000 faces, and every face
// also has a material entry and a smoothing group. Face corners are stored as uint16_t, so kVerts
// must stay at or below 65535.
constexpr int kObjects = 120;
constexpr uint16_t kVerts = 10000;
constexpr uint16_t kFaces = 15000;

// calloc zeroes the block, so texture points, face material indices and smoothing groups stay
// zero. The blocks are handed to chunk records and are not freed here.
template <typename T> T* NewArray(size_t n) {
    return static_cast<T*>(calloc(n, sizeof(T)));
}

// The same steps as the test fixture's AddChild: a chunk of tag with a freshly allocated record,
// inserted under parent. The caller fills the returned record.
Chunk3dsNode* Add(Chunk3dsNode* parent, uint16_t tag) {
    Chunk3dsNode* c = nullptr;
    NewChunkOfTag3ds(&c, tag);
    AllocChunkData3ds(c);
    InsertChildChunk3ds(parent, c);
    return c;
}

void AddObject(Chunk3dsNode* editor, int n) {
    Chunk3dsNode* obj = Add(editor, TAG_NAMED_OBJECT);
    char name[16];
    // Objects 0 … 119 give names up to "obj119", six characters, inside the length the catalogue
    // accepts for object names on write.
    snprintf(name, sizeof name, "obj%d", n);
    static_cast<StringData3ds*>(obj->data)->text = strdup(name);
    Chunk3dsNode* mesh = Add(obj, TAG_TRIMESH);

    auto* v = static_cast<PointArray3ds*>(Add(mesh, TAG_VERTEX_LIST)->data);
    v->count = kVerts;
    v->points = NewArray<Point3ds>(kVerts);
    for (int i = 0; i < kVerts; ++i)
        v->points[i] = {float(i), float(n), float(i % 7)};
    auto* t = static_cast<TexVertArray3ds*>(Add(mesh, TAG_TEXVERT_LIST)->data);
    t->count = kVerts;
    t->texverts = NewArray<TexVert3ds>(kVerts);
    // Only the first matrix element is set here.
    static_cast<MeshMatrix3ds*>(Add(mesh, TAG_MESH_MATRIX)->data)->m[0] = 1;

    // The material group and the smoothing list go under the face list chunk, not beside it, as in
    // the file layout.
    Chunk3dsNode* faceChunk = Add(mesh, TAG_FACE_LIST);
    auto* f = static_cast<FaceArray3ds*>(faceChunk->data);
    f->count = kFaces;
    f->faces = NewArray<Face3ds>(kFaces);
    // The modulo keeps every corner a valid vertex index: face 9999 uses 9999, 0 and 1.
    for (int i = 0; i < kFaces; ++i)
        f->faces[i] = {uint16_t(i % kVerts), uint16_t((i + 1) % kVerts), uint16_t((i + 2) % kVerts),
                       7};
    auto* g = static_cast<FaceMaterial3ds*>(Add(faceChunk, TAG_FACE_MATERIAL)->data);
    g->name = strdup("material");
    g->count = kFaces;
    g->faces = NewArray<uint16_t>(kFaces);
    auto* s = static_cast<SmoothArray3ds*>(Add(faceChunk, TAG_SMOOTH_LIST)->data);
    s->count = kFaces;
    s->groups = NewArray<uint32_t>(kFaces);
}

// Builds the file once: a started mesh database, the objects added under its editor chunk, then
// saved and freed. Any recorded error aborts, so the benchmarks never time a broken file.
// megabytes, taken from the file size, drives the throughput counters.
struct BenchFile {
    std::string path;
    double megabytes = 0;
    BenchFile() {
        path = (std::filesystem::temp_directory_path() / "talv_3ds_bench.3ds").string();
        Database3ds* db = nullptr;
        NewDatabase3ds(&db);
        StartDatabase3ds(db, DB_MESH_DATA);
        Chunk3dsNode* editor = nullptr;
        // editor stays null if the started tree has no editor chunk.
        SearchChunk3ds(db->topchunk, TAG_EDITOR, &editor);
        for (int i = 0; i < kObjects; ++i)
            AddObject(editor, i);
        File3ds* f = OpenDataFile3ds(path.c_str(), "wb");
        SaveDatabase3ds(f, db);
        CloseDataFile3ds(f);
        DeleteDatabase3ds(&db);
        if (errorflag3ds) {
            DumpErrors3ds(stderr);
            abort();
        }
        megabytes = double(std::filesystem::file_size(path)) / 1e6;
    }
    ~BenchFile() { std::filesystem::remove(path); }
};

// The static is built on the first call. Each benchmark calls this before its timed loop, so
// building the file is never timed.
const BenchFile& File() {
    static BenchFile file;
    return file;
}

size_t HeapInUse() {
    // Large blocks live in mmapped regions counted by hblkhd, not in uordblks, so both are summed.
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Depth-first over siblings and children, counting every node of the tree; with read set it also
// loads each chunk's data. The recursion goes as deep as the chunk tree.
size_t CountAndRead(Chunk3dsNode* n, bool read) {
    size_t count = 0;
    for (; n; n = n->sibling) {
        ++count;
        if (read) ReadChunkData3ds(n);
        count += CountAndRead(n->children, read);
    }
    return count;
}

void BM_OpenAndParse(benchmark::State& state) {
    const BenchFile& bf = File();
    size_t heap = 0, nodes = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        File3ds* f = OpenDataFile3ds(bf.path.c_str(), "rb");
        Database3ds* db = nullptr;
        NewDatabase3ds(&db);
        LoadDatabase3ds(f, db);
        heap = HeapInUse() - before; // parsing only allocates, so this is its peak
        // Counting follows the heap reading, so it adds nothing to parse_heap_KB.
        nodes = CountAndRead(db->topchunk, false);
        DeleteDatabase3ds(&db);
        CloseDataFile3ds(f);
    }
    // errorflag3ds is process-wide and is checked once after the loop, so an error in any
    // iteration marks the run.
    if (errorflag3ds) state.SkipWithError("toolkit error");
    state.counters["file_MB"] = bf.megabytes;
    state.counters["MB/s"] =
        benchmark::Counter(bf.megabytes * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["parse_heap_KB"] = double(heap) / 1e3;
    state.counters["chunks"] = double(nodes);
}

void BM_OpenParseAndReadAll(benchmark::State& state) {
    const BenchFile& bf = File();
    size_t heap = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        File3ds* f = OpenDataFile3ds(bf.path.c_str(), "rb");
        Database3ds* db = nullptr;
        NewDatabase3ds(&db);
        LoadDatabase3ds(f, db);
        CountAndRead(db->topchunk, true);
        // Taken after every chunk is read, so this includes the decoded records as well as the
        // headers.
        heap = HeapInUse() - before;
        DeleteDatabase3ds(&db);
        CloseDataFile3ds(f);
    }
    if (errorflag3ds) state.SkipWithError("toolkit error");
    state.counters["file_MB"] = bf.megabytes;
    state.counters["MB/s"] =
        benchmark::Counter(bf.megabytes * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["heap_MB"] = double(heap) / 1e6;
}

} // namespace

// Wall-clock time, since the work includes file reads.
BENCHMARK(BM_OpenAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenParseAndReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();
