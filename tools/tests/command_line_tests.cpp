// Every program of the suite follows the same command-line rules: -h and
// --version answer with status 0, an unknown option is a usage mistake
// (status 2, the reason and the usage on standard error), and a file that is
// not there is a failure (status 1) that names the file on standard error.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli.h"
#include "run_program.h"
#include "test_files.h"

namespace {

struct Program {
    const char* name;
    // Arguments naming one missing input (in the test's scratch folder);
    // empty for a program that reads no file.
    std::vector<std::string> missingInput;
};

const Program kPrograms[] = {
    {"meshport", {"-o", "out.abc", "missing.3ds"}},
    {"meshback", {"missing.abc", "out.3ds"}},
    {"uplevel", {"missing.abc"}},
    {"worldfix", {"missing.ed", "RenameTexture", "a", "b"}},
    {"vramplan", {"missing.txt"}},
    {"abcinfo", {"missing.abc"}},
    {"3dsinfo", {"missing.3ds"}},
    {"krt", {"info", "missing.krt"}},
    {"krt", {"frompng", "missing.png", "out.krt"}},
    {"worldinfo", {"missing.ed"}},
    {"samplegen", {}},
    {"scenecast", {"-o", "out.abc", "missing.gltf"}},
    {"rastel-card", {"--textures", "missing.dir", "--png", "x.png"}},
    {"talvview", {"missing.abc", "--png", "x.png"}},
};

TEST(CommandLine, EveryProgramFollowsTheSameRules) {
    ASSERT_FALSE(testkit::ProgramPath("uplevel").empty()) << "TALV_BIN_DIR is not set";
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        for (const char* help : {"-h", "--help"}) {
            testkit::RunResult r = testkit::RunProgram(p.name, {help});
            EXPECT_EQ(r.status, 0) << help;
            EXPECT_NE(r.out.find("usage"), std::string::npos) << help << ": " << r.out;
            EXPECT_EQ(r.err, "") << help;
        }

        testkit::RunResult version = testkit::RunProgram(p.name, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, VersionLine(p.name) + "\n");

        testkit::RunResult unknown = testkit::RunProgram(p.name, {"--no-such-option", "x"});
        EXPECT_EQ(unknown.status, 2);
        EXPECT_NE(unknown.err.find("--no-such-option"), std::string::npos) << unknown.err;
        EXPECT_NE(unknown.err.find("usage"), std::string::npos) << unknown.err;

        if (p.missingInput.empty()) continue;
        testkit::RunResult missing = testkit::RunProgram(p.name, p.missingInput);
        EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
        EXPECT_NE(missing.err.find("missing."), std::string::npos) << missing.err;
    }
}

// A folder name of `length` characters below the current folder, made of
// several components (none longer than a file name may be).
std::string DeepFolderName(size_t length) {
    std::string name;
    while (name.size() + 201 < length)
        name += (name.empty() ? "" : "/") + std::string(200, 'd');
    name += "/" + std::string(length - name.size() - 1, 'e');
    return name;
}

// Removes a folder made by DeepFolderName from the bottom up, by names
// relative to the current folder: its full path is too long for most calls.
void RemoveDeepFolder(std::string name) {
    while (!name.empty()) {
        rmdir(name.c_str());
        size_t slash = name.find_last_of('/');
        name.resize(slash == std::string::npos ? 0 : slash);
    }
}

