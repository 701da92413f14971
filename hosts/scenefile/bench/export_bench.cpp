// A whole export through the scenecast program's path: a generated glTF scene
// of 50 000 vertices (30 rigid parts of 1 000 and one skinned mesh of 20 000)
// with 100 keyframes is loaded into the scene library, and the plug-in
// exports it. The time is split by the plug-in's status texts into loading,
// geometry, capture, boxes and writing; peak memory is the process's high
// water mark while loading and while exporting.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gltf_writer.h"
#include "saa_host.h"
#include "scene_file.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kParts = 30, kPartRows = 25, kPartCols = 40; // 30 x 1 000 rigid vertices
constexpr int kSkinRows = 100, kSkinCols = 200;            // 20 000 deforming vertices
constexpr int kKeys = 100;

// A flat grid of rows x cols vertices in the xy plane at z, two triangles a cell.
void Grid(int rows, int cols, float width, float height, float z, std::vector<float>& pos,
          std::vector<uint32_t>& idx) {
    // Every row and column count must be at least two, since each coordinate is divided by count
    // minus one; the grid then spans 0..width and 0..height inclusive, so a 40-column part of
    // width 1 has a step of 1/39.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            pos.insert(pos.end(), {width * c / (cols - 1), height * r / (rows - 1), z});
    // Each cell of (rows-1) x (cols-1) gets six indices; a 25 x 40 part gives 24 x 39 = 936 cells,
    // or 5 616 indices.
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c) {
            // a is the cell's corner, b its right neighbour, d the vertex one row up and e the
            // diagonal one, so the two triangles a-b-e and a-e-d share the diagonal.
            uint32_t a = r * cols + c, b = a + 1, d = a + cols, e = d + 1;
            idx.insert(idx.end(), {a, b, e, a, e, d});
        }
}

// Appends one quaternion in x, y, z, w order about axis 0, 1 or 2; for example axis 1 at pi/2
// radians gives {0, 0.7071, 0, 0.7071}.
void Quat(std::vector<float>& out, int axis, float radians) {
    float q[4] = {0, 0, 0, std::cos(radians / 2)};
    q[axis] = std::sin(radians / 2);
    out.insert(out.end(), q, q + 4);
}

