// The test kit itself: the scratch folder each test runs in, whole-file
// helpers, the byte builder and running programs.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "le_bytes.h"
#include "run_program.h"
#include "scratch.h"
#include "test_files.h"

using namespace testkit;

namespace {

// An empty string when getcwd fails (for example on a path longer than 4096 bytes), so the
// comparisons fail rather than read an unset buffer.
std::string CurrentFolder() {
    char here[4096];
    return getcwd(here, sizeof(here)) ? here : "";
}

// Set only at the very end of the first Scratch test. An ASSERT that stops that test early leaves
// it empty, and the test after it then skips.
std::string g_earlierScratch; // the folder of the test before

} // namespace

// The second test checks what the first left; it is skipped when run alone.
TEST(Scratch, EachTestRunsInAnEmptyFolderOfItsOwnUnderTmpdir) {
    std::string dir = ScratchDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(CurrentFolder(), dir);
    EXPECT_TRUE(ListFolder(".").empty());
    const char* tmp = getenv("TMPDIR");
    // canonical resolves links in TMPDIR so the prefix compares against the same spelling
    // ScratchDir returns; an unset or empty TMPDIR falls back to /tmp.
    std::string base = std::filesystem::canonical(tmp && *tmp ? tmp : "/tmp").string();
    // rfind with start position 0 can only match at the front, so this is a starts-with check.
    EXPECT_EQ(dir.rfind(base + "/talv-Scratch.", 0), 0u) << dir;
    EXPECT_EQ(ScratchPath("a.txt"), dir + "/a.txt");

    // A folder the test cannot write into any more is still removed afterwards.
    ASSERT_TRUE(WriteText("left.txt", "left behind"));
    std::string locked = ScratchFolder("locked/inner");
    ASSERT_EQ(locked, dir + "/locked/inner");
    ASSERT_TRUE(WriteText(locked + "/f", "x"));
    // Mode 0500 leaves the owner read and search but no write, so removing f and inner only
    // succeeds if the cleanup first restores write access.
    chmod(locked.c_str(), 0500);
    chmod((dir + "/locked").c_str(), 0500);
    g_earlierScratch = dir;
}

TEST(Scratch, TheFolderOfAPassedTestIsRemovedAndTheNextIsAnother) {
    if (g_earlierScratch.empty()) GTEST_SKIP() << "runs after the test before it";
    // The next test checks the scratch path by absolute name; left.txt is checked by relative
    // name, which resolves in the new test's folder.
    EXPECT_FALSE(Exists(g_earlierScratch));
    EXPECT_NE(ScratchDir(), g_earlierScratch);
    EXPECT_FALSE(Exists("left.txt"));
}

TEST(Scratch, ScratchFolderEmptiesWhatWasThere) {
    std::string dir = ScratchFolder("sub");
    ASSERT_TRUE(WriteText(dir + "/old", "x"));
    // Asking again for the same folder returns the same path with its old contents emptied.
    EXPECT_EQ(ScratchFolder("sub"), dir);
    EXPECT_TRUE(ListFolder(dir).empty());
}

// A death test run in a fresh copy of the program works in the same folder.
TEST(Scratch, DeathTestsOfBothStylesWriteIntoTheTestsFolder) {
    // Both death-test styles are tried; the parent reading the file back proves each child wrote
    // into the parent's scratch folder.
    for (const char* style : {"fast", "threadsafe"}) {
        GTEST_FLAG_SET(death_test_style, style);
        std::string name = std::string(style) + ".txt";
        EXPECT_EXIT(
            {
                WriteText(name, "from the child");
                std::_Exit(CurrentFolder() == ScratchDir() ? 7 : 8);
            },
            ::testing::ExitedWithCode(7), "")
            << style;
        EXPECT_EQ(ReadText(name), "from the child") << style;
    }
    // Restores the style for the tests that follow.
    GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(Files, WholeFilesAsBytesAndText) {
    // Zeros, 0xFF and CR/LF show that nothing is translated or cut at a NUL.
    std::vector<uint8_t> bytes = {0, 1, 0xFF, '\n', '\r', 0};
    ASSERT_TRUE(WriteBytes("b.bin", bytes));
    EXPECT_EQ(ReadBytes("b.bin"), bytes);
    // The explicit length 6 is needed because the literal holds NULs.
    EXPECT_EQ(ReadText("b.bin"), std::string("\0\1\xFF\n\r\0", 6));
    // The five-byte write must replace all six bytes, not overwrite only the front.
    ASSERT_TRUE(WriteText("b.bin", "short"));
    EXPECT_EQ(ReadText("b.bin"), "short");
    EXPECT_EQ(ReadBytes("missing"), std::vector<uint8_t>());
    EXPECT_EQ(ReadText("missing"), "");
    EXPECT_TRUE(Exists("b.bin"));
    EXPECT_TRUE(Exists("."));
    EXPECT_FALSE(Exists("missing"));
    ASSERT_EQ(symlink("missing", "dangling"), 0);
    // The link itself exists even though its target does not.
    EXPECT_TRUE(Exists("dangling"));
}

TEST(Files, WritingWhereNoFileCanBeIsATestFailure) {
    // Passes only if the non-fatal failure's message contains the path.
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(WriteText("no/such/folder/f", "x")), "no/such/folder/f");
}

TEST(Files, ListFolderIsSorted) {
    for (const char* name : {"b", "a", "C", "a.txt"})
        WriteText(name, "");
    ScratchFolder("d");
    // The folder d is listed alongside the files, and uppercase sorts first.
    EXPECT_EQ(ListFolder("."), (std::vector<std::string>{"C", "a", "a.txt", "b", "d"}));
    EXPECT_EQ(ListFolder("missing"), std::vector<std::string>());
}

