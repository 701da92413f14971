// The conversion against merely reading its inputs: a pose set of 10 files,
// each holding 3 meshes of 20 000 vertices (a 100 x 200 grid, 39 402 faces).
// A second set turns the mesh axes from pose to pose, so that the animation
// box has to be sampled along the whole sweep between keyframes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "3dsrobj.h"
#include "Dbase3ds.h"
#include "meshport.h"
#include "model.h"

namespace {

// Each mesh has 100 × 200 = 20 000 vertices and 99 × 199 × 2 = 39 402 faces; both counts fit the
// uint16_t used below.
constexpr int kFiles = 10, kMeshes = 3, kCols = 100, kRows = 200;

std::string Folder() {
    return (std::filesystem::temp_directory_path() / "meshport_bench").string();
}

// Each mesh is a flat grid whose z is a sine wave. The phase moves by 0.3 per pose and mesh m has
// amplitude 1 + m, so every pose differs from the last.
void WritePose(const std::string& path, int pose, bool turned) {
    File3ds* file = OpenDataFile3ds(path.c_str(), "w");
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    const uint16_t nVerts = kCols * kRows, nFaces = (kCols - 1) * (kRows - 1) * 2;
    for (int m = 0; m < kMeshes; m++) {
        MeshRecord3ds* mesh = nullptr;
        NewMesh3ds(&mesh, nVerts, nFaces, MESH_TEXVERTS);
        snprintf(mesh->name, sizeof mesh->name, "part%d", m);
        for (int r = 0; r < kRows; r++)
            for (int c = 0; c < kCols; c++) {
                int i = r * kCols + c;
                float wave = std::sin(0.1f * c + 0.3f * pose) * (1.0f + m);
                // Vertex index i is row-major; its texture pair is c/100, r/200.
                mesh->vertices[i] = {float(c), float(r), wave};
                mesh->texVertices[i] = {c / float(kCols), r / float(kRows)};
            }
        int f = 0;
        for (int r = 0; r + 1 < kRows; r++)
            for (int c = 0; c + 1 < kCols; c++) {
                uint16_t v = uint16_t(r * kCols + c);
                // Each grid cell becomes two triangles sharing the diagonal from v to v+kCols+1;
                // the cell at r = 0, c = 0 gives (0, 1, 101) and (0, 101, 100).
                mesh->faces[f++] = {v, uint16_t(v + 1), uint16_t(v + kCols + 1), 7};
                mesh->faces[f++] = {v, uint16_t(v + kCols + 1), uint16_t(v + kCols), 7};
            }
        CenterMeshMatrix3ds(mesh);
        if (turned) {
            // Rows X and Y of the axes turn about z by 0.1 per pose.
            float c = std::cos(0.1f * pose), sn = std::sin(0.1f * pose);
            const float axes[6] = {c, sn, 0, -sn, c, 0};
            // Only the first six entries are replaced; the rest keep what CenterMeshMatrix3ds put
            // there.
            memcpy(mesh->localMatrix, axes, sizeof axes);
        }
        StoreMesh3ds(db, mesh);
        DeleteMesh3ds(&mesh);
    }
    SaveDatabase3ds(file, db);
    DeleteDatabase3ds(&db);
    CloseDataFile3ds(file);
}

// Each set is written once per process and cached in a static array indexed by turned, so later
// calls return the same list without writing. A write failure is only reported, not stopped.
const std::vector<std::string>& PoseFiles(bool turned = false) {
    static std::vector<std::string> sets[2];
    std::vector<std::string>& files = sets[turned];
    if (files.empty()) {
        std::filesystem::create_directories(Folder());
        ClearErrors3ds();
        for (int p = 0; p < kFiles; p++) {
            files.push_back(Folder() + (turned ? "/turned" : "/pose") + std::to_string(p) + ".3ds");
            WritePose(files.back(), p, turned);
        }
        if (errorflag3ds) fprintf(stderr, "meshport_bench: writing the pose set failed\n");
    }
    return files;
}

// What the conversion cannot avoid: reading every file's mesh records.
void BM_ReadMeshRecords(benchmark::State& state) {
    const auto& files = PoseFiles();
    for (auto _ : state) {
        ClearErrors3ds();
        uint32_t verts = 0;
        for (const std::string& name : files) {
            File3ds* file = OpenDataFile3ds(name.c_str(), "r");
            Database3ds* db = nullptr;
            NewDatabase3ds(&db);
            LoadDatabase3ds(file, db);
            NameStrings3ds* names = nullptr;
            ListMeshNames3ds(db, &names);
            for (uint32_t i = 0; names && i < names->count; i++) {
                MeshRecord3ds* mesh = nullptr;
                GetNamedMesh3ds(db, names->list[i], &mesh);
                if (mesh) verts += mesh->vertexCount;
                DeleteMesh3ds(&mesh);
            }
            ReleaseNameStrings3ds(&names);
            DeleteDatabase3ds(&db);
            CloseDataFile3ds(file);
        }
        // Expects 10 × 3 × 20 000 = 600 000 vertices in all; any shortfall marks the run as
        // failed.
        if (verts != uint32_t(kFiles) * kMeshes * kCols * kRows) state.SkipWithError("short read");
        benchmark::DoNotOptimize(verts);
    }
}
BENCHMARK(BM_ReadMeshRecords)->Unit(benchmark::kMillisecond);

// The conversion's own work, without writing the model file; argument 1
// takes the pose set with turning axes.
void BM_ImportSteps(benchmark::State& state) {
    const auto& files = PoseFiles(state.range(0) != 0);
    for (auto _ : state) {
        ClearErrors3ds();
        CModel* model = CreateModel();
        // The first file gets the count of the files still to come (9) and the animation name, and
        // file i gets keyframe index i-1. ok stops the chain at the first failure, and the model
        // is freed either way.
        bool ok = ImportFirstFile(model, files[0].c_str(), kFiles - 1, "Idle") == kImportOk;
        for (uint32_t i = 1; ok && i < files.size(); i++)
            ok = ImportNextFile(model, files[i].c_str(), i - 1, nullptr) == kImportOk;
        ok = ok && FinishImport(model, &model->m_pAnims[0]);
        FreeModel(model);
        if (!ok) state.SkipWithError("import failed");
    }
}
BENCHMARK(BM_ImportSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ConvertMeshFiles(benchmark::State& state) {
    const auto& files = PoseFiles();
    std::string out = Folder() + "/out.abc";
    for (auto _ : state) {
        // Every iteration writes the same output path.
        MeshportResult r = ConvertMeshFiles(files, out, "Idle");
        if (r.status != kMeshportOk) state.SkipWithError(r.message.c_str());
    }
}
BENCHMARK(BM_ConvertMeshFiles)->Unit(benchmark::kMillisecond);

} // namespace
