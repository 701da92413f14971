/*
 * Parses vramplan's command line, which accepts help, version, "--" and at most one table file. It
 * then runs RunVramPlan and returns its status, using key-by-key terminal input when standard
 * input is a terminal and white-space-separated stream input otherwise.
 */
#include <iostream>
#include <string>
#include <unistd.h>

#include "cli.h"
#include "vramplan.h"

namespace {

const char kUsage[] = "usage: vramplan [TABLE_FILE]\n"
                      "       vramplan --help | --version\n";

} // namespace

int main(int argc, char** argv) {
    std::string file;
    bool haveFile = false, optionsDone = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Help and version are recognised only before "--", so after it they count as file names.
        // Both print to standard output and exit 0 even when a file was named earlier.
        if (!optionsDone && (arg == "--help" || arg == "-h")) {
            std::cout
                << kUsage
                << "\nPlans texture memory: keeps a table of texture sizes, types and counts\n"
                   "and shows what each row and the whole table cost at two bytes per texel.\n"
                   "TABLE_FILE is loaded first, as with the L command. Keys are read without\n"
                   "Enter on a terminal, where a file name is the whole line typed; from a\n"
                   "pipe, keys and words are separated by white space.\n"
                   "\nExit status: 0, or 1 when a load or save failed; 2 for a bad command line.\n";
            return 0;
        }
        if (!optionsDone && arg == "--version") {
            std::cout << VersionLine("vramplan") << "\n";
            return 0;
        }
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && IsOption(arg)) {
            std::cerr << "vramplan: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else if (!haveFile) {
            file = arg;
            haveFile = true;
        } else {
            // A second file name prints only the usage, without a reason line.
            std::cerr << kUsage;
            return 2;
        }
    }
    // Without a file a null pointer is passed, so nothing is loaded before the first screen.
    if (isatty(0)) {
        TerminalVramInput in(0);
        return RunVramPlan(in, std::cout, std::cerr, haveFile ? &file : nullptr);
    }
    StreamVramInput in(std::cin);
    return RunVramPlan(in, std::cout, std::cerr, haveFile ? &file : nullptr);
}
