#include <iostream>

#include "abcinfo_tool.h"

int main(int argc, char** argv) {
    return AbcInfoMain(argc, argv, std::cout, std::cerr);
}
