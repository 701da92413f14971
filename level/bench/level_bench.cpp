// Compiling levels, stage by stage: the benchmarks' box level (3 400 boxes
// in a room, 20 000 polygons), a hall of 2 000 crates, and a lattice of
// thin crossing bars. Each reports the seconds of every stage, what came
// out, and the peak memory a compile adds against the world file's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cstream.h"
#include "level.h"
#include "world.h"
#include "world_building.h"

namespace {

// One material name for each of the six entries that AddBoxBrush takes.
const char* const kWall[6] = {"wall", "wall", "wall", "wall", "wall", "wall"};

// Each level gets exactly one start, placed inside its enclosing brush.
void AddStart(CWorld& world, float x, float y, float z) {
    CWorldNode* start = AddNode(world.m_Root, "PlayerStart", "start");
    AddVectorProp(*start, "Pos", x, y, z);
}

void BoxLevel(CWorld& world) {
    MakeBoxWorld(world, 3400);
    AddStart(world, -50, 300, -50);
}

// 2 000 crates on a grid in one hall.
void CrateHall(CWorld& world) {
    const float lo[3] = {0, 0, 0}, hi[3] = {9000, 600, 9000};
    // The enclosing hall, 9000 x 600 x 9000. true is passed only for an enclosing brush, and false
    // for the solids inside it.
    world.m_Root.AddChild(AddBoxBrush(world, lo, hi, kWall, true));
    for (int i = 0; i < 2000; ++i) {
        // Crates are laid out 45 to a row, 195 units apart, starting at 100. Crate 46 sits at x =
        // z = 295. The last, crate 1999, sits at x = z = 8680, so its far side at 8744 stays
        // inside the hall.
        const float x = 100 + float(i % 45) * 195, z = 100 + float(i / 45) * 195;
        // Heights cycle through 64, 80, 96, 112 and 128 as i % 5 goes from 0 to 4.
        const float clo[3] = {x, 0, z}, chi[3] = {x + 64, 64 + float(i % 5) * 16, z + 64};
        world.m_Root.AddChild(AddBoxBrush(world, clo, chi, kWall, false));
    }
    AddStart(world, 50, 300, 50);
}

// Long thin bars crossing one another along all three axes, in a room.
void CrossingBars(CWorld& world) {
    const float lo[3] = {-64, -64, -64}, hi[3] = {4160, 4160, 4160};
    world.m_Root.AddChild(AddBoxBrush(world, lo, hi, kWall, true));
    for (int i = 0; i < 40; ++i) {
        // a runs from 40 to 3940. Each pass adds three bars, 4 units thick and 0 to 4096 long, one
        // along each of x, y and z, 120 bars in all, all within the room's -64 to 4160.
        const float a = 40 + float(i) * 100;
        const float b[3][2][3] = {{{0, a, a / 2}, {4096, a + 4, a / 2 + 4}},
                                  {{a, 0, 4096 - a}, {a + 4, 4096, 4100 - a}},
                                  {{a / 2, 4096 - a, 0}, {a / 2 + 4, 4100 - a, 4096}}};
        for (const auto& box : b)
            world.m_Root.AddChild(AddBoxBrush(world, box[0], box[1], kWall, false));
    }
    AddStart(world, -32, -32, -32);
}

// The size of the saved world, used as the base for the peak-memory ratio.
uint32_t FileBytes(CWorld& world) {
    CMemStream out;
    world.Save(out);
    return out.GetLen();
}

// Returns the number after "field:" in /proc/self/status, in kB as that file gives it, taken from
// the last matching line. It returns -1 when the file cannot be opened or has no such line.
// Requiring ':' right after the name stops a field from matching a longer name that begins with
// it.
long StatusKb(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof(line), f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') kb = strtol(line + n + 1, nullptr, 10);
    fclose(f);
    return kb;
}

// Peak resident memory one compile adds, measured in a child process so that
// nothing else counts; -1 when the system cannot say.
long long CompilePeakBytes(const LevelInput& input) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Returns freed heap memory to the system so that the base RSS excludes memory the parent
        // had already freed.
        malloc_trim(0);
        long long delta = -1;
        // Writing 5 to clear_refs resets the peak RSS (VmHWM) to the current RSS, so the peak read
        // afterwards covers only the compile.
        FILE* clear = fopen("/proc/self/clear_refs", "w");
        if (clear && fputs("5", clear) >= 0 && fclose(clear) == 0) {
            const long base = StatusKb("VmRSS");
            CompiledLevel level;
            LevelError error;
            // A failed compile, or a failed reset above, leaves delta at -1.
            if (CompileLevel(input, LevelOptions(), &level, &error))
                delta = (StatusKb("VmHWM") - base) * 1024LL;
        }
        ssize_t ignored = write(fds[1], &delta, sizeof(delta));
        (void)ignored;
        // _exit skips the exit handlers and static destructors inherited from the parent.
        _exit(0);
    }
    close(fds[1]);
    long long delta = -1;
    // A failed fork or a short read gives -1.
    if (pid < 0 || read(fds[0], &delta, sizeof(delta)) != sizeof(delta)) delta = -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return delta;
}

