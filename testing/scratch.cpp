// The main of every test program: a listener gives each test a scratch folder
// of its own and makes it the working folder while the test runs, so tests
// that run at the same time (two programs under ctest -j) never share files
// and nothing is written into the checkout or the build folder.
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A death test run in the "threadsafe" style starts the program again for
// the one test, with test events (and so this listener) silenced; that run
// works in the folder of the test that started it, named here, and leaves
// its removal to it.
const char kScratchVariable[] = "TALV_TEST_SCRATCH";

std::string g_scratch; // the running test's folder
std::string g_home;    // the working folder the program started in

// Suite and test name, with anything but letters, digits, '.', '-' and '_'
// made '_', kept short enough for a file name.
std::string FolderName(const ::testing::TestInfo& info) {
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    if (name.size() > 120) name.resize(120);
    return "talv-" + name + "-XXXXXX";
}

// Tests may leave folders without write or search permission; give them back
// so that the folder can be removed when the tests do not run as root.
void MakeRemovable(const fs::path& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        if (e.is_directory(ec) && !e.is_symlink(ec)) MakeRemovable(e.path());
}

class ScratchListener : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo& info) override {
        const char* tmp = getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : "/tmp";
        std::string path = base + "/" + FolderName(info);
        if (!mkdtemp(path.data())) {
            fprintf(stderr, "cannot make a scratch folder %s: %s\n", path.c_str(), strerror(errno));
            exit(1);
        }
        char real[PATH_MAX];
        g_scratch = realpath(path.c_str(), real) ? real : path;
        if (chdir(g_scratch.c_str()) != 0) {
            fprintf(stderr, "cannot enter the scratch folder %s: %s\n", g_scratch.c_str(),
                    strerror(errno));
            exit(1);
        }
        setenv(kScratchVariable, g_scratch.c_str(), 1);
    }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (chdir(g_home.c_str()) != 0) chdir("/");
        unsetenv(kScratchVariable);
        std::string dir = g_scratch;
        g_scratch.clear();
        if (info.result()->Failed()) {
            printf("scratch folder of the failed test kept: %s\n", dir.c_str());
            fflush(stdout);
            return;
        }
        std::error_code ec;
        MakeRemovable(dir);
        fs::remove_all(dir, ec);
        if (ec)
            fprintf(stderr, "cannot remove the scratch folder %s: %s\n", dir.c_str(),
                    ec.message().c_str());
    }
};

} // namespace

namespace testkit {

std::string ScratchDir() {
    return g_scratch;
}

std::string ScratchPath(const std::string& name) {
    return g_scratch + "/" + name;
}

std::string ScratchFolder(const std::string& name) {
    std::string dir = ScratchPath(name);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec || g_scratch.empty()) {
        ADD_FAILURE() << "cannot make the folder " << dir << ": " << ec.message();
        return "";
    }
    return dir;
}

} // namespace testkit

int main(int argc, char** argv) {
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) deathTestChild = true;
    ::testing::InitGoogleTest(&argc, argv);
    const char* parent = getenv(kScratchVariable);
    if (deathTestChild && parent && chdir(parent) == 0) g_scratch = parent;
    char here[PATH_MAX];
    g_home = getcwd(here, sizeof(here)) ? here : "/";
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchListener);
    return RUN_ALL_TESTS();
}
