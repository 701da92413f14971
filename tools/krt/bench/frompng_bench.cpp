// krt frompng on a 256 x 256 photograph-like picture made here: the whole
// program (PNG in, plug-in loaded, palette, dithering, KRT out), and the
// plug-in's write alone. Each reports the PSNR of the 256-colour result
// against the picture; pngquant, when installed, converts the same picture
// in the same run as the yardstick (pngquant_psnr_db, pngquant_ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <png.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bmm.h"
#include "bmm_plugins.h"
#include "bytestream.h"
#include "krt.h"

extern char** environ;

namespace {

constexpr int kSide = 256;

// Smooth value noise: a coarse random grid, bilinearly interpolated.
struct Noise {
    // Cells per side; the grid holds cells + 1 corner values each way, so the last cell still has
    // a right and a bottom edge.
    int cells;
    std::vector<double> grid;
    Noise(int cellCount, std::mt19937* rng)
        : cells(cellCount), grid((cellCount + 1) * (cellCount + 1)) {
        std::uniform_real_distribution<double> d(-1, 1);
        for (double& g : grid)
            g = d(*rng);
    }
    // Samples at u, v in [0, 1]: finds the cell, eases each fraction with 3f² − 2f³ so the slope
    // is zero at cell edges, then blends the four corners. With cells 4 and u 0.3, x is 1.2, i is
    // 1, and fx 0.2 eases to 0.104. The min() keeps u = 1 in the last cell with fraction 1 instead
    // of past the grid.
    double At(double u, double v) const {
        double x = u * cells, y = v * cells;
        int i = std::min(int(x), cells - 1), j = std::min(int(y), cells - 1);
        double fx = x - i, fy = y - j;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        auto g = [&](int a, int b) { return grid[b * (cells + 1) + a]; };
        return (g(i, j) * (1 - fx) + g(i + 1, j) * fx) * (1 - fy) +
               (g(i, j + 1) * (1 - fx) + g(i + 1, j + 1) * fx) * fy;
    }
};

// Clamps to 0–255, then rounds by adding 0.5 before truncating: 254.6 gives 255 and -3 gives 0.
uint8_t Clamp(double v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
}

// A landscape-like picture: a sky gradient with clouds, hills of textured
// grass with a horizon, a sunlit boulder, and fine sensor noise — soft
// gradients, edges and detail in thousands of colours, like a photograph.
std::vector<uint8_t> Photograph() {
    // A fixed seed gives the same picture on every run with the same standard library, so PSNR
    // figures can be compared across runs.
    std::mt19937 rng(20240611);
    Noise n4(4, &rng), n16(16, &rng), n64(64, &rng), hills(6, &rng);
    std::normal_distribution<double> grain(0, 2.5);
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            double u = (x + 0.5) / kSide, v = (y + 0.5) / kSide;
            // Three octaves weighted 0.55, 0.3 and 0.15 add up to at most 1 in magnitude.
            double fractal = 0.55 * n4.At(u, v) + 0.3 * n16.At(u, v) + 0.15 * n64.At(u, v);
            // Sampling hills along one fixed row makes the horizon depend on x alone, a line
            // across the picture between 0.47 and 0.63 of the height.
            double horizon = 0.55 + 0.08 * hills.At(u, 0.5);
            double r, g, b;
            if (v < horizon) {
                double cloud = std::max(0.0, fractal) * 1.6;
                r = 110 + 80 * v + 120 * cloud;
                g = 150 + 60 * v + 100 * cloud;
                b = 225 - 20 * v + 30 * cloud;
            } else {
                // Depth runs from 0 at the horizon to 1 at the bottom edge.
                double depth = (v - horizon) / (1 - horizon);
                r = 60 + 50 * depth + 40 * fractal;
                g = 110 + 40 * depth + 50 * fractal;
                b = 40 + 20 * depth + 20 * fractal;
            }
            // An ellipse centred at (0.68, 0.7) with half-widths √0.03 ≈ 0.17 across and √0.012 ≈
            // 0.11 down; d2 below 1 is inside it.
            double dx = u - 0.68, dy = v - 0.7, d2 = dx * dx / 0.03 + dy * dy / 0.012;
            if (d2 < 1) {
                // Brightness rises toward the boulder's upper left and falls by up to 40% toward
                // its rim.
                double light = std::clamp(0.6 - 1.2 * dx - 1.5 * dy, 0.0, 1.0) * (1 - 0.4 * d2);
                // Taking the fractional part repeats the fine noise three times across the width;
                // raising red and lowering blue tints the grey.
                r = g = b = 70 + 150 * light + 25 * n64.At(u * 3 - std::floor(u * 3), v);
                r += 15;
                b -= 10;
            }
            uint8_t* p = &rgb[(size_t(y) * kSide + x) * 3];
            // Grain is drawn per channel from the same generator, so the order of draws is part of
            // the fixed picture.
            p[0] = Clamp(r + grain(rng));
            p[1] = Clamp(g + grain(rng));
            p[2] = Clamp(b + grain(rng));
        }
    return rgb;
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb) {
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGB;
    // The row stride is kSide * 3 bytes of packed 8-bit RGB with no alpha.
    bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), kSide * 3, nullptr);
    png_image_free(&image);
    return ok;
}

