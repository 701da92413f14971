/*
 * Runs worldfix on the arguments after the program name and returns its status.
 */
#include <iostream>

#include "worldfix.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = RunWorldfix(args, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
