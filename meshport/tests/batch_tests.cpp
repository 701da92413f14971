// The meshport program in batch mode, run as users run it.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytestream.h"
#include "meshport.h"
#include "meshport_fixture.h"
#include "model.h"
#include "run_program.h"

namespace {

using Outcome = testkit::RunResult;

// Fixture for tests that start the meshport program and read back its exit status, standard output
// and standard error; the files they need come from the MeshportFiles base.
class Batch : public MeshportFiles {
  protected:
    void SetUp() override {
        // The check comes before the base setup, so a skipped test prepares no files.
        if (!getenv("TALV_BIN_DIR")) GTEST_SKIP() << "TALV_BIN_DIR is not set";
        MeshportFiles::SetUp();
    }

    // Runs the program with args in the default working folder, unlike the sort test, which passes
    // dir_ so that bare file names resolve there.
    Outcome Meshport(const std::vector<std::string>& args) {
        return testkit::RunProgram("meshport", args);
    }
};

// Both -h and --help exit with 0 and put the usage on standard output with nothing on standard
// error; --version prints a line starting "meshport ".
TEST_F(Batch, HelpAndVersionGoToStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        Outcome r = Meshport({flag});
        EXPECT_EQ(r.status, 0) << flag;
        // rfind(text, 0) only matches at position 0, so this is a prefix test: the usage must open
        // with exactly these two lines.
        EXPECT_EQ(r.out.rfind("usage: meshport [-a NAME | --anim NAME] [--sort] [--fix-names] "
                              "-o OUT.abc\n                FILE.3ds [FILE.3ds ...]\n",
                              0),
                  0u)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
    Outcome r = Meshport({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("meshport ", 0), 0u) << r.out;
}

// Each line is wrong in one way: an unknown flag, -o with no value, --anim with no value, no -o
// (twice, once after -a), or -o with no input. Each exits with 2, puts the usage on standard error
// and writes nothing to standard output.
TEST_F(Batch, BadCommandLinesShowTheUsageWithStatus2) {
    std::string a = Make3ds("a.3ds", {LineMesh("a", 4)});
    const std::vector<std::vector<std::string>> lines = {
        {"-x", "a.3ds"}, {"a.3ds", "-o"}, {"--anim"}, {a}, {"-a", "Run", a}, {"-o", Path("o.abc")}};
    for (const auto& line : lines) {
        Outcome r = Meshport(line);
        EXPECT_EQ(r.status, 2) << line[0];
        EXPECT_NE(r.err.find("usage: meshport"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A command line without -o opens its error with the specific reason before the usage.
    EXPECT_EQ(Meshport({a}).err.rfind("meshport: missing -o OUT.abc\n", 0), 0u);
    // The line with -o but no input files must not create the output file.
    EXPECT_FALSE(Exists(Path("o.abc")));
}

// An output naming an input is refused with status 2, like a command-line error. This holds both
// when the name is the same string and when it is spelled another way (./pose.3ds); the error
// quotes the output as typed and the input as given, and the input's bytes stay as they were.
TEST_F(Batch, AnOutputThatIsAnInputIsRefused) {
    std::string a = Make3ds("pose.3ds", {LineMesh("a", 4)});
    std::string b = Make3ds("pose2.3ds", {LineMesh("a", 4)});
    std::vector<uint8_t> before = ReadBytes(a);
    for (const std::string& out : {a, Path("./pose.3ds")}) {
        Outcome r = Meshport({"-o", out, b, a});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_EQ(r.err, "meshport: the output " + out + " is the input " + a +
                             "; give the model another name\n");
        EXPECT_EQ(ReadBytes(a), before);
    }
}

// a's meshes hold 4 and 5 vertices, giving 2 nodes and 9 vertices. Of the three files, the first
// gives only geometry, so the two copies of b give 2 keyframes.
TEST_F(Batch, SuccessSaysWhatWasWritten) {
    std::string a = Make3ds("a.3ds", {LineMesh("a", 4), LineMesh("b", 5)});
    std::string b = Make3ds("b.3ds", {LineMesh("a", 4, 1.0f), LineMesh("b", 5, 2.0f)});
    Outcome r = Meshport({"-o", Path("out.abc"), a, b, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + Path("out.abc") + ": 2 nodes, 9 vertices, 2 keyframes\n");
    EXPECT_EQ(r.err, "");
}

// The boxes reach 1, 2 and 4 on x. Keyframe 0 is posed by the second file given, so its box's x
// maximum is 2 for a b c and 4 for a c b. The cases also put options after the files, use the long
// --output, and end options with "--".
TEST_F(Batch, ConvertsTheFilesInTheOrderGiven) {
    std::string a = Make3ds("a.3ds", {BoxMesh("box", {0, 0, 0}, {1, 1, 1})});
    std::string b = Make3ds("b.3ds", {BoxMesh("box", {0, 0, 0}, {2, 2, 2})});
    std::string c = Make3ds("c.3ds", {BoxMesh("box", {0, 0, 0}, {4, 4, 4})});
    struct Case {
        std::vector<std::string> args;
        const char* anim;
        float firstKeyMax; // keyframe 0 is posed by the second file given
    };
    const Case cases[] = {
        {{"-o", Path("out.abc"), a, b, c}, "Idle", 2.0f},
        {{a, c, b, "--output", Path("out.abc"), "-a", "Walk"}, "Walk", 4.0f},
        {{"--anim", "Run", "-o", Path("out.abc"), "--", a, b}, "Run", 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anim);
        Outcome r = Meshport(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ByteStream* s = OpenFileByteStream(Path("out.abc").c_str(), "rb");
        ASSERT_NE(s, nullptr);
        CModel* m = LoadModel(s);
        CloseFileByteStream(s);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->m_nAnims, 1u);
        EXPECT_STREQ(m->m_pAnims[0].m_pName, c.anim);
        // The 0.02 tolerance covers one quantization step: the widest spread here is 0 to 4, and
        // 4/255 is about 0.016.
        EXPECT_NEAR(m->m_pAnims[0].m_pKeyFrames[0].m_Box.m_vMax[0], c.firstKeyMax, 0.02f);
        FreeModel(m);
    }
}

// The files are given as walk_10, walk_2, walk_1. Without --sort, walk_10 gives the geometry and
// keyframes 0 and 1 are walk_2 and walk_1, with x maxima 2 and 1. With --sort, before or after the
// files, natural order makes walk_1 the geometry and walk_2 and walk_10 the keyframes, with maxima
// 2 and 4. Plain byte order would put walk_10 before walk_2.
TEST_F(Batch, SortTakesTheFilesInNaturalOrder) {
    Make3ds("walk_1.3ds", {BoxMesh("box", {0, 0, 0}, {1, 1, 1})});
    Make3ds("walk_2.3ds", {BoxMesh("box", {0, 0, 0}, {2, 2, 2})});
    Make3ds("walk_10.3ds", {BoxMesh("box", {0, 0, 0}, {4, 4, 4})});
    struct Case {
        std::vector<std::string> args;
        float keyMax[2]; // the poses of keyframes 0 and 1
    };
    const std::vector<std::string> given = {"walk_10.3ds", "walk_2.3ds", "walk_1.3ds"};
    const Case cases[] = {
        {{"-o", "out.abc", given[0], given[1], given[2]}, {2.0f, 1.0f}},
        {{"--sort", "-o", "out.abc", given[0], given[1], given[2]}, {2.0f, 4.0f}},
        {{"-o", "out.abc", given[0], given[1], given[2], "--sort"}, {2.0f, 4.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Bare names such as out.abc are relative, so the program runs in dir_, where
        // Path("out.abc") then finds the written model.
        Outcome r = testkit::RunProgram("meshport", c.args, "", dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        CModel* m = nullptr;
        if (ByteStream* s = OpenFileByteStream(Path("out.abc").c_str(), "rb")) {
            m = LoadModel(s);
            CloseFileByteStream(s);
        }
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->m_pAnims[0].m_nKeyFrames, 2u);
        for (int k = 0; k < 2; k++)
            EXPECT_NEAR(m->m_pAnims[0].m_pKeyFrames[k].m_Box.m_vMax[0], c.keyMax[k], 0.02f) << k;
        FreeModel(m);
    }
    // The help text has to mention the --sort option.
    EXPECT_NE(Meshport({"--help"}).out.find("--sort"), std::string::npos);
}

// Without --fix-names the long object name fails the load: status 1, with a detail naming the
// object, its byte offset and the flag. With the flag the same file, given twice, converts to 3
// nodes and 9 vertices with one keyframe.
TEST_F(Batch, FixNamesTakesAnotherExportersLongNames) {
    // Written once by a widely used converter: mesh names of 25 characters and more.
    const char* src = getenv("TALV_SOURCE_DIR");
    if (!src) GTEST_SKIP() << "TALV_SOURCE_DIR is not set";
    std::string in = std::string(src) + "/tools/3dsinfo/tests/fixtures/assimp_long_names.3ds";
    Outcome strict = Meshport({"-o", Path("out.abc"), in});
    // Status 1 marks a failed conversion, apart from the 2 of command-line errors.
    EXPECT_EQ(strict.status, 1);
    // Which name, and how to read such a file.
    EXPECT_EQ(strict.err, std::string(kMsgLoadFailed) + "\n" + in +
                              ": object name \"Cube_Cube_0_Cube_Cube_0_0\" at byte 170 is longer "
                              "than 10 characters; --fix-names reads such files\n");
    Outcome fixed = Meshport({"--fix-names", "-o", Path("out.abc"), in, in});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(fixed.out, "wrote " + Path("out.abc") + ": 3 nodes, 9 vertices, 1 keyframes\n");
    // Listed once, though both files were renamed alike.
    const std::string line = "renamed object \"Cube_Cube_0_Cube_Cube_0_0\" to \"Cube_Cube_\"\n";
    // Searching again from just past the first match proves that the rename line is printed only
    // once, though both files were renamed.
    size_t at = fixed.err.find(line);
    EXPECT_NE(at, std::string::npos) << fixed.err;
    EXPECT_EQ(fixed.err.find(line, at + 1), std::string::npos) << fixed.err;
}

// Each failure is run twice: with no output file and with an existing output holding "keep".
// Status 1, the message and detail on standard error, and nothing on standard output. The output
// must stay absent or unchanged.
TEST_F(Batch, FailuresPrintTheirMessageAndLeaveTheOutputAlone) {
    std::string first = Make3ds("first.3ds", {LineMesh("a", 4), LineMesh("b", 5)});
    std::string other = Make3ds("other.3ds", {LineMesh("a", 4), LineMesh("b", 6)});
    std::string renamed = Make3ds("renamed.3ds", {LineMesh("a", 4), LineMesh("head", 6)});
    WriteBytes(Path("junk.3ds"), std::vector<uint8_t>(100, 0x11));
    const std::string out = Path("out.abc");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
    };
    std::string fewer = Make3ds("fewer.3ds", {LineMesh("a", 4)});
    std::string empty = Path("empty.3ds");
    WriteBytes(empty, {});
    const std::string load = std::string(kMsgLoadFailed) + "\n";
    // first holds a with 4 vertices and b with 5. The count mismatch cases give first twice, so
    // the failing file is a later keyframe. A count mismatch prints the mesh's count then the
    // node's ("6 vs. 5"). A load failure prints kMsgLoadFailed, then a detail line naming the
    // file.
    const Case cases[] = {
        {"count mismatch",
         {"-o", out, first, first, other},
         " Count Mismatch ! 6 vs. 5\nmesh \"b\" has 6 vertices in " + other + ", 5 in " + first +
             "\n"},
        // The first file has no mesh of that name: each file's own is named.
        {"count mismatch, other names",
         {"-o", out, first, renamed},
         " Count Mismatch ! 6 vs. 5\nmesh \"head\" has 6 vertices in " + renamed +
             ", where the mesh in its place in " + first +
             ", \"b\", has 5 (meshes are matched by their place)\n"},
        {"not a 3DS file",
         {"-o", out, first, Path("junk.3ds")},
         load + Path("junk.3ds") + ": not a 3DS file (it starts with 11 11)\n"},
        {"missing file", {"-o", out, Path("none.3ds")}, load + Path("none.3ds") + ": not found\n"},
        {"a folder", {"-o", out, first, dir_}, load + dir_ + ": is a folder\n"},
        {"empty file", {"-o", out, empty}, load + empty + ": the file is empty\n"},
        {"fewer meshes",
         {"-o", out, first, first, fewer},
         load + fewer + " has 1 mesh, " + first + " has 2\n"},
        {"empty output", {"-o", "", first}, std::string(kMsgNoOutput) + "\n"},
    };
    // The six inputs (first, other, renamed, junk, fewer, empty) are the folder's only entries,
    // seven with the existing output, so any extra entry left by a failed conversion changes the
    // count.
    for (bool existing : {false, true}) {
        const std::vector<uint8_t> old = {'k', 'e', 'e', 'p'};
        if (existing) WriteBytes(out, old);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", output exists" : ""));
            Outcome r = Meshport(c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
            if (existing)
                EXPECT_EQ(ReadBytes(out), old);
            else
                EXPECT_FALSE(Exists(out));
            // No temporary file is left beside the output.
            EXPECT_EQ(ListFolder(dir_).size(), existing ? 7u : 6u);
        }
    }
}

// When the output's folder does not exist, the write fails with status 1, and the detail names the
// folder and gives the system's reason.
TEST_F(Batch, UnwritableOutputIsReported) {
    std::string in = Make3ds("a.3ds", {LineMesh("a", 4)});
    Outcome r = Meshport({"-o", Path("missing/out.abc"), in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(kMsgWriteFailed) + "\n" + Path("missing/out.abc") +
                         ": cannot create a file in " + Path("missing") +
                         ": No such file or directory\n");
}

} // namespace
