/*
 * Runs one meshback session over the command-line arguments and standard streams, returning its
 * exit status.
 */
#include <iostream>

#include "meshback.h"

int main(int argc, char** argv) {
    // Installed before any loading, so a model-library allocation failure prints the message and
    // exits with 1.
    SetModelAllocFailHandler(MeshbackOutOfMemory);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = RunMeshback(args, std::cin, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