bool WriteBenchScene(const std::string& path) {
    GltfWriter w;
    json& j = w.Json();
    j["nodes"] = json::array();
    j["meshes"] = json::array();
    json anim = {{"name", "Bench"}, {"samplers", json::array()}, {"channels", json::array()}};
    std::vector<float> times;
    // All channels share this one input of 100 times at 30 per second, from 0 to 99/30 = 3.3
    // seconds.
    for (int k = 0; k < kKeys; ++k)
        times.push_back(k / 30.0f);
    int input = w.AddFloats(times, "SCALAR");
    // Each call adds a sampler and then a channel that names it by the last sampler index, so
    // samplers and channels stay paired one to one.
    auto key = [&](int node, const char* path, const std::vector<float>& values, const char* type) {
        anim["samplers"].push_back({{"input", input}, {"output", w.AddFloats(values, type)}});
        anim["channels"].push_back({{"sampler", anim["samplers"].size() - 1},
                                    {"target", {{"node", node}, {"path", path}}}});
    };
    json rootChildren = json::array();
    for (int p = 0; p < kParts; ++p) {
        std::vector<float> pos;
        std::vector<uint32_t> idx;
        Grid(kPartRows, kPartCols, 1, 1, 0, pos, idx);
        json prim = {{"attributes", {{"POSITION", w.AddFloats(pos, "VEC3")}}},
                     {"indices", w.AddIndices(idx)}};
        j["meshes"].push_back({{"name", "part"}, {"primitives", {prim}}});
        // Taken before the push, so it is the index the pushed node receives.
        int node = static_cast<int>(j["nodes"].size());
        j["nodes"].push_back({{"name", "Part" + std::to_string(p)},
                              {"mesh", j["meshes"].size() - 1},
                              {"translation", {float(p % 6) * 1.5f, float(p / 6) * 1.5f, 0}}});
        rootChildren.push_back(node);
        std::vector<float> rot;
        for (int k = 0; k < kKeys; ++k)
            Quat(rot, p % 3, 0.05f * k + p);
        key(node, "rotation", rot, "VEC4");
    }
    // The skin: a sheet bent by two joints along its width.
    std::vector<float> pos, weights;
    std::vector<uint32_t> idx;
    std::vector<uint16_t> joints;
    Grid(kSkinRows, kSkinCols, 4, 2, 1, pos, idx);
    for (size_t v = 0; v < pos.size() / 3; ++v) {
        // The weight of the second joint ramps from 0 at x = 1.5 to 1 at x = 2.5; a vertex at x =
        // 2.0 gets t = 0.5 and so weights 0.5 and 0.5, and vertices left of 1.5 follow only the
        // first joint.
        float t = std::min(1.0f, std::max(0.0f, (pos[v * 3] - 1.5f) / 1.0f));
        joints.insert(joints.end(), {0, 1, 0, 0});
        weights.insert(weights.end(), {1 - t, t, 0, 0});
    }
    json prim = {{"attributes",
                  {{"POSITION", w.AddFloats(pos, "VEC3")},
                   {"JOINTS_0", w.AddJoints(joints)},
                   {"WEIGHTS_0", w.AddFloats(weights, "VEC4")}}},
                 {"indices", w.AddIndices(idx)}};
    j["meshes"].push_back({{"name", "D_Skin"}, {"primitives", {prim}}});
    // The next four pushes must keep this order, since the nodes are named by offset: rig + 1 is
    // Hip, rig + 2 Knee and rig + 3 D_Skin.
    int rig = static_cast<int>(j["nodes"].size());
    j["nodes"].push_back({{"name", "Rig"}, {"children", {rig + 1, rig + 3}}});
    j["nodes"].push_back({{"name", "Hip"}, {"children", {rig + 2}}});
    j["nodes"].push_back({{"name", "Knee"}, {"translation", {2, 0, 0}}});
    j["nodes"].push_back({{"name", "D_Skin"}, {"mesh", j["meshes"].size() - 1}, {"skin", 0}});
    // Two column-major matrices: the identity for Hip at the origin, and one translating by -2 in
    // x, which undoes Knee's bind position at x = 2.
    std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0,  0, 0, 1,
                              1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2, 0, 0, 1};
    j["skins"] = {
        {{"joints", {rig + 1, rig + 2}}, {"inverseBindMatrices", w.AddFloats(ibm, "MAT4")}}};
    std::vector<float> bend;
    // Only Knee is animated, swinging about y by sin(0.1 k), that is between -1 and 1 radians.
    for (int k = 0; k < kKeys; ++k)
        Quat(bend, 1, std::sin(k * 0.1f));
    key(rig + 2, "rotation", bend, "VEC4");
    rootChildren.push_back(rig);
    // The root node is pushed last, which is why the scene names it by the last node index.
    j["nodes"].push_back({{"name", "Bench"}, {"children", rootChildren}});
    j["scene"] = 0;
    j["scenes"] = {{{"nodes", {j["nodes"].size() - 1}}}};
    j["animations"] = {anim};
    return w.Save(path, nullptr);
}

