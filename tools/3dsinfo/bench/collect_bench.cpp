// Loading a file of many small meshes, each with an object node, and summing
// it up as 3dsinfo does. Walking each list once keeps this linear in the
// number of objects (fetching each by index from the head of its list took
// 26.9 s for 80 000 meshes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "3dsinfo_tool.h"

namespace {

struct Bytes {
    std::string b;
    Bytes& u16(uint16_t v) {
        b += char(v & 0xFF);
        b += char(v >> 8);
        return *this;
    }
    Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Bytes& f32(float v) {
        uint32_t u;
        memcpy(&u, &v, 4);
        return u32(u);
    }
    Bytes& str(const std::string& s) {
        b.append(s.c_str(), s.size() + 1);
        return *this;
    }
    Bytes& add(const Bytes& o) {
        b += o.b;
        return *this;
    }
};

Bytes Chunk(uint16_t tag, const Bytes& body = Bytes()) {
    Bytes c;
    c.u16(tag).u32(uint32_t(body.b.size() + 6)).add(body);
    return c;
}

// n meshes of one triangle, each with an object node holding one position key.
std::string ManyObjects(int n) {
    Bytes editor = Chunk(0x3D3E, Bytes().u32(3));
    Bytes kf = Chunk(0xB00A, Bytes().u16(5).str("").u32(30));
    for (int i = 0; i < n; ++i) {
        char name[16];
        snprintf(name, sizeof name, "m%d", i);
        Bytes verts;
        verts.u16(3);
        for (int v = 0; v < 9; ++v)
            verts.f32(float(v == i % 9));
        Bytes mesh = Chunk(0x4110, verts);
        mesh.add(Chunk(0x4120, Bytes().u16(1).u16(0).u16(1).u16(2).u16(7)));
        Bytes matrix;
        for (int m = 0; m < 12; ++m)
            matrix.f32(m % 4 == 0 ? 1.0f : 0.0f);
        mesh.add(Chunk(0x4160, matrix));
        editor.add(Chunk(0x4000, Bytes().str(name).add(Chunk(0x4100, mesh))));

        // No node numbers: the loader numbers the nodes in order.
        Bytes node = Chunk(0xB010, Bytes().str(name).u16(0).u16(0).u16(0xFFFF));
        node.add(
            Chunk(0xB020, Bytes().u16(0).u32(0).u32(0).u32(1).u32(0).u16(0).f32(1).f32(2).f32(3)));
        kf.add(Chunk(0xB002, node));
    }
    Bytes top = Chunk(0x0002, Bytes().u32(3));
    top.add(Chunk(0x3D3D, editor)).add(Chunk(0xB000, kf));
    return Chunk(0x4D4D, top).b;
}

void BM_LoadAndCollect(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string path = (std::filesystem::temp_directory_path() /
                        ("talv_3dsinfo_bench_" + std::to_string(n) + ".3ds"))
                           .string();
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << ManyObjects(n);
    }
    size_t meshes = 0, nodes = 0;
    for (auto _ : state) {
        File3ds* f = OpenDataFile3ds(path.c_str(), "rb");
        Database3ds* db = nullptr;
        NewDatabase3ds(&db);
        LoadDatabase3ds(f, db);
        Info3ds info = Collect3dsInfo(db);
        meshes = info.meshes.size();
        nodes = info.nodes.size();
        DeleteDatabase3ds(&db);
        CloseDataFile3ds(f);
    }
    std::filesystem::remove(path);
    if (meshes != size_t(n) || nodes != size_t(n)) state.SkipWithError("objects missing");
    state.counters["objects"] = double(n);
    state.counters["s_per_object"] =
        benchmark::Counter(double(n) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetComplexityN(n);
}

} // namespace

BENCHMARK(BM_LoadAndCollect)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
