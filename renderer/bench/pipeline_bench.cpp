// The polygon pipeline in polygons per second: textured quads in world space
// taken through transform, clipping against all six planes, projection, the
// gradient fit, scan conversion and the opaque span routine.
#include <benchmark/benchmark.h>

#include "bench_target.h"
#include "poly_pipeline.h"

namespace {

// Quads facing the camera at depth 100; with a 90° view over 640 pixels one
// world unit there covers about 3.2 pixels.
void RunQuads(benchmark::State& state, float pixels) {
    BenchTarget target;
    SceneDescription scene{};
    scene.kind = 2;
    scene.viewRect[2] = BenchTarget::kWidth;
    scene.viewRect[3] = BenchTarget::kHeight;
    scene.fovX = 1.5707963f;
    scene.fovY = 2.0f * 0.6435011f; // tan = 0.75: square pixels
    scene.farZ = 5000.0f;
    scene.cameraRot[3] = 1.0f;
    RastelContext& ctx = target.ctx;
    SetUpView(ctx, &scene);
    const ViewSetup& view = ctx.view;
    const float size = pixels / (view.projX / 100.0f);
    // Spread the quads over the screen, each on its own place.
    const int across = int(600 / pixels) > 0 ? int(600 / pixels) : 1;
    const int down = int(440 / pixels) > 0 ? int(440 / pixels) : 1;
    const int perFrame = across * down;
    int64_t polygons = 0;
    for (auto _ : state) {
        state.PauseTiming();
        target.ClearDepth();
        state.ResumeTiming();
        for (int q = 0; q < perFrame; ++q) {
            const float x0 = -95.0f + (q % across) * size, y0 = 70.0f - (q / across) * size;
            const float corner[4][2] = {
                {x0, y0}, {x0 + size, y0}, {x0 + size, y0 - size}, {x0, y0 - size}};
            ClipVertex v[4] = {};
            for (int i = 0; i < 4; ++i) {
                v[i].x = corner[i][0];
                v[i].y = corner[i][1];
                v[i].z = 100.0f;
                v[i].u = i == 1 || i == 2 ? 63.0f : 0.0f;
                v[i].v = i >= 2 ? 63.0f : 0.0f;
                v[i].red = v[i].green = v[i].blue = 200;
                TransformVertex(view, &v[i]);
            }
            ClipVertex* list = v;
            const int n = ClipToMask(ctx, view, &list, 4, kClipAll);
            for (int i = 0; i < n; ++i)
                ProjectVertex(view, &list[i]);
            BindTexture(ctx, &target.texture, 0);
            polygons += DrawPolygon(ctx, view, list, n, 0, 255, 0, DrawSpansOpaque);
        }
        benchmark::DoNotOptimize(target.pixels.data());
    }
    state.counters["polygons/s"] =
        benchmark::Counter(double(polygons), benchmark::Counter::kIsRate);
    state.counters["quads/frame"] = perFrame;
}

void BM_QuadsSmall8(benchmark::State& s) {
    RunQuads(s, 8.0f);
}
void BM_QuadsLarge200(benchmark::State& s) {
    RunQuads(s, 200.0f);
}
BENCHMARK(BM_QuadsSmall8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadsLarge200)->Unit(benchmark::kMillisecond);

} // namespace