// The world and its LevelInput are built once, outside the timed loop, and every iteration
// compiles them again. Stage seconds are averaged over the runs, while the face, leaf, portal,
// visibility and leak counts come from the last compile.
void Compile(benchmark::State& state, void (*make)(CWorld&)) {
    CWorld world;
    make(world);
    const LevelInput input = LevelInputFromWorld(world);
    CompiledLevel level;
    LevelError error;
    LevelStats sum;
    int runs = 0;
    for (auto _ : state) {
        if (!CompileLevel(input, LevelOptions(), &level, &error)) {
            // Stops at the first failed compile, so no counters are set.
            state.SkipWithError(error.text.c_str());
            return;
        }
        const LevelStats& s = level.stats;
        sum.csgSeconds += s.csgSeconds;
        sum.bspSeconds += s.bspSeconds;
        sum.portalSeconds += s.portalSeconds;
        sum.fillSeconds += s.fillSeconds;
        sum.visSeconds += s.visSeconds;
        sum.detailSeconds += s.detailSeconds;
        ++runs;
    }
    const LevelStats& s = level.stats;
    // Set to 1 when no run happened, so the averages below never divide by zero.
    const double n = runs ? runs : 1;
    state.counters["csg_s"] = sum.csgSeconds / n;
    state.counters["bsp_s"] = sum.bspSeconds / n;
    state.counters["portal_s"] = sum.portalSeconds / n;
    state.counters["fill_s"] = sum.fillSeconds / n;
    state.counters["vis_s"] = sum.visSeconds / n;
    state.counters["detail_s"] = sum.detailSeconds / n;
    state.counters["faces_in"] = double(s.facesIn);
    state.counters["faces_csg"] = double(s.facesAfterCsg);
    state.counters["faces_out"] = double(s.facesOut);
    state.counters["leaves"] = double(s.leaves);
    state.counters["portals"] = double(s.portals);
    state.counters["vis_avg"] = s.averageVisible;
    state.counters["leaks"] = s.leak.leaks;
    // File size and peak memory are measured once, after the timed loop, so the forked compile
    // never adds to the timings.
    const double file = FileBytes(world);
    const long long peak = CompilePeakBytes(input);
    state.counters["file_MB"] = file / 1e6;
    if (peak >= 0) {
        state.counters["peak_MB"] = double(peak) / 1e6;
        // Peak bytes added per byte of the saved world file.
        state.counters["peak_per_file"] = double(peak) / file;
    }
}

void BM_CompileBoxLevel(benchmark::State& state) {
    Compile(state, BoxLevel);
}
void BM_CompileCrateHall(benchmark::State& state) {
    Compile(state, CrateHall);
}
void BM_CompileCrossingBars(benchmark::State& state) {
    Compile(state, CrossingBars);
}

// Each benchmark reports wall-clock time in milliseconds.
BENCHMARK(BM_CompileBoxLevel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompileCrateHall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompileCrossingBars)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
