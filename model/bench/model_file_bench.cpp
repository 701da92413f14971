// ABC save and load of a large model: 50 000 vertices, 100 000 triangles, 20
// nodes of which 10 deform, one animation of 30 keyframes. The plain read of
// the same file's bytes is the yardstick for LoadModel.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bytestream.h"
#include "cstream.h"
#include "model.h"

namespace {

// With 20 nodes, 50000 vertices give 2500 per node.
constexpr uint32_t kVerts = 50000;
constexpr uint32_t kTris = 100000;
constexpr uint32_t kNodes = 20; // root and 19 children
constexpr uint32_t kDeforming = 10;
constexpr uint32_t kKeys = 30;

// Builds the model the file benchmarks share, filled with repeatable values instead of random
// ones.
CModel* BuildBigModel() {
    CModel* m = CreateModel();
    CModelNode& root = m->m_RootNode;
    root.m_pName = InternString(m, "root");
    root.m_Flags = kNodeOwnsVerts;
    root.m_nChildren = kNodes - 1;
    root.m_pChildren = NewNodes(kNodes - 1);
    // Child i lists the block starting at (i + 1) * 2500, skipping the root's block 0-2499, so the
    // ten deforming children list vertices 2500-27499.
    const uint32_t perNode = kVerts / kNodes;
    for (uint32_t i = 0; i < kNodes - 1; i++) {
        CModelNode& n = root.m_pChildren[i];
        n.m_pName = InternString(m, ("node" + std::to_string(i)).c_str());
        n.m_Flags = kNodeOwnsVerts;
        if (i < kDeforming) {
            n.m_Flags |= kNodeDeforming;
            n.m_nVertexList = perNode;
            // The element size 2 is the size of the uint16_t entries.
            n.m_pVertexList = static_cast<uint16_t*>(ModelAllocArray(perNode, 2));
            for (uint32_t v = 0; v < perNode; v++)
                n.m_pVertexList[v] = static_cast<uint16_t>((i + 1) * perNode + v);
        }
    }
    m->m_nVerts = m->m_nBaseVerts = kVerts;
    m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(kVerts, sizeof(CModelVert)));
    for (uint32_t v = 0; v < kVerts; v++) {
        CModelVert& vert = m->m_pVerts[v];
        // v / perNode runs 0 to 19, one block number per node.
        vert.m_iNode = static_cast<uint8_t>(v / perNode);
        for (int i = 0; i < 3; i++)
            vert.m_vPos[i] = static_cast<float>((v * (i + 3)) % 97);
        vert.m_Normal[2] = 127;
    }
    m->m_nTris = kTris;
    m->m_pTris = static_cast<CModelTri*>(ModelAllocArray(kTris, sizeof(CModelTri)));
    m->m_pTriUVs = static_cast<CTriUVs*>(ModelAllocArray(kTris, sizeof(CTriUVs)));
    m->m_pProjUVs = static_cast<CTriUVs*>(ModelAllocArray(kTris, sizeof(CTriUVs)));
    for (uint32_t t = 0; t < kTris; t++) {
        for (int c = 0; c < 3; c++) {
            // Triangle t uses corners t/2, t/2 + 1 and t/2 + 2 modulo 50000, so triangles 0 and 1
            // both give (0, 1, 2), and triangle 99999 gives (49999, 0, 1).
            m->m_pTris[t].m_Corners[c] = static_cast<uint16_t>((t / 2 + c) % kVerts);
            m->m_pTriUVs[t].m_uv[c][0] = 0.25f + 0.001f * c;
            m->m_pTriUVs[t].m_uv[c][1] = 0.5f;
        }
        m->m_pTris[t].m_Normal[2] = 127;
    }
    // The node, deforming and matrix tables are built after the vertices and triangles are set,
    // and before AppendAnim.
    BuildNodeTables(m);
    BuildDeformingTable(m);
    AllocNodeMatrices(m);

    // The loop below uses the a-node tree as root plus kNodes - 1 children and checks m_pVertData
    // for null, since only some nodes carry vertex data.
    CModelAnim* anim = AppendAnim(m, kKeys, "Run");
    for (uint32_t k = 0; k < kKeys; k++) {
        // Every keyframe gets the same box, -100 to 100 on each axis.
        CBox& box = anim->m_pKeyFrames[k].m_Box;
        for (int i = 0; i < 3; i++) {
            box.m_vMin[i] = -100.0f;
            box.m_vMax[i] = 100.0f;
        }
    }
    // Since all keys are equal, key 0's box stands for the whole animation.
    anim->m_Box = anim->m_pKeyFrames[0].m_Box;
    for (uint32_t i = 0; i < kNodes; i++) {
        CAnimNode* an = i == 0 ? &anim->m_RootNode : &anim->m_RootNode.m_pChildren[i - 1];
        for (uint32_t k = 0; k < kKeys; k++)
            an->m_pKeyFrames[k].m_Rot.w = 1.0f;
        if (an->m_pVertData)
            for (size_t b = 0; b < static_cast<size_t>(kKeys) * perNode * 3; b++)
                an->m_pVertData[b] = static_cast<uint8_t>(b * 7);
        for (int a = 0; a < 3; a++)
            an->m_vScale[a] = 1.0f;
    }
    BuildAnimTables(m, anim);
    return m;
}

