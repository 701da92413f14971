/*
 * Runs abcinfo on the process's standard streams and returns FinishToolOutput's status.
 */
#include <iostream>

#include "abcinfo_tool.h"
#include "tool_output.h"

int main(int argc, char** argv) {
    return FinishToolOutput("abcinfo", AbcInfoMain(argc, argv, std::cout, std::cerr), std::cout,
                            std::cerr);
}
