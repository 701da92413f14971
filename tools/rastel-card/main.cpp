// rastel-card: starts the engine host and the renderer module and draws the
// test card, in a window until it is closed or to a PNG file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bytestream.h"
#include "card.h"
#include "cli.h"
#include "display.h"
#include "enginehost.h"

namespace {

// Printed to stdout for --help, and to stderr after every command-line mistake (see
// BadCommandLine); the exit statuses it lists are the values main returns.
const char kUsage[] =
    "usage: rastel-card [--png OUT.png] [--textures DIR] [--plugins DIR] [--headless]\n"
    "                   [--size WxH]\n"
    "\n"
    "Loads the software renderer rastel.ren and draws its test card through the\n"
    "renderer's polygon pipeline: textured quads at every light level the vertex\n"
    "colours reach, each span variant (opaque, colour-keyed, translucent at several\n"
    "alpha levels, flat), a quad crossing the near plane and quads crossing each\n"
    "screen edge. Shown in a window until it is closed or Esc is pressed, or written\n"
    "as a PNG.\n"
    "\n"
    "      --png OUT.png   write the card as an 8-bit RGB PNG (no window)\n"
    "      --textures DIR  draw with the KRT textures (*.krt) of DIR instead of the\n"
    "                      sample textures\n"
    "      --plugins DIR   the folder of rastel.ren (default: this program's folder,\n"
    "                      then ../lib/talverin beside it)\n"
    "      --headless      draw without a window (needs --png)\n"
    "      --size WxH      the frame's size (default 640x480, 16 to 4096 each)\n"
    "  -h, --help          show this text\n"
    "      --version       show the version\n"
    "\n"
    "Exit status: 0 drawn, 1 failed, 2 bad command line.\n";

// Command-line mistakes print the reason, then the whole usage text, and give status 2, for
// example "rastel-card: unknown option --bogus" followed by kUsage.
int BadCommandLine(const std::string& what) {
    fprintf(stderr, "rastel-card: %s\n%s", what.c_str(), kUsage);
    return 2;
}

// Failures after the command line was accepted print only the reason and give status 1.
int Fail(const std::string& what) {
    fprintf(stderr, "rastel-card: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string png, texturesDir, pluginDir;
    bool havePng = false, headless = false;
    int width = 640, height = 480;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Takes the following argument as the option's value and moves i past it, so the loop does
        // not read it again as an option; false when there is no next argument or it is empty.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc || argv[i + 1][0] == 0) return false;
            *out = argv[++i];
            return true;
        };
        std::string v, error;
        // The program takes no plain words, so "card.png" on its own is refused as "unexpected
        // argument card.png".
        if (!IsOption(arg)) {
            return BadCommandLine("unexpected argument " + arg);
        } else if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            printf("%s\n", VersionLine("rastel-card").c_str());
            return 0;
        } else if (arg == "--png") {
            if (!value(&png)) return BadCommandLine("missing file name after --png");
            havePng = true;
        } else if (arg == "--textures") {
            if (!value(&texturesDir)) return BadCommandLine("missing folder after --textures");
        } else if (EngineParsePluginsOption(argc, argv, &i, &pluginDir, &error)) {
            if (!error.empty()) return BadCommandLine(error);
        } else if (arg == "--headless") {
            headless = true;
        } else if (arg == "--size") {
            // When value() fails, v stays empty and the message ends in not ""; EngineParseSize
            // refuses "640", "8x8" and "640x480x2" alike.
            if (!value(&v) || !EngineParseSize(v, &width, &height))
                return BadCommandLine("--size needs WIDTHxHEIGHT, 16 to 4096 each, not \"" + v +
                                      "\"");
        } else {
            return BadCommandLine("unknown option " + arg);
        }
    }
    // Checked after the loop, so --headless and --png may come in either order.
    if (headless && !havePng)
        return BadCommandLine("--headless needs --png OUT.png: nothing would be shown");
    // The texture folder is checked before a display is opened or the module is loaded, so a bad
    // folder fails without side effects; the stat error becomes text through
    // OpenFailureText(errno).
    if (!texturesDir.empty()) {
        struct stat st;
        if (stat(texturesDir.c_str(), &st) != 0)
            return Fail(texturesDir + ": " + OpenFailureText(errno));
        if (!S_ISDIR(st.st_mode)) return Fail(texturesDir + ": not a folder");
    }

    // A window needs a screen; a PNG never opens one.
    int kind = havePng ? DISPLAY_HEADLESS : DISPLAY_AUTO;
    char why[256];
    if (DisplayOpen(kind, why, sizeof(why)) < 0) return Fail(why);
    // DISPLAY_AUTO may open something other than an SDL window; showing the card needs SDL, so any
    // other kind is closed again and the run fails with status 1.
    if (!havePng && DisplayKindOpen() != DISPLAY_SDL) {
        DisplayClose();
        return Fail("no display to show the card on (DISPLAY and WAYLAND_DISPLAY are not set);"
                    " write it with --png OUT.png");
    }

    // The steps run in order: load the module, set the mode, draw, then save or show; each runs
    // only if all earlier steps succeeded, and the first failure sets status to 1.
    EngineHost host;
    std::string error;
    int status = 0;
    if (!EngineHostLoad(&host, EngineModulePath(pluginDir), &error)) {
        status = Fail(error);
    } else if (!EngineInitMode(&host, width, height, kind, &error)) {
        status = Fail(error);
    } else if (CardRender(&host, texturesDir, &error) < 0) {
        status = Fail(error);
    } else if (havePng) {
        if (EngineSaveFramePng(&host, png, &error))
            printf("wrote %s (%d x %d)\n", png.c_str(), width, height);
        else
            status = Fail(error);
    } else {
        // The card stays up until DisplayPollEvents returns true, which the usage text describes
        // as the window being closed or Esc being pressed.
        while (!DisplayPollEvents(100)) {
        }
    }
    // Reached on every path once DisplayOpen has succeeded, including the failed ones, so the
    // module is unloaded and the display closed exactly once.
    EngineHostUnload(&host);
    DisplayClose();
    return status;
}