// The process's high-water mark of resident memory, in MiB; cleared by ResetPeak.
double PeakMiB() {
    // VmHWM is given in kB; atof skips the spaces after the colon and stops at " kB", and dividing
    // by 1024 gives MiB. Without the line, the result is 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return 0;
}
void ResetPeak() {
    // Writing 5 to clear_refs resets the kernel's peak resident size, so the next PeakMiB reports
    // only what follows.
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// Standard error read line by line while the plug-in runs, each line with
// the time it came, so that the status texts mark the phases.
struct StderrClock {
    int saved = -1, fds[2] = {-1, -1};
    std::thread reader;
    std::vector<std::pair<Clock::time_point, std::string>> lines;

    void Start() {
        // Flushes first so that text buffered earlier goes to the old standard error and not into
        // the pipe.
        fflush(stderr);
        if (pipe(fds) != 0) return;
        saved = dup(2);
        // From here on, anything written to descriptor 2, the plug-in's output included, goes into
        // the pipe.
        dup2(fds[1], 2);
        reader = std::thread([this] {
            std::string line;
            char c;
            // read returns end of file only once every write end of the pipe is closed, which Stop
            // does; a last line without a newline is never stored.
            while (read(fds[0], &c, 1) == 1) {
                if (c != '\n') {
                    line.push_back(c);
                    continue;
                }
                // Filled by the reader thread, so At must only be called after Stop has joined it.
                lines.push_back({Clock::now(), line});
                line.clear();
            }
        });
    }
    void Stop() {
        fflush(stderr);
        // Restoring descriptor 2 drops one write end, and closing fds[1] drops the other, which
        // lets the reader see end of file before the join.
        dup2(saved, 2);
        close(saved);
        close(fds[1]);
        reader.join();
        close(fds[0]);
    }
    // When the first line starting with text came; end when none did.
    Clock::time_point At(const std::string& text, Clock::time_point end) const {
        for (const auto& [t, l] : lines)
            if (l.rfind(text, 0) == 0) return t;
        return end;
    }
};

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_ExportScene(benchmark::State& state) {
    const char* bin = getenv("TALV_BIN_DIR");
    // The TALV_BIN_DIR environment variable overrides the built-in folder.
    std::string pluginPath = std::string(bin ? bin : TALV_BIN_DIR) + "/scenecast.so";
    void* lib = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        state.SkipWithError(("cannot load " + pluginPath + ": " + dlerror()).c_str());
        return;
    }
    auto init = reinterpret_cast<SaaPluginInit>(dlsym(lib, "init"));
    // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
    char dir[] = "/tmp/talv-export-bench-XXXXXX";
    if (!init || !mkdtemp(dir)) {
        state.SkipWithError("no init in the plug-in, or no scratch folder");
        dlclose(lib);
        return;
    }
    std::string scenePath = std::string(dir) + "/bench.gltf", out = std::string(dir) + "/bench.abc";
    if (!WriteBenchScene(scenePath)) state.SkipWithError("cannot write the scene");

    double load = 0, geometry = 0, capture = 0, boxes = 0, write = 0, loadPeak = 0, exportPeak = 0;
    size_t vertices = 0;
    for (auto _ : state) {
        remove(out.c_str());
        ResetPeak();
        Clock::time_point t0 = Clock::now();
        SaaScene scene;
        LoadError err;
        if (!LoadSceneFile(scenePath, {}, scene, &err)) {
            state.SkipWithError(("cannot load the scene: " + err.text).c_str());
            break;
        }
        Clock::time_point t1 = Clock::now();
        loadPeak = PeakMiB();
        vertices = 0;
        for (const SaaModel& m : scene.models)
            vertices += m.vertices.size() / 4;

        SaaCustomValues values;
        values.text["strOutput"] = out;
        values.state["bAppendAnimInfo"] = 0;
        values.text["strAnimation"] = "";
        // The scene and custom values must be in place before init runs, and are cleared after it
        // returns.
        SaaSetScene(&scene);
        StderrClock clock;
        clock.Start();
        ResetPeak();
        int result = init(SaaSetCustomValues(&values));
        Clock::time_point t2 = Clock::now();
        clock.Stop();
        exportPeak = PeakMiB();
        SaaSetScene(nullptr);
        SaaSetCustomValues(nullptr);
        if (result != 0) {
            state.SkipWithError("the export failed");
            break;
        }
        // A missing marker falls back to t1 for the first phase and to t2 for the later ones, so
        // an absent later phase measures zero; time from t1 to the first status counts in no
        // phase.
        Clock::time_point g = clock.At("status: Retrieving model geometry", t1);
        Clock::time_point c = clock.At("status: Retrieving animation", t2);
        Clock::time_point b = clock.At("status: Generating bounding box", t2);
        Clock::time_point w = clock.At("status: Writing file", t2);
        load += Seconds(t0, t1);
        geometry += Seconds(g, c);
        capture += Seconds(c, b);
        boxes += Seconds(b, w);
        write += Seconds(w, t2);
    }
    // Phase times are averaged over the iterations, while the peaks and the vertex count come from
    // the last one.
    double n = static_cast<double>(state.iterations());
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["load_s"] = load / n;
    state.counters["geometry_s"] = geometry / n;
    state.counters["capture_s"] = capture / n;
    state.counters["boxes_s"] = boxes / n;
    state.counters["write_s"] = write / n;
    state.counters["load_peak_MiB"] = loadPeak;
    state.counters["export_peak_MiB"] = exportPeak;
    remove(out.c_str());
    remove(scenePath.c_str());
    rmdir(dir);
    dlclose(lib);
}
// Two iterations, each loading and exporting the scene once, reported in seconds.
BENCHMARK(BM_ExportScene)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace
