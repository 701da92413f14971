// meshport: converts 3DS files holding the same meshes into one model file.
// Without arguments it opens the conversion dialog; with arguments it
// converts in batch mode and reports failures on standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "3dsnames.h"
#include "cli.h"
#include "meshport.h"
#include "model.h"

#if __has_include("meshport_dialogs.h")
#include "meshport_dialogs.h"
// MESHPORT_HAS_DIALOG is defined only when the dialog header can be included; main tests it to
// choose what a run with no arguments does.
#define MESHPORT_HAS_DIALOG 1
#endif

namespace {

// The usage text goes to standard output for -h and --help (and for a bare run with no dialog),
// and to standard error after every command-line error.
const char kUsage[] = "usage: meshport [-a NAME | --anim NAME] [--sort] [--fix-names] -o OUT.abc\n"
                      "                FILE.3ds [FILE.3ds ...]\n"
                      "       meshport            (opens the conversion dialog)\n"
                      "\n"
                      "Converts 3DS files holding the same meshes into one model file: the first\n"
                      "file gives the geometry, every further file one keyframe of the animation\n"
                      "(a single file gives a static model). Files are taken in the order given.\n"
                      "With --sort they are taken in natural order: walk_2 before walk_10.\n"
                      "\n"
                      "  -a, --anim NAME     name of the animation (default \"Idle\")\n"
                      "  -o, --output FILE   the model file to write\n"
                      "      --sort          take the files in natural order\n"
                      "      --fix-names     take names too long for 3DS (as some exporters\n"
                      "                      write them) cut to their field and kept unique;\n"
                      "                      each renaming is listed on standard error\n"
                      "  -h, --help          show this text\n"
                      "      --version       show the version\n"
                      "\n"
                      "On success it prints one line: the file written and what it holds.\n"
                      "Exit status: 0 converted, 1 conversion failed, 2 bad command line.\n";

// Installed as the model allocation failure handler, it never returns: running out of memory ends
// the process with exit status 1, the same as a failed conversion.
void OutOfMemory() {
    fprintf(stderr, "%s\n", kMsgNotEnoughMemory);
    exit(1);
}

// Handler for failed model checks: it reports the expression, module and line, then exits with
// status 1.
void AssertionFailed(const char* expr, const char* module, int line) {
    fprintf(stderr, "Assertion \"%s\" failed: file \"%s\", line %d\n", expr, module, line);
    exit(1);
}

// The two parts are printed with no separator, so what carries its own trailing space: ("unknown
// option ", "-x") prints "meshport: unknown option -x" followed by the usage text. It returns 2,
// the bad-command-line status.
int BadCommandLine(const char* what, const char* arg) {
    fprintf(stderr, "meshport: %s%s\n%s", what, arg, kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // The handlers are set before any model call, so a failed allocation or check anywhere in the
    // conversion ends the process with a message.
    SetModelAllocFailHandler(OutOfMemory);
    SetModelAssertHandler(AssertionFailed);

    if (argc < 2) {
#ifdef MESHPORT_HAS_DIALOG
        return RunMeshportDialog(argc, argv);
#else
        fputs(kUsage, stdout);
        return 0;
#endif
    }

    std::string output, animName = "Idle";
    bool haveOutput = false, fixNames = false;
    std::vector<std::string> files;
    bool options = true, sort = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // After "--", every argument is taken as a file, even one that looks like an option.
        if (!options || !IsOption(arg)) {
            files.push_back(arg);
        } else if (!strcmp(arg, "--")) {
            options = false;
        } else if (!strcmp(arg, "-h") || !strcmp(arg, "--help")) {
            fputs(kUsage, stdout);
            return 0;
        } else if (!strcmp(arg, "--version")) {
            printf("%s\n", VersionLine("meshport").c_str());
            return 0;
        } else if (!strcmp(arg, "-a") || !strcmp(arg, "--anim")) {
            // The value is taken from the next argument, and i skips past it so the value is never
            // read as a file or an option; "-a" given last fails with status 2.
            if (i + 1 >= argc) return BadCommandLine("missing name after ", arg);
            animName = argv[++i];
        } else if (!strcmp(arg, "--sort")) {
            sort = true;
        } else if (!strcmp(arg, "--fix-names")) {
            fixNames = true;
        } else if (!strcmp(arg, "-o") || !strcmp(arg, "--output")) {
            if (i + 1 >= argc) return BadCommandLine("missing file name after ", arg);
            output = argv[++i];
            haveOutput = true;
        } else {
            return BadCommandLine("unknown option ", arg);
        }
    }
    // Checked before any file is read.
    if (!haveOutput) return BadCommandLine("missing ", "-o OUT.abc");
    if (files.empty()) return BadCommandLine("no 3DS files to convert", "");
    // The clash is caught here so that it exits with status 2, as a command-line error.
    // ConvertMeshFiles repeats the check, but it would report the clash as a conversion failure
    // with status 1.
    std::string input = InputNamedAsOutput(output, files);
    if (!input.empty()) {
        fprintf(stderr, "meshport: the output %s is the input %s; give the model another name\n",
                output.c_str(), input.c_str());
        return 2;
    }

    // stable_sort leaves names that NaturalLess ranks equal in the order they were given.
    if (sort) std::stable_sort(files.begin(), files.end(), NaturalLess);
    // The 3DS reading consults this global, so it must be set before ConvertMeshFiles opens any
    // file.
    cutlongnames3ds = fixNames;
    MeshportResult result = ConvertMeshFiles(files, output, animName);
    // Every file of a set is renamed alike; each renaming is listed once.
    std::set<std::string> listed;
    // Renamings are listed even when the conversion fails, and they appear before its failure
    // message.
    for (const NameChange3ds& c : GetNameChanges3ds()) {
        std::string line = "renamed " + c.kind + " \"" + c.from + "\" to \"" + c.to + "\"";
        if (listed.insert(line).second) fprintf(stderr, "%s\n", line.c_str());
    }
    if (result.status != kMeshportOk) {
        fprintf(stderr, "%s\n", result.message.c_str());
        // The detail line, which gives the file and the reason, is printed only when the
        // conversion supplied one.
        if (!result.detail.empty()) fprintf(stderr, "%s\n", result.detail.c_str());
        return 1;
    }
    printf("wrote %s: %u nodes, %u vertices, %u keyframes\n", output.c_str(), result.nodes,
           result.vertices, result.keyFrames);
    return 0;
}