TEST(LeBytes, FieldsAreLittleEndian) {
    Bytes b;
    // The expected bytes trace each field. u16 0x0302 gives 02 03, and f32 1.0 gives 00 00 80 3F.
    // str "ab" adds a terminating 0, str16 "cd" gives a 16-bit length 02 00 before c d, and chars
    // "e" adds only the letter.
    b.u8(1).u16(0x0302).u32(0x07060504).f32(1.0f).str("ab").str16("cd").chars("e");
    b.raw("\x09\x08", 2).add(Bytes().u64(0x1122334455667788ull));
    EXPECT_EQ(b.b, (std::vector<uint8_t>{1,    2,    3,    4,    5,    6,    7,    0,    0,   0x80,
                                         0x3F, 'a',  'b',  0,    2,    0,    'c',  'd',  'e', 9,
                                         8,    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(b.size(), b.b.size());
    // 1.0 as a double is 0x3FF0000000000000, whose bytes reversed give F0 3F last.
    EXPECT_EQ(Bytes().f64(1.0).b, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

TEST(LeBytes, FieldsPatchedInPlaceAndNeverPastTheEnd) {
    std::vector<uint8_t> b(6, 0);
    // Offset 2 plus four bytes fills exactly the last four of the six.
    PutU32(b, 2, 0xA1B2C3D4);
    PutU16(b, 0, 0x0102);
    EXPECT_EQ(b, (std::vector<uint8_t>{2, 1, 0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(GetU32(b, 2), 0xA1B2C3D4u);
    EXPECT_EQ(GetU16(b, 0), 0x0102u);
    // Offset 3 plus four bytes would reach byte 7 of 6. This must fail without a write, and the
    // check at the end shows the buffer is unchanged.
    EXPECT_NONFATAL_FAILURE(PutU32(b, 3, 1), "past the end");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(GetU16(b, 5), 0u), "past the end");
    // SIZE_MAX plus four wraps around, so the bound check must not add the offset and the size.
    EXPECT_NONFATAL_FAILURE(GetU32(b, SIZE_MAX), "past the end");
    EXPECT_EQ(b, (std::vector<uint8_t>{2, 1, 0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(RunProgram, OutputsStatusAndInputApart) {
    // cat copies the given input to standard output, the echo goes to standard error alone, and
    // exit 3 becomes the status.
    RunResult r = RunProgram("/bin/sh", {"-c", "cat; echo to-err >&2; exit 3"}, "given input\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "given input\n");
    EXPECT_EQ(r.err, "to-err\n");
}

TEST(RunProgram, ArgumentsReachTheProgramAsTheyAre) {
    // printf reuses its format for each argument. Quotes, $HOME, the empty word and * arrive
    // literally because no shell parses them.
    RunResult r = RunProgram("/usr/bin/printf", {"[%s]", "two words", "'q'", "$HOME", "", "*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[two words]['q'][$HOME][][*]");
}

// Both outputs larger than a pipe holds, and input the program never reads.
TEST(RunProgram, LargeOutputsAndUnreadInputDoNotBlock) {
    // The shell never reads this megabyte of input. To return, RunProgram has to cope with unread
    // input while both outputs fill.
    std::string big(1 << 20, 'x');
    RunResult r = RunProgram("/bin/sh",
                             {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}, big);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 300000u);
    EXPECT_EQ(r.err.size(), 300000u);
}

TEST(RunProgram, InAFolderAndBySignal) {
    ScratchFolder("inside");
    // The working folder is given relative to the scratch folder; pwd prints it as an absolute
    // path.
    RunResult r = RunProgram("/bin/pwd", {}, "", "inside");
    EXPECT_EQ(r.out, ScratchPath("inside") + "\n");
    RunResult killed = RunProgram("/bin/sh", {"-c", "kill -SEGV $$"});
    // A program killed by a signal has status -1 and the signal number (SIGSEGV) in signal.
    EXPECT_EQ(killed.status, -1);
    EXPECT_EQ(killed.signal, 11);
}

TEST(RunProgram, AProgramThatCannotBeStartedSaysWhy) {
    RunResult r = RunProgram("/no/such/program", {"x"});
    // A failed start also gives status -1; err carries the program path and the system reason.
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("cannot run /no/such/program"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
    // A working folder that does not exist is a start failure as well, named in err.
    RunResult noDir = RunProgram("/bin/pwd", {}, "", "no_such_folder");
    EXPECT_EQ(noDir.status, -1);
    EXPECT_NE(noDir.err.find("no_such_folder"), std::string::npos) << noDir.err;
}

TEST(RunProgram, BareNamesAreFoundInTheBuild) {
    const char* bin = getenv("TALV_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // ProgramPath joins TALV_BIN_DIR and the bare name.
    EXPECT_EQ(ProgramPath("samplegen"), std::string(bin) + "/samplegen");
    std::string saved = bin;
    unsetenv("TALV_BIN_DIR");
    RunResult r = RunProgram("samplegen", {});
    // Restored before any check, so later tests see the variable again.
    setenv("TALV_BIN_DIR", saved.c_str(), 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("TALV_BIN_DIR"), std::string::npos);
    EXPECT_EQ(ProgramPath("x"), saved + "/x");
}

TEST(RunProgram, WordsSplitAtSpaces) {
    EXPECT_EQ(Words(""), std::vector<std::string>());
    // Leading, trailing and repeated spaces produce no empty words.
    EXPECT_EQ(Words("  --json  a.3ds b "), (std::vector<std::string>{"--json", "a.3ds", "b"}));
}
