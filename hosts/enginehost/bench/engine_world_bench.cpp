// Building a world's BSP tree from the polygons of a few thousand brushes:
// time, and the node and leaf counts of the tree built.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "world_building.h"
#include "engine_world.h"
#include "world.h"

namespace {

void BuildBspOfBrushes(benchmark::State& state) {
    CWorld world;
    MakeBoxWorld(world, int(state.range(0)));
    EngineWorldOptions options;
    EngineWorldStats stats;
    for (auto _ : state) {
        std::string error;
        auto built = EngineBuildWorld(nullptr, world, "", options, nullptr, &error);
        if (!built) {
            state.SkipWithError(error.c_str());
            return;
        }
        stats = built->stats;
        benchmark::DoNotOptimize(built->data.root);
    }
    state.counters["polygons"] = double(stats.inputPolygons);
    state.counters["tree_polygons"] = double(stats.treePolygons);
    state.counters["faces_after_csg"] = double(stats.level.facesAfterCsg);
    state.counters["nodes"] = double(stats.innerNodes);
    state.counters["leaves"] = double(stats.leaves);
    state.counters["depth"] = double(stats.maxDepth);
    state.counters["MB"] = double(stats.bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BuildBspOfBrushes)->Arg(500)->Arg(3000)->Arg(3400)->Unit(benchmark::kMillisecond);

} // namespace
