// scenecast: the host of the scene exporter plug-in. It loads a scene file
// into the scene library, sets the plug-in's custom values, loads
// scenecast.so and runs one export through its init and cleanup.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli.h"
#include "msgbox.h"
#include "plugin_dirs.h"
#include "safe_file.h"
#include "saa_host.h"
#include "scene_file.h"

namespace {

const char kUsage[] =
    "usage: scenecast [-a NAME | --anim NAME] [--append [--replace]] [--yes | --no]\n"
    "                 [--anim-index N]\n"
    "                 [--scale S] [--weld DIST] [--plugins DIR] -o OUT.abc SCENE\n"
    "\n"
    "Exports a scene file (glTF 2.0 .gltf/.glb, or another format assimp reads with\n"
    "nodes and animation) as an ABC model through the scenecast.so plug-in: the\n"
    "geometry and one animation, or with --append the animation added to an\n"
    "existing model of the same node tree.\n"
    "\n"
    "  -a, --anim NAME     name of the animation with --append, also when OUT.abc\n"
    "                      is new (default: the scene file's name without its\n"
    "                      extension); without --append it is \"static_model\"\n"
    "      --append        append the animation when OUT.abc exists\n"
    "      --replace       with --append: an animation of the same name (in any\n"
    "                      case) is replaced in its place; without it, refused\n"
    "      --yes, --no     the answer to the plug-in's question (append to the\n"
    "                      existing file?); without them it is asked on the\n"
    "                      terminal, and answered No when there is none\n"
    "      --anim-index N  take the file's animation N (from 0; default 0)\n"
    "      --scale S       multiply every position by S (default 1)\n"
    "      --weld DIST     join the vertices of a node closer than DIST (after\n"
    "                      --scale); by default only copies of one vertex at the\n"
    "                      same place (within 1e-6 of the node's size) are joined\n"
    "  -o, --output FILE   the model file to write\n"
    "      --plugins DIR   the folder of scenecast.so (default: this program's\n"
    "                      folder, then ../lib/talverin beside it)\n"
    "  -h, --help          show this text\n"
    "      --version       show the version\n"
    "\n"
    "The plug-in's messages, status texts and debugger lines go to standard error.\n"
    "Exit status: 0 exported, 1 export failed, 2 bad command line.\n";

const char kPluginFile[] = "scenecast.so";

// Each command-line mistake prints its reason followed by the full usage text, and returns 2 as
// the exit status.
int BadCommandLine(const std::string& what) {
    fprintf(stderr, "scenecast: %s\n%s", what.c_str(), kUsage);
    return 2;
}

// The plug-in's boxes: shown on standard error; its question answered by the
// command line, or by the user when standard input is a terminal.
class HostBox : public MsgBox {
  public:
    explicit HostBox(int answer) : answer_(answer) {}
    MsgBoxAnswer Show(const std::string& caption, const std::string& text, MsgBoxStyle style,
                      MsgBoxIcon) override {
        // Anything other than a yes/no question is only printed, and gets the answer
        // UnattendedAnswer gives for its style.
        if (style != MsgBoxStyle::YesNo) {
            fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
            return UnattendedAnswer(style);
        }
        // A --yes or --no given on the command line, or a standard input that is not a terminal,
        // answers without asking. With neither option and no terminal, answer_ is 0, so the answer
        // is No.
        if (answer_ != 0 || !isatty(STDIN_FILENO)) {
            bool yes = answer_ > 0;
            no_ = !yes;
            fprintf(stderr, "%s: %s %s\n", caption.c_str(), text.c_str(), yes ? "yes" : "no");
            return yes ? MsgBoxAnswer::Yes : MsgBoxAnswer::No;
        }
        fprintf(stderr, "%s: %s [y/N] ", caption.c_str(), text.c_str());
        fflush(stderr);
        std::string line;
        // End of input leaves line empty, which counts as No. The newline keeps the next message
        // on its own line.
        if (!std::getline(std::cin, line)) fputc('\n', stderr);
        // Only y, Y, yes and Yes count as Yes; anything else, including an empty line, is No.
        bool yes = line == "y" || line == "Y" || line == "yes" || line == "Yes";
        no_ = !yes;
        return yes ? MsgBoxAnswer::Yes : MsgBoxAnswer::No;
    }
    // Whether the question was answered No.
    bool AnsweredNo() const { return no_; }

