// FindTextures over a large texture library: 169 000 entries (1 000 folders
// of 168 files) and a world of 180 000 polygons naming 3 000 textures, two
// thirds of them in the library under another folder. The whole command:
// reading the tree, indexing it and repairing every polygon.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "worldfix.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTopFolders = 10;
constexpr int kSubFolders = 99; // per top folder: 10 + 990 = 1 000 folders
constexpr int kFilesPerFolder = 168;
constexpr int kPolygons = 180000;
constexpr int kNames = 3000;

// The library, made once in its own temporary folder and removed at exit.
struct Library {
    std::string root;
    size_t entries = 0;
    Library() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/findtextures_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) return;
        root = buf.data();
        int file = 0;
        for (int t = 0; t < kTopFolders; t++) {
            fs::path top = fs::path(root) / ("set" + std::to_string(t));
            for (int s = 0; s <= kSubFolders; s++) {
                // The top folder holds files of its own as well.
                fs::path dir = s == 0 ? top : top / ("group" + std::to_string(s));
                fs::create_directories(dir);
                entries++;
                for (int f = 0; f < kFilesPerFolder; f++, file++) {
                    std::ofstream((dir / ("tex" + std::to_string(file) + ".tga")).string());
                    entries++;
                }
            }
        }
    }
    ~Library() {
        if (!root.empty()) fs::remove_all(root);
    }
};

const Library& GetLibrary() {
    static Library library;
    return library;
}

// Texture names as an old world holds them: two of three name a file of the
// library ("old\texN.tga" in other case), the rest name nothing there.
void BuildWorld(CWorld& world) {
    const int files = kTopFolders * (kSubFolders + 1) * kFilesPerFolder;
    std::vector<const char*> names;
    for (int n = 0; n < kNames; n++) {
        std::string name = n % 3 == 2 ? "old\\missing" + std::to_string(n) + ".tga"
                                      : "old\\TEX" + std::to_string(n * 37 % files) + ".TGA";
        names.push_back(world.m_StringPool.Add(name.c_str()));
    }
    const int perBrush = 6;
    for (int b = 0; b < kPolygons / perBrush; b++) {
        CBrush* brush = world.AddBrush();
        brush->m_Verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        for (int p = 0; p < perBrush; p++) {
            CPolygon* poly = brush->AddPolygon();
            poly->m_Indices = {0, 1, 2};
            poly->m_pTexture = names[(b * perBrush + p) % kNames];
        }
    }
}

class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

void BM_FindTextures(benchmark::State& state) {
    const Library& library = GetLibrary();
    if (library.root.empty()) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    NullBuffer nothing;
    std::ostream out(&nothing);
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<CWorld>();
        BuildWorld(*world);
        state.ResumeTiming();
        if (FindTextures(*world, {library.root}, out, out) != 0)
            state.SkipWithError("FindTextures failed");
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.counters["polygons"] = kPolygons;
    state.counters["tree_entries"] = static_cast<double>(library.entries);
}

// The search the command used to make for every polygon, for a handful of
// names: a walk of the whole tree each.
void BM_TreeSearchPerName(benchmark::State& state) {
    const Library& library = GetLibrary();
    CDirEntry tree;
    ReadDirTree(library.root, tree);
    std::string found;
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            FindInTree(tree, ("tex" + std::to_string(n++ * 37 % 168000) + ".tga").c_str(), found));
}

void BM_IndexLookupPerName(benchmark::State& state) {
    const Library& library = GetLibrary();
    CDirEntry tree;
    ReadDirTree(library.root, tree);
    CFileIndex index;
    BuildFileIndex(tree, index);
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            FindInIndex(index, ("tex" + std::to_string(n++ * 37 % 168000) + ".tga").c_str()));
}

} // namespace

BENCHMARK(BM_FindTextures)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TreeSearchPerName)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_IndexLookupPerName)->Unit(benchmark::kMicrosecond);
