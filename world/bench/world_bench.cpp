// Load and save of a large world, plain and compressed, against a bare zlib
// inflate of the same chunks, and the peak memory of a load: of that world, of
// a world of many small objects, and of the hostile worst case. Throughput is
// of the body (the uncompressed bytes after the header).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "chunk_stream.h"
#include "world.h"

namespace fs = std::filesystem;

namespace {

// 10 000 brushes of 10 polygons, 20 000 nodes of 10 properties each.
void BuildWorld(CWorld& world) {
    const char* textures[] = {"stone\\wall", "stone\\floor", "wood\\crate", "sky", "metal\\grate"};
    for (int b = 0; b < 10000; b++) {
        CBrush* brush = world.AddBrush();
        for (int v = 0; v < 8; v++)
            brush->m_Verts.push_back({float(b), float(v), float(b + v)});
        for (int p = 0; p < 10; p++) {
            CPolygon* poly = brush->AddPolygon();
            poly->m_Indices = {0, 1, 2, 3};
            poly->m_pTexture = world.m_StringPool.Add(textures[(b + p) % 5]);
        }
    }
    for (int n = 0; n < 20000; n++) {
        auto* node = new CWorldNode(n % 2 ? kNodeObject : kNodeObject2);
        node->SetClassName(n % 3 ? "Light" : "Prop");
        node->SetName(("Object" + std::to_string(n)).c_str());
        world.m_Root.AddChild(node);
        if (n < 10000) node->AddChild(world.m_Brushes[n].get());
        for (int p = 0; p < 10; p++) {
            std::string name = "Prop" + std::to_string(p);
            CBaseProp* prop = CreateProp(p % 8, name.c_str());
            if (p % 8 == 0) static_cast<CStringProp*>(prop)->SetText("models\\thing.abc");
            node->AddProp(prop);
        }
    }
}

// A world of objects and little geometry: 40 000 objects of 16 properties,
// ten of them short texts, as the level editor gives lights, sounds and
// triggers. Per byte of file this is the dearest kind of world to hold.
void BuildObjectWorld(CWorld& world) {
    const char* texts[] = {"", "on", "Light01", "sounds\\hum.wav", "", "1", "trigger", "", "a", ""};
    for (int n = 0; n < 40000; n++) {
        auto* node = new CWorldNode(kNodeObject);
        node->SetClassName(n % 2 ? "Light" : "Sound");
        node->SetName(("Obj" + std::to_string(n)).c_str());
        world.m_Root.AddChild(node);
        for (int p = 0; p < 16; p++) {
            std::string name = "P";
            name += std::to_string(p);
            uint32_t type = p < 10 ? kPropString : (p % 2 ? kPropReal : kPropVector);
            CBaseProp* prop = CreateProp(type, name.c_str());
            if (type == kPropString) static_cast<CStringProp*>(prop)->SetText(texts[p]);
            node->AddProp(prop);
        }
    }
}

// The most memory a file can ask for per byte it inflates to: as many empty
// brushes as a world may hold, 11 bytes each in the file.
std::vector<uint8_t> EmptyBrushesBody() {
    // Then the root: no children, an empty object (length 6), id, flags, no
    // name; all zero bytes but the object length.
    const size_t rootAt = 4 + size_t(kMaxWorldBrushes) * 11;
    std::vector<uint8_t> body(rootAt + 20);
    uint32_t count = kMaxWorldBrushes;
    memcpy(body.data(), &count, 4);
    body[rootAt + 2] = 6;
    return body;
}

void WriteFile(const std::string& path, CWorld& world, bool compressed) {
    CFileStream out;
    out.Open(path.c_str(), "wb");
    if (compressed)
        world.SaveCompressed(out);
    else
        world.Save(out);
}

struct Files {
    std::string plain, packed, objects, emptyBrushes;
    int64_t bodyBytes = 0;
    std::vector<uint8_t> packedBytes;
};

const Files& GetFiles() {
    static Files files = [] {
        Files f;
        fs::path dir = fs::temp_directory_path() / "world_bench";
        fs::create_directories(dir);
        f.plain = (dir / "plain.ed").string();
        f.packed = (dir / "packed.ed").string();
        f.objects = (dir / "objects.ed").string();
        f.emptyBrushes = (dir / "empty-brushes.ed").string();
        {
            CWorld world;
            BuildWorld(world);
            WriteFile(f.plain, world, false);
            WriteFile(f.packed, world, true);
        }
        {
            CWorld world;
            BuildObjectWorld(world);
            WriteFile(f.objects, world, false);
        }
        {
            CWorld world;
            CFileStream out;
            out.Open(f.emptyBrushes.c_str(), "wb");
            // The header as a save writes it, marked compressed, then the container.
            const uint8_t header[41] = {0xDF, 0x04, 0, 0, 1};
            out.Write(header, sizeof(header));
            std::vector<uint8_t> body = EmptyBrushesBody();
            WriteChunkContainer(out, body.data(), static_cast<uint32_t>(body.size()));
        }
        // Header: version, flag, text length, no text, 32 reserved bytes.
        f.bodyBytes = static_cast<int64_t>(fs::file_size(f.plain)) - (4 + 1 + 4 + 32);
        std::ifstream in(f.packed, std::ios::binary);
        f.packedBytes.assign(std::istreambuf_iterator<char>(in), {});
        return f;
    }();
    return files;
}

// Reported beside every figure so the rates can be checked.
void BodySize(benchmark::State& state) {
    state.counters["body_MB"] = static_cast<double>(GetFiles().bodyBytes) / 1e6;
}

void Load(benchmark::State& state, const std::string& path) {
    const Files& f = GetFiles();
    for (auto _ : state) {
        CWorld world;
        CFileStream in;
        in.Open(path.c_str(), "rb");
        uint32_t version;
        if (world.Load(in, version) != kLoadOk) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(state.iterations() * f.bodyBytes);
    BodySize(state);
}

void BM_LoadPlain(benchmark::State& state) {
    Load(state, GetFiles().plain);
}
void BM_LoadCompressed(benchmark::State& state) {
    Load(state, GetFiles().packed);
}

void Save(benchmark::State& state, bool compressed) {
    const Files& f = GetFiles();
    CWorld world;
    {
        CFileStream in;
        in.Open(f.plain.c_str(), "rb");
        uint32_t version;
        world.Load(in, version);
    }
    std::string path = f.plain + ".out";
    for (auto _ : state) {
        CFileStream out;
        out.Open(path.c_str(), "wb");
        if (compressed)
            world.SaveCompressed(out);
        else
            world.Save(out);
    }
    state.SetBytesProcessed(state.iterations() * f.bodyBytes);
    BodySize(state);
}

void BM_SavePlain(benchmark::State& state) {
    Save(state, false);
}
void BM_SaveCompressed(benchmark::State& state) {
    Save(state, true);
}

// The same chunks inflated with nothing around them.
void BM_BareInflate(benchmark::State& state) {
    const Files& f = GetFiles();
    const uint8_t* p = f.packedBytes.data() + 4 + 1 + 4 + 32;
    uint32_t count, chunkSize;
    memcpy(&count, p, 4);
    memcpy(&chunkSize, p + 4, 4);
    std::vector<uint32_t> comp(count), sizes(count);
    memcpy(comp.data(), p + 8, count * 4);
    memcpy(sizes.data(), p + 8 + count * 4, count * 4);
    const uint8_t* data = p + 8 + count * 8;
    std::vector<uint8_t> out(chunkSize);
    for (auto _ : state) {
        const uint8_t* chunk = data;
        for (uint32_t i = 0; i < count; i++) {
            uLongf len = sizes[i];
            if (uncompress(out.data(), &len, chunk, comp[i]) != Z_OK)
                state.SkipWithError("inflate failed");
            chunk += comp[i];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * f.bodyBytes);
    BodySize(state);
}

// A field of /proc/self/status in kB, or -1.
long StatusKb(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof(line), f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') kb = strtol(line + n + 1, nullptr, 10);
    fclose(f);
    return kb;
}

// Peak resident memory a load adds, in bytes, measured in a child process so
// that nothing else this program did counts: the child hands its free heap
// back, resets its high-water mark, loads, and reports the new mark minus
// where it started. -1 when the system cannot say.
long long LoadPeakBytes(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        long long delta = -1;
        FILE* clear = fopen("/proc/self/clear_refs", "w");
        if (clear && fputs("5", clear) >= 0 && fclose(clear) == 0) {
            long base = StatusKb("VmRSS");
            {
                CWorld world;
                CFileStream in;
                uint32_t version;
                if (in.Open(path.c_str(), "rb") && world.Load(in, version) == kLoadOk)
                    delta = (StatusKb("VmHWM") - base) * 1024LL;
            }
        }
        ssize_t ignored = write(fds[1], &delta, sizeof(delta));
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    long long delta = -1;
    if (pid < 0 || read(fds[0], &delta, sizeof(delta)) != sizeof(delta)) delta = -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return delta;
}

// Peak memory of one load against the size of the file and of the body it inflates to.
void PeakMemory(benchmark::State& state, const std::string& path, int64_t bodyBytes) {
    long long peak = -1;
    for (auto _ : state)
        peak = LoadPeakBytes(path);
    if (peak < 0) {
        state.SkipWithError("peak memory cannot be measured here");
        return;
    }
    double file = static_cast<double>(fs::file_size(path));
    state.counters["file_MB"] = file / 1e6;
    state.counters["body_MB"] = static_cast<double>(bodyBytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_file"] = static_cast<double>(peak) / file;
    state.counters["peak_per_body"] = static_cast<double>(peak) / static_cast<double>(bodyBytes);
}

int64_t PlainBody(const std::string& path) {
    return static_cast<int64_t>(fs::file_size(path)) - (4 + 1 + 4 + 32);
}

void BM_LoadPeakMemoryPlain(benchmark::State& state) {
    PeakMemory(state, GetFiles().plain, GetFiles().bodyBytes);
}
void BM_LoadPeakMemoryCompressed(benchmark::State& state) {
    PeakMemory(state, GetFiles().packed, GetFiles().bodyBytes);
}
void BM_LoadPeakMemoryObjects(benchmark::State& state) {
    PeakMemory(state, GetFiles().objects, PlainBody(GetFiles().objects));
}
void BM_LoadPeakMemoryEmptyBrushes(benchmark::State& state) {
    PeakMemory(state, GetFiles().emptyBrushes, static_cast<int64_t>(EmptyBrushesBody().size()));
}

} // namespace

BENCHMARK(BM_LoadPeakMemoryPlain)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPeakMemoryCompressed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPeakMemoryObjects)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPeakMemoryEmptyBrushes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveCompressed)->Unit(benchmark::kMillisecond);