  private:
    // When the question is answered No, no_ is set, and main uses it to explain a failed export.
    int answer_; // 1 yes, -1 no, 0 ask
    bool no_ = false;
};

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns the last path component without its final extension. A dot at position 0 counts as part
// of the name: "a/b.c.gltf" gives "b.c", and ".hidden" stays ".hidden".
std::string Stem(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The whole text must form the number: "1.5x" fails because from_chars stops at the x, and an
// empty string fails as well.
template <typename T> bool ParseNumber(const char* text, T* out) {
    const char* end = text + strlen(text);
    auto r = std::from_chars(text, end, *out);
    return r.ec == std::errc() && r.ptr == end;
}

} // namespace

int main(int argc, char** argv) {
    std::string output, scenePath, animName, pluginDir;
    std::string weld;
    // options turns false after "--", and every later argument is then taken as a file.
    bool haveOutput = false, haveAnim = false, append = false, replace = false, options = true;
    int answer = 0;
    SceneFileOptions sceneOptions;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Options that take a value: the value follows, whatever it looks like.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        // Files are only collected here. Their count is checked after the loop.
        if (!options || !IsOption(arg)) {
            files.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            printf("%s\n", VersionLine("scenecast").c_str());
            return 0;
        } else if (arg == "-a" || arg == "--anim") {
            if (!value(&animName)) return BadCommandLine("missing name after " + arg);
            haveAnim = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(&output)) return BadCommandLine("missing file name after " + arg);
            haveOutput = true;
        } else if (arg == "--plugins") {
            if (!value(&pluginDir) || pluginDir.empty())
                return BadCommandLine("missing folder after " + arg);
        } else if (arg == "--append") {
            append = true;
        } else if (arg == "--replace") {
            replace = true;
        } else if (arg == "--yes" || arg == "--no") {
            int a = arg == "--yes" ? 1 : -1;
            // Repeating the same answer is accepted; only giving both answers is refused.
            if (answer && answer != a) return BadCommandLine("--yes and --no together");
            answer = a;
        } else if (arg == "--anim-index") {
            // With no value given, v is empty and the message reads not "".
            if (!value(&v) || !ParseNumber(v.c_str(), &sceneOptions.animIndex) ||
                sceneOptions.animIndex < 0)
                return BadCommandLine("--anim-index needs a number from 0, not \"" + v + "\"");
        } else if (arg == "--scale") {
            if (!value(&v) || !ParseNumber(v.c_str(), &sceneOptions.scale) ||
                !std::isfinite(sceneOptions.scale) || sceneOptions.scale <= 0)
                return BadCommandLine("--scale needs a positive number, not \"" + v + "\"");
        } else if (arg == "--weld") {
            double d = 0;
            if (!value(&v) || !ParseNumber(v.c_str(), &d) || !std::isfinite(d) || d <= 0)
                return BadCommandLine("--weld needs a positive distance, not \"" + v + "\"");
            // The distance is only validated here. The plug-in receives the text as given, in
            // strWeld.
            weld = v;
        } else {
            return BadCommandLine("unknown option " + arg);
        }
    }
    // These checks run after the whole line has been read, so the order of the arguments does not
    // change which mistake is reported.
    if (!haveOutput || output.empty()) return BadCommandLine("missing -o OUT.abc");
    if (replace && !append) return BadCommandLine("--replace is used only with --append");
    if (files.empty()) return BadCommandLine("no scene file to export");
    if (files.size() > 1) return BadCommandLine("only one scene file, please");
    scenePath = files[0];
    // A non-empty result names the scene file that the output path matches, and the run is refused
    // before anything is loaded.
    std::string input = InputNamedAsOutput(output, files);
    if (!input.empty()) {
        fprintf(stderr, "scenecast: the output %s is the scene %s; give the model another name\n",
                output.c_str(), input.c_str());
        return 2;
    }

    // A model that could not be written is found out before the export runs.
    std::string why;
    if (!CanReplaceFile(output, &why)) {
        fprintf(stderr, "scenecast: cannot write %s: %s\n", output.c_str(), why.c_str());
        return 1;
    }

    // The scene first: a file that cannot be read fails before any plug-in runs.
    SaaScene scene;
    LoadError err;
    std::vector<std::string> notes;
    // Notes are printed only when the scene has loaded, and always after any load error.
    if (!LoadSceneFile(scenePath, sceneOptions, scene, &err, &notes)) {
        fprintf(stderr, "Error loading %s\n", LoadErrorLine(scenePath, err).c_str());
        return 1;
    }
    for (const std::string& note : notes)
        fprintf(stderr, "scenecast: %s\n", note.c_str());

    std::string plugin = PluginPath(pluginDir, kPluginFile);
    // RTLD_NOW resolves every symbol at load time, so a plug-in with unresolved symbols fails here
    // rather than during the export. RTLD_LOCAL keeps its symbols out of later lookups.
    void* lib = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "scenecast: cannot load the plug-in %s: %s\n", plugin.c_str(), dlerror());
        return 1;
    }
    auto init = reinterpret_cast<SaaPluginInit>(dlsym(lib, "init"));
    auto cleanup = reinterpret_cast<SaaPluginCleanup>(dlsym(lib, "cleanup"));
    // The message names the missing entry point; when both are missing it names init.
    if (!init || !cleanup) {
        fprintf(stderr, "scenecast: %s is not the scene exporter: no %s\n", plugin.c_str(),
                init ? "cleanup" : "init");
        dlclose(lib);
        return 1;
    }

    // The plug-in names a file's animation after -a only in append mode.
    if (haveAnim && !append)
        fprintf(stderr, "scenecast: -a is used only with --append; a new file's animation is "
                        "static_model\n");
    // existed is checked before the plug-in runs, so the final message can tell an append to an
    // existing model from a newly written one.
    bool existed = IsFile(output);
    SaaCustomValues values;
    values.text["strOutput"] = output;
    values.state["bAppendAnimInfo"] = append ? 1 : 0;
    values.state["bReplaceAnim"] = replace ? 1 : 0;
    // Without -a, the name is the scene's stem: "walk" for scenes/walk.glb.
    values.text["strAnimation"] = haveAnim ? animName : Stem(scenePath);
    if (!weld.empty()) values.text["strWeld"] = weld;
    HostBox box(answer);
    // The scene, box and values are installed before init and cleared after cleanup returns,
    // before the library is closed, since they are locals of main.
    SaaSetScene(&scene);
    SaaSetMsgBox(&box);
    // init's return value is the export result, and anything other than 0 is a failure.
    int result = init(SaaSetCustomValues(&values));
    cleanup();
    SaaSetScene(nullptr);
    SaaSetCustomValues(nullptr);
    SaaSetMsgBox(nullptr);
    dlclose(lib);
    if (result != 0) {
        // When the question was answered No, the failure is reported as the model being kept
        // unchanged. Other failures rely on the plug-in's own messages.
        if (box.AnsweredNo()) fprintf(stderr, "Not appended; %s left as it was\n", output.c_str());
        return 1;
    }
    // An append is reported only when the model existed beforehand. With --append and a new file,
    // the model is reported as written.
    if (append && existed)
        printf("appended animation \"%s\" to %s\n", values.text["strAnimation"].c_str(),
               output.c_str());
    else
        printf("wrote %s\n", output.c_str());
    return 0;
}
