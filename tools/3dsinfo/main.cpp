#include <iostream>

#include "3dsinfo_tool.h"

int main(int argc, char** argv) {
    return Info3dsMain(argc, argv, std::cout, std::cerr);
}
