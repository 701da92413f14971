// Runs a fuzz target once over given files and folders of inputs, without
// libFuzzer: the tests' replay of the seed corpus, under the build's own
// sanitizers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s INPUT_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto& e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::is_regular_file(argv[i], ec)) {
            inputs.push_back(argv[i]);
        } else {
            fprintf(stderr, "%s: no such input\n", argv[i]);
            return 2;
        }
    }
    // All read first: a target may change the working folder.
    std::sort(inputs.begin(), inputs.end());
    std::vector<std::vector<uint8_t>> contents;
    for (const fs::path& p : inputs) {
        std::ifstream f(p, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (f.bad()) {
            fprintf(stderr, "%s: cannot be read\n", p.c_str());
            return 2;
        }
    }
    for (const std::vector<uint8_t>& bytes : contents)
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    printf("%zu inputs ran without a finding\n", contents.size());
    return contents.empty() ? 1 : 0;
}
