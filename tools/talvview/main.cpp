// talvview: ABC models as the engine draws them, in a window or as a PNG.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bytestream.h"
#include "display.h"
#include "enginehost.h"
#include "viewer.h"

namespace {

int BadCommandLine(const std::string& what) {
    fprintf(stderr, "talvview: %s\n%s", what.c_str(), kViewerUsage);
    return 2;
}

int Fail(const std::string& what) {
    fprintf(stderr, "talvview: %s\n", what.c_str());
    return 1;
}

// Shows the viewer until the user quits.
void RunWindow(EngineHost* host, Viewer* v) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    std::fputs(kViewerKeys, stdout);
    std::fflush(stdout);
    for (;;) {
        SceneDescription scene = ViewerScene(v);
        EngineDrawScene(host, &scene);
        // Wait a little for input, then take everything that came.
        DisplayEvent e;
        bool quit = false;
        for (int wait = 10; !quit && DisplayNextEvent(&e, wait); wait = 0)
            quit = ViewerHandleEvent(v, e) != 0;
        if (quit) return;
        auto now = Clock::now();
        ViewerAdvance(v, std::chrono::duration<float, std::milli>(now - last).count());
        last = now;
    }
}

} // namespace

int main(int argc, char** argv) {
    ViewerOptions options;
    std::string error;
    int parsed = ViewerParseArgs(argc, argv, &options, &error);
    if (parsed == 1) return 0;
    if (parsed == 2) return BadCommandLine(error);

    // Inputs that cannot be read are said before the renderer starts.
    std::vector<std::string> inputs = options.models;
    for (const std::string* s : {&options.skin, &options.sprite})
        if (!s->empty()) inputs.push_back(*s);
    for (const std::string& path : inputs) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return Fail("Error loading " + path + ": " + OpenFailureText(errno));
        if (S_ISDIR(st.st_mode))
            return Fail("Error loading " + path + ": " + OpenFailureText(EISDIR));
    }

    // A window needs a screen; a PNG never opens one.
    int kind = options.havePng ? DISPLAY_HEADLESS : DISPLAY_AUTO;
    char why[256];
    if (DisplayOpen(kind, why, sizeof(why)) < 0) return Fail(why);
    if (!options.havePng && DisplayKindOpen() != DISPLAY_SDL) {
        DisplayClose();
        return Fail("no display to show the models on (DISPLAY and WAYLAND_DISPLAY are not set);"
                    " write a frame with --png OUT.png");
    }

    EngineHost host;
    int status = 0;
    {
        Viewer viewer;
        if (!EngineHostLoad(&host, EngineModulePath(options.pluginDir), &error)) {
            status = Fail(error);
        } else if (!EngineInitMode(&host, options.width, options.height, kind, &error)) {
            status = Fail(error);
        } else if (!ViewerSetUp(&viewer, &host, options, &error)) {
            status = Fail(error);
        } else if (options.havePng) {
            host.echo = false;
            SceneDescription scene = ViewerScene(&viewer);
            EngineDrawScene(&host, &scene);
            if (EngineSaveFramePng(&host, options.png, &error))
                printf("wrote %s (%d x %d, %g ms)\n", options.png.c_str(), options.width,
                       options.height, static_cast<double>(options.frameMs));
            else
                status = Fail(error);
        } else {
            RunWindow(&host, &viewer);
        }
    }
    EngineHostUnload(&host);
    DisplayClose();
    return status;
}
