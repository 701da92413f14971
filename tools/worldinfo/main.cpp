/*
 * Runs worldinfo on the command line and passes its exit status through FinishToolOutput.
 */
#include <iostream>

#include "tool_output.h"
#include "worldinfo_tool.h"

int main(int argc, char** argv) {
    return FinishToolOutput("worldinfo", WorldInfoMain(argc, argv, std::cout, std::cerr), std::cout,
                            std::cerr);
}
