#include <cstring>
#include <iostream>
#include <unistd.h>

#include "vramplan.h"

#ifndef TALV_VERSION
#define TALV_VERSION "0"
#endif

int main(int argc, char** argv) {
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        std::cout << "usage: vramplan [TABLE_FILE]\n\n"
                     "Plans texture memory: keeps a table of texture sizes, types and counts\n"
                     "and shows what each row and the whole table cost at two bytes per texel.\n"
                     "TABLE_FILE is loaded first, as with the L command.\n";
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        std::cout << "vramplan " TALV_VERSION "\n";
        return 0;
    }
    if (argc > 2) {
        std::cerr << "usage: vramplan [TABLE_FILE]\n";
        return 2;
    }
    std::string file = argc == 2 ? argv[1] : "";
    if (isatty(0)) {
        TerminalVramInput in(0);
        return RunVramPlan(in, std::cout, argc == 2 ? &file : nullptr);
    }
    StreamVramInput in(std::cin);
    return RunVramPlan(in, std::cout, argc == 2 ? &file : nullptr);
}
