// talvview: ABC models as the engine draws them, alone or in a world of the
// level editor, in a window or as a PNG.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bytestream.h"
#include "display.h"
#include "enginehost.h"
#include "viewer.h"

namespace {

// Reports a command-line mistake followed by the usage text. Status 2 is what the program tests
// expect for every such mistake, and it keeps these apart from failures at run time.
int BadCommandLine(const std::string& what) {
    fprintf(stderr, "talvview: %s\n%s", what.c_str(), kViewerUsage);
    return 2;
}

// Reports a failure that is not a usage mistake, with status 1. The program tests expect this
// status for unreadable inputs, a missing module and having no display.
int Fail(const std::string& what) {
    fprintf(stderr, "talvview: %s\n", what.c_str());
    return 1;
}

// Shows the viewer until the user quits.
void RunWindow(EngineHost* host, Viewer* v, bool stats) {
    using Clock = std::chrono::steady_clock;
    // The time at which the previous pass finished advancing. The frame time passed to
    // ViewerCountFrame therefore covers building and drawing the scene. ViewerAdvance later gets
    // the whole pass, including the wait for events.
    auto last = Clock::now();
    std::fputs(kViewerKeys, stdout);
    std::fflush(stdout);
    for (;;) {
        SceneDescription scene = ViewerScene(v);
        EngineDrawScene(host, &scene);
        auto drawn = Clock::now();
        ViewerCountFrame(v, std::chrono::duration<float, std::milli>(drawn - last).count());
        if (stats && v->level && v->worldStats) {
            RastelWorldStats st{};
            v->worldStats(&st);
            printf("{\"polygons_added\": %u, \"polygons_dropped\": %u, \"leaves_visible\": %zu, "
                   "\"frame_ms\": %.3f}\n",
                   st.polygonsAdded, st.polygonsDropped, ViewerLeavesVisible(v),
                   static_cast<double>(
                       std::chrono::duration<float, std::milli>(drawn - last).count()));
        }
        // Wait a little for input, then take everything that came.
        DisplayEvent e;
        bool quit = false;
        // Only the first call waits, with 10. Later calls pass 0, so events already queued are all
        // taken without blocking. The loop stops at the first event that ViewerHandleEvent reports
        // as a quit.
        for (int wait = 10; !quit && DisplayNextEvent(&e, wait); wait = 0)
            quit = ViewerHandleEvent(v, e) != 0;
        if (quit) return;
        auto now = Clock::now();
        // The animation moves by the whole time since the last pass, waiting included, so playback
        // follows the clock and not the number of frames drawn.
        ViewerAdvance(v, std::chrono::duration<float, std::milli>(now - last).count());
        last = now;
    }
}

// Draws one frame and writes it as the PNG of the options; the exit status.
int WritePng(EngineHost* host, Viewer* v, const ViewerOptions& options) {
    host->echo = false;
    SceneDescription scene = ViewerScene(v);
    auto start = std::chrono::steady_clock::now();
    EngineDrawScene(host, &scene);
    float ms =
        std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Counters exist only for a world whose module exposes its stats function; models alone print
    // no JSON line even with --stats.
    if (v->level && v->worldStats) {
        RastelWorldStats st{};
        v->worldStats(&st);
        // A picture with holes is still written, but never silently.
        if (st.polygonsDropped)
            fprintf(stderr, "%u polygons were not drawn: the renderer's edge pool is full\n",
                    st.polygonsDropped);
        if (options.stats)
            printf("{\"polygons_added\": %u, \"polygons_dropped\": %u, \"leaves_visible\": %zu, "
                   "\"frame_ms\": %.3f}\n",
                   st.polygonsAdded, st.polygonsDropped, ViewerLeavesVisible(v),
                   static_cast<double>(ms));
    }
    std::string error;
    // When saving fails, nothing about the frame is printed. The exit status is 1 and the PNG is
    // not reported as written.
    if (!EngineSaveFramePng(host, options.png, &error)) return Fail(error);
    // Yaw and pitch are stored in radians. They are printed in degrees in the X,Y,Z,YAW,PITCH
    // order of --camera, as in "camera -520,64,0,90,0" for the sample level's start.
    constexpr float kToDegrees = static_cast<float>(180.0 / M_PI);
    if (v->level)
        printf("wrote %s (%d x %d, camera %g,%g,%g,%g,%g)\n", options.png.c_str(), options.width,
               options.height, static_cast<double>(v->eye[0]), static_cast<double>(v->eye[1]),
               static_cast<double>(v->eye[2]), static_cast<double>(v->yaw * kToDegrees),
               static_cast<double>(v->pitch * kToDegrees));
    else
        printf("wrote %s (%d x %d, %g ms)\n", options.png.c_str(), options.width, options.height,
               static_cast<double>(options.frameMs));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    ViewerOptions options;
    std::string error;
    // 0 means go on, 1 means the request was fully answered (as --help is, with status 0), and 2
    // means a usage mistake whose text is in error.
    int parsed = ViewerParseArgs(argc, argv, &options, &error);
    if (parsed == 1) return 0;
    if (parsed == 2) return BadCommandLine(error);

    // Inputs that cannot be read are said before the renderer starts.
    std::vector<std::string> inputs = options.models;
    for (const std::string* s : {&options.skin, &options.sprite, &options.world})
        if (!s->empty()) inputs.push_back(*s);
    for (const std::string& path : inputs) {
        struct stat st;
        // A missing or unreadable file is named with the text for errno, such as "not found" for a
        // missing model.
        if (stat(path.c_str(), &st) != 0)
            return Fail("Error loading " + path + ": " + OpenFailureText(errno));
        // stat succeeds on a folder, so a folder given as a model or world has to be refused here
        // on its own.
        if (S_ISDIR(st.st_mode))
            return Fail("Error loading " + path + ": " + OpenFailureText(EISDIR));
    }

    // A window needs a screen; a PNG never opens one.
    int kind = options.havePng ? DISPLAY_HEADLESS : DISPLAY_AUTO;
    char why[256];
    if (DisplayOpen(kind, why, sizeof(why)) < 0) return Fail(why);
    // DISPLAY_AUTO can succeed without a screen. A window is only usable when SDL was what opened,
    // so anything else is closed and refused.
    if (!options.havePng && DisplayKindOpen() != DISPLAY_SDL) {
        DisplayClose();
        return Fail(
            "no display to show the models or world on (DISPLAY and WAYLAND_DISPLAY are not set);"
            " write a frame with --png OUT.png");
    }

    // The host outlives the inner block, so the viewer, with any world it got from the module, is
    // destroyed before EngineHostUnload unloads that module.
    EngineHost host;
    int status = 0;
    {
        Viewer viewer;
        if (!EngineHostLoad(&host, EngineModulePath(options.pluginDir), &error)) {
            status = Fail(error);
        } else if (!EngineInitMode(&host, options.width, options.height, kind, &error)) {
            status = Fail(error);
        } else {
            // Warnings, such as a world's missing model, are printed whether or not set-up
            // succeeded and before any failure message.
            bool ready = ViewerSetUp(&viewer, &host, options, &error);
            for (const std::string& w : viewer.warnings)
                fprintf(stderr, "talvview: %s\n", w.c_str());
            if (!ready)
                status = Fail(error);
            else if (!ViewerWorldDraws(&viewer))
                status = Fail("nothing to draw in " + options.world);
            else if (options.havePng)
                status = WritePng(&host, &viewer, options);
            else
                RunWindow(&host, &viewer, options.stats);
        }
    }
    // Reached after every branch, including a failed load, so unloading and closing the display
    // always follow the viewer's destruction.
    EngineHostUnload(&host);
    DisplayClose();
    return status;
}
