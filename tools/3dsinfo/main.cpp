/*
 * Runs 3dsinfo on the process's arguments and streams, passing its status through
 * FinishToolOutput.
 */
#include <iostream>

#include "3dsinfo_tool.h"
#include "tool_output.h"

int main(int argc, char** argv) {
    return FinishToolOutput("3dsinfo", Info3dsMain(argc, argv, std::cout, std::cerr), std::cout,
                            std::cerr);
}
