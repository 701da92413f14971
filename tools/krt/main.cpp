/*
 * Runs the krt tool on the process's arguments with the standard streams and returns whatever
 * FinishToolOutput makes of its exit status.
 */
#include <iostream>

#include "krt_tool.h"
#include "tool_output.h"

int main(int argc, char** argv) {
    return FinishToolOutput("krt", KrtToolMain(argc, argv, std::cout, std::cerr), std::cout,
                            std::cerr);
}
