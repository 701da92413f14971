/*
 * Runs the upgrader on the command-line arguments and returns its exit status.
 */
#include <iostream>

#include "uplevel.h"

int main(int argc, char** argv) {
    int status = RunUplevel(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    std::cout.flush();
    return status;
}
