// Every program of the suite follows the same command-line rules: -h and
// --version answer with status 0, an unknown option is a usage mistake
// (status 2, the reason and the usage on standard error), and a file that is
// not there is a failure (status 1) that names the file on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "run_program.h"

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

} // namespace