// A program that cannot write its output keeps its own message and says, on
// the next line of standard error, which file and why.
TEST(CommandLine, WriteFailuresNameTheFileAndTheReason) {
    ASSERT_FALSE(testkit::ProgramPath("samplegen").empty()) << "TALV_BIN_DIR is not set";
    ASSERT_EQ(testkit::RunProgram("samplegen", {"s"}).status, 0);
    testkit::WriteText("afile", "a file, not a folder");
    // Tests may run as root, who may write in any folder: the programs that
    // rewrite a file in place get a name just short enough for the file but
    // too long for the temporary file beside it.
    const std::string deep = DeepFolderName(4088);
    std::filesystem::create_directories(deep);
    std::filesystem::copy_file("s/sample.ed", deep + "/w.ed");
    std::filesystem::copy_file("s/sample_v5.abc", deep + "/m.ab");
    const std::string missing = ": cannot create a file in nodir: No such file or directory\n";
    const std::string tooLong = ": cannot create a temporary file: File name too long\n";
    const std::string meshport = " ERROR: Could not write the output file! Not saved!\n";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out; // what standard output holds (the program's own message for some)
        std::string err; // what standard error holds: the message for others, then the line
    };
    const Case cases[] = {
        {"meshport",
         {"-o", "nodir/out.abc", "s/sample.3ds"},
         "",
         meshport + "nodir/out.abc" + missing},
        {"meshport",
         {"-o", "afile/out.abc", "s/sample.3ds"},
         "",
         meshport + "afile/out.abc: Not a directory\n"},
        {"meshback",
         {"s/sample.abc", "nodir/out.3ds"},
         " ERROR: Cannot write file!\n",
         "nodir/out.3ds" + missing},
        {"meshback",
         {"s/sample.abc", "afile/out.3ds"},
         " ERROR: Cannot write file!\n",
         "afile/out.3ds: Not a directory\n"},
        {"worldfix",
         {deep + "/w.ed", "RenameTexture", "a", "b"},
         "Error opening " + deep + "/w.ed for writing.\n",
         deep + "/w.ed" + tooLong},
        {"uplevel",
         {deep + "/m.ab"},
         "Unable to open " + deep + "/m.ab for writing.\n",
         deep + "/m.ab" + tooLong},
        {"krt",
         {"frompng", "s/sample.png", "nodir/out.krt"},
         "",
         "krt: nodir/out.krt: Unable to open file for writing.\nnodir/out.krt" + missing},
        {"krt", {"topng", "s/sample.krt", "nodir/out.png"}, "", "krt: nodir/out.png" + missing},
        {"3dsinfo",
         {"--resave", "s/sample.3ds", "nodir/out.3ds"},
         "",
         "3dsinfo: nodir/out.3ds" + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args.back().substr(0, 40));
        testkit::RunResult r = testkit::RunProgram(c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists("nodir"));
    EXPECT_EQ(testkit::ReadText("afile"), "a file, not a folder");
    unlink((deep + "/w.ed").c_str());
    unlink((deep + "/m.ab").c_str());
    RemoveDeepFolder(deep);
}

// A version-5 model is not for these programs: each says so and names the
// program that upgrades it, or says that the file is damaged, alike.
TEST(CommandLine, AVersion5ModelIsSentToUplevel) {
    ASSERT_FALSE(testkit::ProgramPath("samplegen").empty()) << "TALV_BIN_DIR is not set";
    ASSERT_EQ(testkit::RunProgram("samplegen", {"s"}).status, 0);
    std::vector<uint8_t> v5 = testkit::ReadBytes("s/sample_v5.abc");
    v5.resize(v5.size() / 2);
    testkit::WriteBytes("cut_v5.abc", v5);
    const std::string upgrade = "version-5 model; convert it to version 6 with uplevel\n";
    const std::string damaged = "damaged version-5 model: ";
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string err; // how standard error starts
    } cases[] = {
        {"abcinfo", {"s/sample_v5.abc"}, "abcinfo: s/sample_v5.abc: " + upgrade},
        {"meshback", {"s/sample_v5.abc", "out.3ds"}, "s/sample_v5.abc: " + upgrade},
        {"abcinfo", {"cut_v5.abc"}, "abcinfo: cut_v5.abc: " + damaged},
        {"meshback", {"cut_v5.abc", "out.3ds"}, "cut_v5.abc: " + damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        testkit::RunResult r = testkit::RunProgram(c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists("out.3ds"));
}

} // namespace
