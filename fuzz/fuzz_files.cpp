/*
 * Gives all fuzz targets in the process one scratch folder, made with mkdtemp under TMPDIR or /tmp
 * on the first call to FuzzScratchDir. The folder is removed with its contents when the static
 * Scratch is destroyed at exit. Paths, file writes and clearing all go through that folder.
 * Failing to make the folder, failing to write a file, or a failed check each print a message and
 * abort.
 */
#include "fuzz_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::string MakeScratch() {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/talv-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        perror("fuzz: cannot make a scratch folder");
        abort();
    }
    return pattern;
}

struct Scratch {
    std::string dir = MakeScratch();
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

const std::string& FuzzScratchDir() {
    static Scratch scratch;
    return scratch.dir;
}

std::string FuzzPath(const std::string& name) {
    return FuzzScratchDir() + "/" + name;
}

void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
}

void FuzzClearScratch() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FuzzScratchDir(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

void FuzzFail(const char* file, int line, const char* msg) {
    fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, msg);
    fflush(stderr);
    abort();
}