// Saves the model into a memory stream and copies the stream's bytes out into the vector before
// the stream is freed.
std::vector<uint8_t> SaveToMemory(CModel* m) {
    ByteStream* s = NewMemByteStream();
    SaveModel(m, s);
    uint32_t size = 0;
    const uint8_t* d = MemByteStreamData(s, &size);
    std::vector<uint8_t> out(d, d + size);
    FreeMemByteStream(s);
    return out;
}

// Holds the model, its saved bytes and a temporary copy of them on disk. The process id in the
// name keeps parallel runs from sharing a file.
struct Fixture {
    CModel* model;
    std::vector<uint8_t> bytes;
    std::string path;
    Fixture() {
        model = BuildBigModel();
        bytes = SaveToMemory(model);
        path = (std::filesystem::temp_directory_path() /
                ("talv_bench_model_" + std::to_string(getpid()) + ".abc"))
                   .string();
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // The temporary file is removed before the model is freed.
    ~Fixture() {
        remove(path.c_str());
        FreeModel(model);
    }
};

// The fixture is built on the first call and destroyed at program exit; every benchmark shares the
// one model and file.
Fixture& Big() {
    static Fixture f;
    return f;
}

// Every benchmark reports iterations x the same file size as its bytes, so each rate compares
// directly with BM_ReadFileBytes.
void Throughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Big().bytes.size()));
    state.counters["file_MB"] = static_cast<double>(Big().bytes.size()) / 1e6;
}

void BM_SaveModel_MemByteStream(benchmark::State& state) {
    for (auto _ : state) {
        ByteStream* s = NewMemByteStream();
        SaveModel(Big().model, s);
        // DoNotOptimize keeps the saved stream observable.
        benchmark::DoNotOptimize(s);
        FreeMemByteStream(s);
    }
    Throughput(state);
}
BENCHMARK(BM_SaveModel_MemByteStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveModel_FileByteStream(benchmark::State& state) {
    // Each pass reopens the same output path with "wb", which truncates the previous pass's file.
    std::string path = Big().path + ".out";
    for (auto _ : state) {
        ByteStream* s = OpenFileByteStream(path.c_str(), "wb");
        SaveModel(Big().model, s);
        CloseFileByteStream(s);
    }
    remove(path.c_str());
    Throughput(state);
}
BENCHMARK(BM_SaveModel_FileByteStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveModel_CFileStream(benchmark::State& state) {
    std::string path = Big().path + ".out";
    for (auto _ : state) {
        // A new CFileStream is opened each pass and goes out of scope at the end of that pass.
        CFileStream f;
        f.Open(path.c_str(), "wb");
        SaveModel(Big().model, &f);
    }
    remove(path.c_str());
    Throughput(state);
}
BENCHMARK(BM_SaveModel_CFileStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the file's bytes into memory, nothing else.
void BM_ReadFileBytes(benchmark::State& state) {
    // The buffer is sized once, outside the timed loop, so only the open, read and close are
    // timed.
    std::vector<uint8_t> buf(Big().bytes.size());
    for (auto _ : state) {
        FILE* f = fopen(Big().path.c_str(), "rb");
        size_t got = fread(buf.data(), 1, buf.size(), f);
        fclose(f);
        benchmark::DoNotOptimize(got);
    }
    Throughput(state);
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadModel_FileByteStream(benchmark::State& state) {
    for (auto _ : state) {
        ByteStream* s = OpenFileByteStream(Big().path.c_str(), "rb");
        CModel* m = LoadModel(s);
        CloseFileByteStream(s);
        // A failed load marks the benchmark as errored.
        if (!m) state.SkipWithError("load failed");
        FreeModel(m);
    }
    Throughput(state);
}
BENCHMARK(BM_LoadModel_FileByteStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadModel_MemByteStream(benchmark::State& state) {
    // One stream over the saved bytes is created once, outside the loop, and serves every pass.
    ByteStream* s =
        NewMemByteStreamFrom(Big().bytes.data(), static_cast<uint32_t>(Big().bytes.size()));
    for (auto _ : state) {
        CModel* m = LoadModel(s);
        if (!m) state.SkipWithError("load failed");
        FreeModel(m);
    }
    FreeMemByteStream(s);
    Throughput(state);
}
BENCHMARK(BM_LoadModel_MemByteStream)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