// Reads any PNG back as 8-bit RGB with libpng doing the conversion; empty on any failure, which
// Psnr then scores as 0.
std::vector<uint8_t> ReadPngRgb(const std::string& path) {
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    return px;
}

// Level 0 of a KRT file with its palette applied, as 8-bit RGB.
std::vector<uint8_t> ReadKrtRgb(const std::string& path) {
    std::vector<uint8_t> rgb;
    ByteStream* s = OpenFileByteStream(path.c_str(), "rb");
    if (!s) return rgb;
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* t = nullptr;
    if (KrtLoad(s, pool, &t, false) == KrtOk) {
        const KrtLevel& lv = t->levels[0];
        // Each palette entry takes four bytes; bytes 1 to 3 of the entry a pixel indexes are
        // copied as its RGB.
        for (uint32_t i = 0; i < lv.width * lv.height; ++i)
            rgb.insert(rgb.end(), t->palette->entries + lv.data[i] * 4 + 1,
                       t->palette->entries + lv.data[i] * 4 + 4);
    }
    KrtFree(t);
    KrtPalettePoolFree(pool);
    CloseFileByteStream(s);
    return rgb;
}

// Peak signal-to-noise ratio in dB over all channel bytes, 10·log10(255² / mean squared error): an
// MSE of 4 gives about 42.1 dB. Identical pictures give 99 in place of infinity, and differing
// sizes or empty input give 0.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// Runs a program with arguments, quietly; its exit status, or -1.
int Run(const std::string& program, const std::vector<std::string>& args) {
    // argv points into program and args, which outlive the spawn; the list ends with the null
    // entry that exec requires.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null, so pngquant and krt print nothing into the
    // benchmark report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // posix_spawnp searches PATH for a name without a slash, and the child inherits this process's
    // environment.
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // Death by a signal also counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when some PATH directory holds an executable of that name; an unset PATH falls back to
// /usr/bin:/bin. The loop runs while start ≤ size, so a trailing empty entry is still visited: for
// "a:b" it checks a/name, then b/name, then stops at start 4.
bool OnPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The picture, its PNG in a scratch folder, and pngquant's result once.
struct Setup {
    std::string dir;
    std::string png;
    std::vector<uint8_t> rgb;
    double pngquantPsnr = -1; // -1: pngquant not installed
    // Wall-clock milliseconds for one pngquant run, process start included; stays 0 when pngquant
    // is absent.
    double pngquantMs = 0;

    Setup() {
        // mkdtemp fills in the XXXXXX of pattern in place, so dir is copied from pattern once it
        // succeeds.
        char pattern[] = "/tmp/krt-bench-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        png = dir + "/photo.png";
        rgb = Photograph();
        WritePng(png, rgb);
        if (!OnPath("pngquant")) return;
        std::string out = dir + "/pngquant.png";
        auto t0 = std::chrono::steady_clock::now();
        // Timed once here, not per benchmark: pngquant reduces the same picture to 256 colours,
        // overwriting any earlier result.
        int rc = Run("pngquant", {"--force", "--output", out, "256", png});
        pngquantMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        // A failed pngquant run leaves the PSNR at -1, so Report treats it like an absent
        // pngquant.
        if (rc == 0) pngquantPsnr = Psnr(rgb, ReadPngRgb(out));
    }
    // Removes each file the benchmarks may have written, then the folder; unlinking a file that
    // was never made just fails quietly.
    ~Setup() {
        for (const char* f : {"photo.png", "pngquant.png", "out.krt", "plugin.krt"})
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }
};

Setup& TheSetup() {
    // A function-local static builds the picture and the pngquant baseline once, on first use by
    // either benchmark, and is destroyed at exit.
    static Setup setup;
    return setup;
}

void Report(benchmark::State& state, double psnr) {
    Setup& s = TheSetup();
    state.counters["psnr_db"] = psnr;
    if (s.pngquantPsnr >= 0) {
        state.counters["pngquant_psnr_db"] = s.pngquantPsnr;
        state.counters["pngquant_ms"] = s.pngquantMs;
    } else {
        state.SetLabel("pngquant not installed: no comparison");
    }
}

// The krt program from PNG to KRT, as a user runs it.
void BM_KrtFromPngProgram(benchmark::State& state) {
    Setup& s = TheSetup();
    // The krt program is expected in the bin folder beside this benchmark's own folder.
    std::string krt = ProgramFolder() + "/../bin/krt";
    std::string out = s.dir + "/out.krt";
    // Each iteration starts a new process, so the time includes start-up, plug-in loading and
    // writing the file.
    for (auto _ : state) {
        if (Run(krt, {"frompng", s.png, out}) != 0) {
            state.SkipWithError("krt frompng failed");
            return;
        }
    }
    // PSNR is measured once, from the file the last iteration wrote.
    Report(state, Psnr(s.rgb, ReadKrtRgb(out)));
}
// Real time is needed because the work runs in a child process, whose CPU time this process's
// timer does not count.
BENCHMARK(BM_KrtFromPngProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plug-in's open output and write frame alone, on a bitmap in memory.
void BM_KrtPluginWrite(benchmark::State& state) {
    Setup& s = TheSetup();
    BmmPluginSet plugins;
    plugins.LoadFolders({ProgramFolder() + "/../bin"});
    std::unique_ptr<BitmapIO> io(plugins.CreateIoFor("krt"));
    if (!io) {
        state.SkipWithError("krt.bmi not found beside the programs");
        return;
    }
    // The bitmap is built once outside the timed loop, so only opening the output and writing are
    // measured.
    Bitmap map;
    BitmapInfo bi;
    bi.SetName(s.dir + "/plugin.krt");
    bi.SetWidth(kSide);
    bi.SetHeight(kSide);
    BitmapStorage* storage = BMMCreateStorage(map.Manager(), BmmTypeTrue64);
    storage->Allocate(&bi, map.Manager(), BmmOpenWrite);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const uint8_t* p = &s.rgb[(size_t(y) * kSide + x) * 3];
            // Multiplying by 257 widens a byte to 16 bits exactly, 255 to 65535 and 128 to 32896;
            // alpha is fully opaque.
            BMM_Color_64 c = {uint16_t(p[0] * 257), uint16_t(p[1] * 257), uint16_t(p[2] * 257),
                              0xFFFF};
            storage->PutPixels(x, y, &c, 1);
        }
    map.SetStorage(storage);
    for (auto _ : state) {
        // Either failure ends the benchmark with an error instead of timing a partial run.
        if (io->OpenOutput(&bi, &map) != BmmOk || io->Write(BmmSingleFrame) != BmmOk) {
            state.SkipWithError("the plug-in could not write");
            return;
        }
        io->Close(0);
    }
    // Scores the file the plug-in wrote, under the name set in bi.
    Report(state, Psnr(s.rgb, ReadKrtRgb(bi.Name())));
}
BENCHMARK(BM_KrtPluginWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
