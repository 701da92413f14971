#include <iostream>

#include "krt_tool.h"

int main(int argc, char** argv) {
    return KrtToolMain(argc, argv, std::cout, std::cerr);
}
