// Span routines over whole 640 × 480 frames, in megapixels per second: a
// textured plane in perspective (opaque, colour-keyed, translucent), flat
// spans, and world spans.
#include <benchmark/benchmark.h>

#include "bench_target.h"

namespace {

// Every row of the frame, a receding textured floor: w, u·w and v·w vary
// over x and y, light across the row.
struct Frame {
    // One SpanRow per screen row, all 480 set to the same values.
    SpanRow rows[BenchTarget::kHeight];
    SpanGradients g{};
    Frame() {
        for (int y = 0; y < BenchTarget::kHeight; ++y)
            rows[y] = {0.0f, 40.0f, float(BenchTarget::kWidth), 220.0f};
        g.depthX = 0.0002f;
        g.depthY = 0.001f;
        g.depthOrigin = 0.2f;
        // depthX in the fixed-point scale 65536 × 65535, about 858 980 per pixel.
        g.depthStep = int32_t(0.0002f * 65536.0f * 65535.0f);
        g.wX = 0.00002f;
        g.wY = 0.0015f;
        g.wOrigin = 0.05f;
        // The stored 16-pixel step is sixteen times the per-pixel change in w; the a and b steps
        // follow the same rule.
        g.wStep16 = 16.0f * g.wX;
        g.aX = 0.25f * 0.05f;
        g.aY = 0.01f;
        g.aOrigin = 3.0f;
        g.aStep16 = 16.0f * g.aX;
        g.bX = 0.002f;
        g.bY = 0.04f;
        g.bOrigin = 1.0f;
        g.bStep16 = 16.0f * g.bX;
    }
};

// Runs one span routine over all 480 rows per iteration, with the depth clear kept out of the
// timing; alpha and translucent go straight to the routine.
void RunSpans(benchmark::State& state, SpanRoutine routine, int alpha, int translucent) {
    BenchTarget target;
    Frame frame;
    for (auto _ : state) {
        state.PauseTiming();
        target.ClearDepth();
        state.ResumeTiming();
        routine(target.ctx, target.ctx.view.target, frame.rows, 0, BenchTarget::kHeight, 0x1234,
                alpha, translucent, &frame.g);
        benchmark::DoNotOptimize(target.pixels.data());
    }
    // Counts a whole 640 × 480 frame, 0.3072 megapixels, per iteration.
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(state.iterations()) * BenchTarget::kWidth * BenchTarget::kHeight / 1e6,
        benchmark::Counter::kIsRate);
}

void BM_SpansOpaque(benchmark::State& s) {
    RunSpans(s, DrawSpansOpaque, 255, 0);
}
void BM_SpansKeyed(benchmark::State& s) {
    RunSpans(s, DrawSpansKeyed, 255, 0);
}
void BM_SpansTranslucent(benchmark::State& s) {
    // Reuses the keyed routine with alpha 128 and the translucent flag set.
    RunSpans(s, DrawSpansKeyed, 128, 1);
}
void BM_SpansFlat(benchmark::State& s) {
    RunSpans(s, DrawSpansFlat, 255, 0);
}
BENCHMARK(BM_SpansOpaque)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpansKeyed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpansTranslucent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpansFlat)->Unit(benchmark::kMillisecond);

// Draws one full-width world span per row each iteration, using the same plane values as Frame's
// gradients.
void BM_WorldSpans(benchmark::State& state) {
    BenchTarget target;
    WorldSpanPlanes planes{};
    planes.wX = 0.00002f;
    planes.wY = 0.0015f;
    planes.wOrigin = 0.05f;
    planes.aX = 0.0125f;
    planes.aY = 0.01f;
    planes.aOrigin = 3.0f;
    planes.bX = 0.002f;
    planes.bY = 0.04f;
    planes.bOrigin = 1.0f;
    planes.depthX = 0.0002f;
    planes.depthY = 0.001f;
    planes.depthOrigin = 0.2f;
    for (auto _ : state) {
        for (int y = 0; y < BenchTarget::kHeight; ++y) {
            WorldSpan span{};
            span.y = y;
            span.left = 0;
            // Edges and light are 16.16 fixed point: the right edge is x = 639, and light goes
            // from 4 to 28 across the row.
            span.right = (BenchTarget::kWidth - 1) << 16;
            span.leftLight = 4 << 16;
            span.rightLight = 28 << 16;
            span.planes = &planes;
            DrawWorldSpan(target.ctx, target.ctx.view.target, &span);
        }
        benchmark::DoNotOptimize(target.pixels.data());
    }
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(state.iterations()) * BenchTarget::kWidth * BenchTarget::kHeight / 1e6,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorldSpans)->Unit(benchmark::kMillisecond);

} // namespace
