// World scenes drawn at 640 × 480 through the real rastel.ren as the engine
// host drives it (headless): the sample level and a generated level of
// boxes with over 20 000 polygons, each from a few cameras. Frames per
// second, and the module's own split of a frame into the world walk
// (marking, BSP walk, sky, polygon adds), the span rows and the objects.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "world_building.h"
#include "display.h"
#include "engine_models.h"
#include "engine_objects.h"
#include "engine_world.h"
#include "enginehost.h"
#include "sample_level.h"
#include "sample_model.h"
#include "world.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
// 3400 boxes of six polygons and the room: 20 406 polygons before splits.
constexpr int kLargeLevelBoxes = 3400;
// Model instances spread over the larger level, so the object pass has work.
constexpr int kLargeLevelModels = 64;

struct Camera {
    float x, y, z, yaw, pitch;
};

// The module, loaded once (a process has one host at a time), with the
// sample model; the temporary folder is gone once everything is read.
struct Module {
    EngineHost host;
    std::unique_ptr<EngineModel> model;
    RastelGetWorldStatsFn stats = nullptr;
    std::string error;
};

// A prepared world and the model instances placed in it.
struct Level {
    std::unique_ptr<EngineWorld> world;
    std::vector<std::unique_ptr<EngineModelInstance>> instances;
    std::string error;
};

void RemoveFolder(const std::string& folder) {
    std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
}

std::string MakeFolder() {
    char pattern[] = "/tmp/talv_world_bench_XXXXXX";
    return mkdtemp(pattern) ? pattern : "";
}

Module* TheModule() {
    static Module* module = [] {
        auto* m = new Module;
        m->host.echo = false;
        if (!EngineHostLoad(&m->host, std::string(RASTEL_MODULE_DIR) + "/" + kRastelModuleFile,
                            &m->error) ||
            !EngineInitMode(&m->host, kWidth, kHeight, DISPLAY_HEADLESS, &m->error))
            return m;
        m->stats =
            reinterpret_cast<RastelGetWorldStatsFn>(dlsym(m->host.library, "RastelGetWorldStats"));
        if (!m->stats) return m->error = "the module has no RastelGetWorldStats", m;
        const std::string folder = MakeFolder();
        if (folder.empty()) return m->error = "no temporary folder", m;
        if (WriteSampleModel(folder + "/sample.abc"))
            m->model = EngineLoadModelFile(folder + "/sample.abc", &m->error);
        else
            m->error = "cannot write the sample model";
        RemoveFolder(folder);
        return m;
    }();
    return module;
}

void PlaceModel(Level* level, EngineModel* model, const float position[3],
                const float rotation[4]) {
    auto inst = std::make_unique<EngineModelInstance>();
    EngineInitInstance(inst.get(), model, nullptr);
    RenderObject& o = inst->instance.object;
    for (int i = 0; i < 3; ++i)
        o.position[i] = position[i];
    for (int i = 0; i < 4; ++i)
        o.rotation[i] = rotation[i];
    if (EngineWorldPlaceObject(level->world.get(), &o)) level->instances.push_back(std::move(inst));
}

// The level's world prepared by the module, or its error.
Level* Finish(Level* level, Module* m) {
    if (level->world && !EnginePrepareWorld(&m->host, level->world.get())) {
        level->error = "the module did not prepare the world";
        level->world.reset();
    }
    return level;
}

Level* SampleLevel() {
    static Level* level = [] {
        auto* l = new Level;
        Module* m = TheModule();
        if (!m->model) return l->error = m->error, l;
        const std::string folder = MakeFolder();
        if (folder.empty()) return l->error = "no temporary folder", l;
        EngineWorldOptions options;
        options.textureFolders.push_back(folder + "/textures");
        std::vector<std::string> warnings;
        if (WriteSampleLevel(folder + "/level.ed"))
            l->world =
                EngineLoadWorld(&m->host, folder + "/level.ed", options, &warnings, &l->error);
        else
            l->error = "cannot write the sample level";
        RemoveFolder(folder);
        if (l->world)
            for (const EngineWorldPlacement& p : l->world->placements)
                PlaceModel(l, m->model.get(), p.position, p.rotation);
        return Finish(l, m);
    }();
    return level;
}

Level* LargeLevel() {
    static Level* level = [] {
        auto* l = new Level;
        Module* m = TheModule();
        if (!m->model) return l->error = m->error, l;
        CWorld world;
        MakeBoxWorld(world, kLargeLevelBoxes);
        std::vector<std::string> warnings; // the missing "wall" texture
        l->world = EngineBuildWorld(&m->host, world, "", {}, &warnings, &l->error);
        const float q[4] = {0, 0, 0, 1};
        for (int i = 0; l->world && i < kLargeLevelModels; ++i) {
            // Between the boxes of the grid's first rows, where the cameras look.
            const float at[3] = {170.0f + 200.0f * float(i % 16), 30.0f,
                                 170.0f + 200.0f * float(i / 16)};
            PlaceModel(l, m->model.get(), at, q);
        }
        return Finish(l, m);
    }();
    return level;
}

void DrawFrames(benchmark::State& state, const char* name, Level* level, const Camera& c) {
    if (!level->world) {
        state.SkipWithError(level->error.c_str());
        return;
    }
    Module* m = TheModule();
    SceneDescription scene =
        EngineWorldScene(level->world.get(), kWidth, kHeight, c.x, c.y, c.z, c.yaw, c.pitch);
    double walk = 0, span = 0, objects = 0;
    RastelWorldStats s{};
    for (auto _ : state) {
        EngineDrawScene(&m->host, &scene);
        m->stats(&s);
        walk += s.walkTicks;
        span += s.spanTicks;
        objects += s.objectTicks;
    }
    const double frames = double(state.iterations());
    const double toMs = 1000.0 / double(s.ticksPerSecond ? s.ticksPerSecond : 1);
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["walk_ms"] = walk * toMs / frames;
    state.counters["span_ms"] = span * toMs / frames;
    state.counters["objects_ms"] = objects * toMs / frames;
    state.counters["polygons"] = double(s.polygonsAdded);
    state.counters["dropped"] = double(s.polygonsDropped);
    state.counters["spans"] = double(s.spansDrawn);
    // TALV_BENCH_PNG=FOLDER keeps the last frame of each camera, to see what was measured.
    if (const char* png = std::getenv("TALV_BENCH_PNG")) {
        std::string error,
            file = std::string(png) + "/" + name + "_" + std::to_string(state.range(0)) + ".png";
        if (!EngineSaveFramePng(&m->host, file, &error))
            std::fprintf(stderr, "%s\n", error.c_str());
    }
}

void DrawSampleLevel(benchmark::State& state) {
    Level* level = SampleLevel();
    Camera c{};
    if (level->world) {
        const EngineWorldCamera& start = level->world->start;
        c = {start.position[0], start.position[1], start.position[2], start.yaw, start.pitch};
        if (state.range(0) == 1) c.yaw += 3.14159265f; // the other way along the level
    }
    DrawFrames(state, "sample", level, c);
}
BENCHMARK(DrawSampleLevel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void DrawLargeLevel(benchmark::State& state) {
    // Inside the room among the boxes: above them looking along the
    // diagonal, at eye height, and low along the first row.
    static const Camera cameras[] = {
        {6000, 300, 6000, 0.785f, 0.0f},
        {5800, 120, 5800, 2.0f, 0.0f},
        {100, 20, 60, 0.1f, 0.05f},
    };
    DrawFrames(state, "large", LargeLevel(), cameras[state.range(0)]);
}
BENCHMARK(DrawLargeLevel)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
