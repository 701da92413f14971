// The world pass at 640 × 480: a generated world of a few thousand textured
// walls facing the camera at many depths, leaf marking by the frustum, the
// BSP walk, the span buffer and its rows, in frames per second and spans
// per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_target.h"
#include "console_vars.h"
#include "poly_pipeline.h"
#include "render_scene.h"
#include "span_buffer.h"
#include "world_render.h"

namespace {

// The world pass reads polygons, planes, nodes and leaves through pointers into these members, so
// a BenchWorld must outlive the prepared world and must not be copied.
struct BenchWorld {
    WorldData data{};
    HostWorld host{&data};
    HostTextureRecord record{};
    WorldSurface surface{};
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<std::array<float, 3>> positions;
    std::vector<WorldPolygon*> polygons; // sorted nearest plane first
    std::vector<WorldPlane> planes;
    std::vector<WorldNode> nodes;
    std::vector<WorldLeaf> leaves;
    // Every leaf node of the tree points here.
    WorldLeaf empty{};

    // Nodes on the planes z = const: the farther walls lie behind each
    // plane (normal towards −z), the nearer in front.
    WorldNode* Build(int lo, int hi) {
        // Node pointers stay valid through the recursion only because the constructor first
        // reserves 2 × count + 2 entries. A range of count polygons makes count drawing nodes and
        // count + 1 leaves.
        WorldNode* n = &nodes.emplace_back();
        if (lo == hi) {
            n->flags = WORLD_NODE_LEAF;
            n->leaf = &empty;
            return n;
        }
        // Median split of [lo, hi): polygon mid draws here. With walls in ascending z, mid +
        // 1..hi–1 go behind and lo..mid–1 in front.
        const int mid = (lo + hi) / 2;
        n->flags = WORLD_NODE_DRAWS;
        n->polygon = polygons[mid];
        n->plane = &planes[mid];
        // A radius of 1e7 is far larger than any extent of the generated world.
        n->sphere[3] = 1e7f;
        n->back = Build(mid + 1, hi);
        n->front = Build(lo, mid);
        return n;
    }

    explicit BenchWorld(int count, SoftTexture* texture) {
        record.moduleTexture = texture;
        surface.texture = &record;
        surface.axisS[0] = 0.5f;
        surface.axisT[1] = -0.5f;
        // A fixed seed builds the same world on every run.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> X(-4000, 4000), Y(-800, 800), Z(-3000, 4000),
            W(150, 600), H(100, 400);
        // Vertices keep pointers into positions, so room for all 4 × count corners is reserved
        // first and the vector never reallocates.
        positions.reserve(size_t(count) * 4);
        std::vector<std::array<float, 5>> walls(static_cast<size_t>(count));
        for (auto& w : walls)
            w = {X(rng), Y(rng), Z(rng), W(rng), H(rng)};
        // Ascending z order, which Build's median split relies on.
        std::sort(walls.begin(), walls.end(), [](auto& a, auto& b) { return a[2] < b[2]; });
        // Each polygon is a zeroed raw block sized for its header plus four trailing vertices.
        const size_t bytes = offsetof(WorldPolygon, vertices) + 4 * sizeof(WorldPolygonVertex);
        for (const auto& w : walls) {
            blocks.emplace_back(new uint8_t[bytes]());
            auto* p = reinterpret_cast<WorldPolygon*>(blocks.back().get());
            p->surface = &surface;
            p->vertexCount = 4;
            // Normal (0, 0, −1) with distance −z: the plane holding the points at z = w[2].
            p->plane = {{0, 0, -1}, -w[2]};
            const float x0 = w[0], x1 = w[0] + w[3], y0 = w[1], y1 = w[1] + w[4];
            // Corners run top-left, top-right, bottom-right, bottom-left with y up; their colours
            // are 120, 150, 180 and 210.
            const float c[4][2] = {{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
            for (int i = 0; i < 4; ++i) {
                positions.push_back({c[i][0], c[i][1], w[2]});
                p->vertices[i].position = positions.back().data();
                p->vertices[i].red = p->vertices[i].green = p->vertices[i].blue =
                    uint8_t(120 + 30 * i);
            }
            polygons.push_back(p);
            planes.push_back(p->plane);
            WorldLeaf& l = leaves.emplace_back();
            l.sphere[0] = (x0 + x1) / 2;
            l.sphere[1] = (y0 + y1) / 2;
            l.sphere[2] = w[2];
            // The radius (width + height) / 2 is never less than half the diagonal; e.g. 300 × 200
            // gives 250 against about 180.
            l.sphere[3] = (w[3] + w[4]) / 2;
        }
        // Filled only after the first loop, because polygons reallocated while it grew.
        for (size_t i = 0; i < leaves.size(); ++i) {
            leaves[i].polygons = &polygons[i];
            leaves[i].polygonCount = 1;
        }
        nodes.reserve(size_t(count) * 2 + 2);
        data.root = Build(0, count);
        data.leaves = leaves.data();
        data.leafCount = uint32_t(leaves.size());
    }
};

void BM_WorldScene(benchmark::State& state) {
    BenchTarget target;
    RastelContext& ctx = target.ctx;
    const int count = int(state.range(0));
    BenchWorld world(count, &target.texture);
    // The returned object goes into the scene and is released by FreeWorldData at the end.
    void* object = PrepareWorld(ctx, &world.host);
    SceneDescription scene{};
    scene.kind = 1;
    scene.world = object;
    scene.viewRect[2] = BenchTarget::kWidth;
    scene.viewRect[3] = BenchTarget::kHeight;
    scene.fovX = 1.5707963f;
    scene.fovY = 2.0f * 0.6435011f;
    scene.farZ = 8000.0f;
    scene.cameraRot[3] = 1.0f;
    uint64_t spans = 0, added = 0, dropped = 0, frames = 0;
    for (auto _ : state) {
        // SetUpView runs every frame along with DrawWorld, so both are timed.
        SetUpView(ctx, &scene);
        DrawWorld(ctx, &scene);
        // Read after each frame's DrawWorld and summed; dividing by frames gives the per-frame
        // counters.
        const SpanBufferStats& stats = ctx.spanBuffer.stats;
        spans += stats.spansDrawn;
        added += stats.polygonsAdded;
        dropped += stats.polygonsDropped;
        ++frames;
        benchmark::DoNotOptimize(target.pixels.data());
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["spans/frame"] = double(spans) / double(frames ? frames : 1);
    state.counters["polygons/frame"] = double(added) / double(frames ? frames : 1);
    state.counters["dropped/frame"] = double(dropped) / double(frames ? frames : 1);
    FreeWorldData(ctx, object);
    FreeSpanBuffer(ctx);
    PoolFreeAll(&ctx.pools.surface);
}
BENCHMARK(BM_WorldScene)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace
