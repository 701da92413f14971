// The palette lookup build (32 rows of 256 lit pixels) and the upload of a
// 256 × 256 texture with four levels present, of which three are kept and
// tiled, through a small host of the test kit's kind.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "console_vars.h"
#include "fake_host.h"
#include "module_services.h"
#include "palette_lookup.h"
#include "rastel_context.h"
#include "spans.h"
#include "textures.h"

namespace {

// Entry i gets red i, green 255 − i and blue i × 7 cut to eight bits; e.g. i = 40 gives 40, 215,
// 24.
void Colour(int i, uint8_t* rgb) {
    rgb[0] = uint8_t(i);
    rgb[1] = uint8_t(255 - i);
    rgb[2] = uint8_t(i * 7);
}

// Times BuildLookup alone, rebuilding one heap-allocated lookup from the same palette every
// iteration.
void BM_PaletteLookupBuild(benchmark::State& state) {
    FakeHost& host = ResetFakeHost();
    auto ctx = std::make_unique<RastelContext>();
    ctx->host = &host.table;
    const auto palette = MakePalette(Colour);
    auto* lookup = new PaletteLookup;
    for (auto _ : state) {
        BuildLookup(*ctx, lookup, palette.data());
        benchmark::DoNotOptimize(lookup->rows[0][0]);
    }
    state.counters["lookups/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    delete lookup;
}
BENCHMARK(BM_PaletteLookupBuild);

// Each iteration uploads the texture and frees its slot again, so every upload starts from an
// empty slot; argument 1 adds alpha data to each level.
void BM_TextureUpload256(benchmark::State& state) {
    FakeHost& host = ResetFakeHost();
    auto ctx = std::make_unique<RastelContext>();
    ctx->host = &host.table;
    // Key 3 matches data.paletteKey, so the upload finds this palette through the fake host.
    host.palettes[3] = MakePalette(Colour);
    const bool alpha = state.range(0) != 0;
    std::vector<std::vector<uint8_t>> texels(4), alphas(4);
    TextureData data{};
    data.levelCount = 4;
    data.paletteKey = 3;
    // Sides 256, 128, 64 and 32; each alpha buffer holds half as many bytes as its level has
    // texels.
    for (uint32_t i = 0, side = 256; i < 4; ++i, side /= 2) {
        texels[i].resize(size_t(side) * side);
        for (size_t k = 0; k < texels[i].size(); ++k)
            texels[i][k] = uint8_t(k * 31 + (k >> 8));
        if (alpha) alphas[i].assign(texels[i].size() / 2, 0x9F);
        data.levels[i] = {side, side, side, texels[i].data(), alpha ? alphas[i].data() : nullptr};
    }
    HostTextureRecord record{};
    // The fake host maps the record to this texture data for the upload to read.
    host.textures[&record] = &data;
    for (auto _ : state) {
        UploadTextureSlot(*ctx, &record);
        benchmark::DoNotOptimize(record.moduleTexture);
        FreeTextureSlot(*ctx, &record);
    }
    // Only the three largest levels count: 65 536 + 16 384 + 4 096 = 86 016 texels per upload.
    const double texelsPerUpload = 256.0 * 256 + 128 * 128 + 64 * 64;
    state.counters["Mtexels/s"] = benchmark::Counter(
        texelsPerUpload * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    FreeAllLookups(*ctx);
}
BENCHMARK(BM_TextureUpload256)->Arg(0)->Arg(1)->ArgName("alpha");

} // namespace
