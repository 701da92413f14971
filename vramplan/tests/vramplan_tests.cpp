/*
 * Tests vramplan's pieces and the whole program. Helpers build the expected screen text and run
 * RunVramPlan over a string through StreamVramInput, so most session tests compare the complete
 * output. The VramProgram tests instead start the built binary from the directory in TALV_BIN_DIR:
 * once through a pipe, and twice on a pseudo-terminal driven by PtySession, to check exit status,
 * argument handling and terminal reading. The table file tests create and remove their files in
 * the working directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "cli.h"
#include "run_program.h"
#include "test_files.h"
#include "vramplan.h"

namespace {

// Ends without a newline because the choice is read on the same line as the prompt.
const std::string kMenu = "\n\nOptions -\nE: Edit entry\nL: Load file\nS: Save file\nQ: Quit\n"
                          "\nChoice? ";

// The screen for the given row lines and total.
std::string Screen(const std::string& rows, const std::string& total) {
    // Each redraw is a blank line, the title, the row lines, the total and the menu. An empty
    // table gives Screen("", "0K").
    return "\n---- VramPlan ----\n\n" + rows + "\nTotal memory used: " + total + "\n" + kMenu;
}

struct Session {
    int status;
    std::string out;
    std::string err;
};

// Feeds input as a stream, so keys and words are separated by white space exactly as from a pipe.
// When file is given, it is loaded before the first screen.
Session Drive(const std::string& input, const std::string* file = nullptr) {
    std::istringstream in(input);
    StreamVramInput source(in);
    std::ostringstream out, err;
    int status = RunVramPlan(source, out, err, file);
    return {status, out.str(), err.str()};
}

// Compares all four fields; it is used to check ParseTableLine results.
bool operator==(const TextureEntry& a, const TextureEntry& b) {
    return a.width == b.width && a.height == b.height && a.count == b.count && a.type == b.type;
}

// Produces one "WxH type count; " item per row in table order, so order and duplicates show up in
// comparisons.
std::string Describe(const std::vector<TextureEntry>& table) {
    std::string s;
    for (const TextureEntry& r : table)
        s += std::to_string(r.width) + "x" + std::to_string(r.height) + " " + r.type + " " +
             std::to_string(r.count) + "; ";
    return s;
}

// Returns only the messages EditEntry printed. An empty string means the edit was accepted,
// including edits that removed a row.
std::string Edit(std::vector<TextureEntry>& table, int64_t w, int64_t h, char type,
                 const std::string& word) {
    std::ostringstream out;
    EditEntry(table, w, h, type, word, out);
    return out.str();
}

using testkit::ReadText;
using testkit::WriteText;

} // namespace

// KiloText divides by 1000 and rounds up, so 1000 stays 1K but 1001 becomes 2K. A 256x256 texture
// at two bytes per texel is 131072 bytes, shown as 132K. A negative value rounds away from zero:
// -1500 gives -2K.
TEST(VramKiloText, RoundsUpAndGroupsDigits) {
    struct Case {
        VramBytes bytes;
        const char* text;
    } cases[] = {
        {0, "0K"},
        {1, "1K"},
        {1000, "1K"},
        {1001, "2K"},
        {131072, "132K"},
        {1310720, "1,311K"},
        {999999000, "999,999K"},
        {999999001, "1,000,000K"},
        {VramBytes(16384) * 16384 * 2 * 10, "5,368,710K"}, // beyond 32 bits
        {VramBytes(524288) * 524288 * 2 * INT32_MAX, "1,180,591,620,167,655,490K"},
        {-1500, "-2K"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KiloText(c.bytes), c.text);
}

TEST(VramSizes, PowersOfTwoFrom1To524288) {
    // Each side must be a power of two from 1 through 524288. Zero, negatives, non-powers and
    // values past the top, including ones beyond 32 bits, all fail.
    for (int64_t ok : {1, 2, 64, 256, 524288})
        EXPECT_TRUE(IsValidTextureSize(ok)) << ok;
    for (int64_t bad :
         {int64_t(0), int64_t(-2), int64_t(3), int64_t(300), int64_t(1048576), int64_t(1) << 40})
        EXPECT_FALSE(IsValidTextureSize(bad)) << bad;
}

TEST(VramNumbers, ReadLikeThePrompts) {
    struct Case {
        const char* word;
        int64_t value;
    } cases[] = {{"256", 256}, {"+12", 12}, {"-5", -5}, {"12abc", 12},
                 {"abc", 0},   {"", 0},     {"-", 0},   {"9223372036854775807", INT64_MAX}};
    // overflow starts true so the check proves ParseVramNumber clears it rather than leaving it
    // alone. Parsing takes an optional sign and the leading digits and stops at the first other
    // character; no digits give 0.
    for (const Case& c : cases) {
        bool overflow = true;
        EXPECT_EQ(ParseVramNumber(c.word, &overflow), c.value) << c.word;
        EXPECT_FALSE(overflow) << c.word;
    }
    // Too large to hold: saturated, and said.
    const Case over[] = {{"9223372036854775808", INT64_MAX},
                         {"99999999999999999999999k", INT64_MAX},
                         {"-99999999999999999999999", -INT64_MAX}};
    // Negative overflow saturates at -INT64_MAX, not INT64_MIN, and a trailing k does not change
    // the saturated value.
    for (const Case& c : over) {
        bool overflow = false;
        EXPECT_EQ(ParseVramNumber(c.word, &overflow), c.value) << c.word;
        EXPECT_TRUE(overflow) << c.word;
    }
}

TEST(VramTable, SortsLargestWidthThenHeightKeepingTies) {
    std::vector<TextureEntry> t = {{64, 64, 1, 'N'},
                                   {256, 128, 2, 'N'},
                                   {256, 256, 3, 'N'},
                                   {256, 128, 4, 'A'},
                                   {512, 1, 5, 'N'}};
    // Sorts by width, then by height, both largest first. The two 256x128 rows keep their input
    // order, count 2 before count 4.
    SortTable(t);
    EXPECT_EQ(Describe(t), "512x1 N 5; 256x256 N 3; 256x128 N 2; 256x128 A 4; 64x64 N 1; ");
}

TEST(VramEdit, Cases) {
    std::vector<TextureEntry> t;
    // A plain number is the count for the row with that width, height and type; an existing row is
    // overwritten, not added to.
    EXPECT_EQ(Edit(t, 256, 256, 'N', "10"), "");
    EXPECT_EQ(Describe(t), "256x256 N 10; ");
    EXPECT_EQ(Edit(t, 256, 256, 'N', "5"), ""); // the same row changes
    EXPECT_EQ(Describe(t), "256x256 N 5; ");
    EXPECT_EQ(Edit(t, 256, 256, 'A', "5"), ""); // another type is another row
    EXPECT_EQ(Describe(t), "256x256 N 5; 256x256 A 5; ");
    // A trailing k makes the word a memory budget, which is divided by the 8192 bytes of one 64x64
    // texture at two bytes per texel and rounded down.
    EXPECT_EQ(Edit(t, 64, 64, 'N', "100k"), ""); // (100000 + 1000) / 8192
    EXPECT_EQ(Describe(t), "256x256 N 5; 256x256 A 5; 64x64 N 12; ");
    EXPECT_EQ(Edit(t, 256, 256, 'A', "1K"), ""); // too small a budget removes the row
    EXPECT_EQ(Describe(t), "256x256 N 5; 64x64 N 12; ");
    EXPECT_EQ(Edit(t, 128, 128, 'N', "0"), ""); // a new row with count 0 never appears
    EXPECT_EQ(Describe(t), "256x256 N 5; 64x64 N 12; ");
    // A refused edit prints a message and leaves the table as it was, as the check after the
    // negative counts shows.
    EXPECT_EQ(Edit(t, 300, 256, 'N', "4"), "Invalid size.\n");
    EXPECT_EQ(Edit(t, 256, 0, 'N', "4"), "Invalid size.\n");
    EXPECT_EQ(Edit(t, 64, 64, 'N', ""), "Invalid count.\n");
    // Counts that a 32-bit count cannot hold are refused rather than wrapped.
    EXPECT_EQ(Edit(t, 64, 64, 'N', "3000000000"), "Invalid count.\n");
    EXPECT_EQ(Edit(t, 1, 1, 'N', "999999999999K"), "Invalid count.\n");
    // A budget too large to read must not be read short: saturated at 10^18
    // it once gave this largest texture a count of 1818989403.
    EXPECT_EQ(Edit(t, 524288, 524288, 'N', "99999999999999999999999K"), "Invalid count.\n");
    EXPECT_EQ(Edit(t, 64, 64, 'N', "99999999999999999999999"), "Invalid count.\n");
    // No number of textures is below 0, as a count or from a budget.
    EXPECT_EQ(Edit(t, 64, 64, 'N', "-5"), "Invalid count.\n");
    EXPECT_EQ(Edit(t, 64, 64, 'N', "-100k"), "Invalid count.\n");
    EXPECT_EQ(Describe(t), "256x256 N 5; 64x64 N 12; ");
    EXPECT_EQ(Edit(t, 256, 256, 'N', "-0"), ""); // zero after all: the row goes
    EXPECT_EQ(Edit(t, 256, 256, 'N', "5"), "");
    // A word without digits reads as 0, like an explicit zero, so it removes the row; an empty
    // word is refused instead.
    EXPECT_EQ(Edit(t, 64, 64, 'N', "x"), ""); // no digits: count 0 removes
    EXPECT_EQ(Describe(t), "256x256 N 5; ");
}

TEST(VramTableFile, LinesAndTheirFields) {
    struct Case {
        const char* line;
        bool ok;
        TextureEntry row;
    } cases[] = {
        {"256 256 10 N", true, {256, 256, 10, 'N'}},
        {"64 32 3 a", true, {64, 32, 3, 'a'}},
        {"  8\t8  0  ", true, {8, 8, 0, 'N'}},
        {"16 16 -2 A\r", true, {16, 16, -2, 'A'}},
        {"4 4 4Z", true, {4, 4, 4, 'Z'}},
        {"+4 4 4", true, {4, 4, 4, 'N'}},
        {"64 64", false, {}},
        {"", false, {}},
        {"x 1 1 N", false, {}},
        {"1 1 99999999999 N", false, {}},
    };
    // Fields are split on spaces and tabs. The type is optional and defaults to N, may follow the
    // count without a space, and keeps its case. A count below 0 parses here and is refused only
    // by LoadTable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TextureEntry row = {};
        EXPECT_EQ(ParseTableLine(c.line, &row), c.ok);
        if (c.ok) {
            EXPECT_TRUE(row == c.row) << Describe({row});
        }
    }
}

TEST(VramTableFile, SaveLoadTwiceAndSkippedLines) {
    std::vector<TextureEntry> t = {{256, 256, 10, 'N'}, {256, 128, 3, 'A'}, {64, 64, 12, 'N'}};
    std::ostringstream out, err;
    // SaveTable writes one "width height count type" line per row, in table order, and reports
    // success on out.
    EXPECT_TRUE(SaveTable(t, "vram_table.txt", out, err));
    EXPECT_EQ(out.str(), "vram_table.txt saved successfully.\n");
    EXPECT_EQ(ReadText("vram_table.txt"), "256 256 10 N\n256 128 3 A\n64 64 12 N\n");

    std::vector<TextureEntry> back;
    out.str("");
    LoadError why;
    EXPECT_TRUE(LoadTable(back, "vram_table.txt", out, &why));
    EXPECT_FALSE(why.Failed());
    EXPECT_EQ(out.str(), "vram_table.txt loaded successfully.\n");
    EXPECT_EQ(Describe(back), Describe(t));
    // LoadTable appends to the table rather than replacing it, so a second load doubles every row.
    LoadTable(back, "vram_table.txt", out); // loading adds to the table
    EXPECT_EQ(Describe(back), "256x256 N 10; 256x256 N 10; 256x128 A 3; 256x128 A 3; 64x64 N 12; "
                              "64x64 N 12; ");

    // Every line left out is listed with its number and where it starts: a
    // bad size, a line without its three numbers (not the line before it
    // again), a count below 0; blank lines are none. The first is the reason.
    WriteText("vram_odd.txt", "32 32 1 N\n300 64 2 N\n128 128\n\n16 16 0\n8 8 -2 A\n256 x 9 N\n");
    std::vector<TextureEntry> odd;
    std::vector<LoadError> skipped;
    // Skipped lines do not make LoadTable fail: it returns true, fills skipped in file order and
    // keeps the first reason in why.
    EXPECT_TRUE(LoadTable(odd, "vram_odd.txt", out, &why, &skipped));
    EXPECT_EQ(Describe(odd), "32x32 N 1; 16x16 N 0; ");
    const struct {
        int64_t offset;
        const char* text;
    } left[] = {
        {10, "line 2: size 300 x 64 is not a power of two from 1 to 524288 on each side"},
        {21, "line 3: \"128 128\" is not \"width height count type\""},
        {38, "line 6: count -2 is below 0"},
        {47, "line 7: \"256 x 9 N\" is not \"width height count type\""},
    };
    ASSERT_EQ(skipped.size(), std::size(left));
    for (size_t i = 0; i < skipped.size(); i++) {
        EXPECT_EQ(skipped[i].code, LOAD_BAD_VALUE) << i;
        EXPECT_EQ(skipped[i].offset, left[i].offset) << i;
        EXPECT_EQ(skipped[i].text, left[i].text);
    }
    EXPECT_EQ(why.offset, 10);
    EXPECT_EQ(why.text, left[0].text);
    WriteText("vram_odd.txt", "8 8 -2 A\n256 x 9 N\n");
    why.Clear();
    EXPECT_TRUE(LoadTable(odd, "vram_odd.txt", out, &why));
    EXPECT_EQ(why.text, "line 1: count -2 is below 0");
    WriteText("vram_odd.txt", "\n256 x 9 N\n");
    why.Clear();
    EXPECT_TRUE(LoadTable(odd, "vram_odd.txt", out, &why));
    EXPECT_EQ(why.text, "line 2: \"256 x 9 N\" is not \"width height count type\"");
    EXPECT_EQ(why.offset, 1);
    EXPECT_EQ(Describe(odd), "32x32 N 1; 16x16 N 0; ");
    // A line far longer than any row is not held whole, nor taken as one.
    WriteText("vram_odd.txt", "4 4 1 N" + std::string(1000000, ' ') + "x\n8 8 2 N\n");
    why.Clear();
    odd.clear();
    EXPECT_TRUE(LoadTable(odd, "vram_odd.txt", out, &why));
    EXPECT_EQ(why.text, "line 1 is longer than 255 characters");
    EXPECT_EQ(Describe(odd), "8x8 N 2; ");
    remove("vram_table.txt");
    remove("vram_odd.txt");
}

TEST(VramTableFile, OpeningErrors) {
    std::vector<TextureEntry> t = {{4, 4, 1, 'N'}};
    std::ostringstream out, err;
    LoadError missing, folder;
    // Opening failures print "Error opening NAME." on out for both load and save. The load reason
    // goes into the LoadError and the save reason onto err; a folder fails both ways with "is a
    // folder".
    EXPECT_FALSE(LoadTable(t, "no_such_table.txt", out, &missing));
    EXPECT_FALSE(SaveTable(t, "no_such_dir/table.txt", out, err));
    mkdir("vram_dir", 0755);
    EXPECT_FALSE(LoadTable(t, "vram_dir", out, &folder));
    EXPECT_FALSE(SaveTable(t, "vram_dir", out, err));
    EXPECT_EQ(out.str(), "Error opening no_such_table.txt.\nError opening no_such_dir/table.txt.\n"
                         "Error opening vram_dir.\nError opening vram_dir.\n");
    // The reason a save could not start follows on standard error.
    EXPECT_EQ(
        err.str(),
        "no_such_dir/table.txt: cannot create a file in no_such_dir: No such file or directory\n"
        "vram_dir: is a folder\n");
    EXPECT_EQ(missing.code, LOAD_CANNOT_OPEN);
    EXPECT_EQ(missing.text, "No such file or directory");
    EXPECT_EQ(folder.text, "is a folder");
    // The failed loads left the one existing row in place.
    EXPECT_EQ(t.size(), 1u);
    rmdir("vram_dir");
}

TEST(VramSession, EditShowsTheRowAndTotal) {
    // Stream input is not echoed, so each prompt follows the previous one directly. The row is 10
    // textures of 131072 bytes, 1310720 bytes in all, shown as 1,311K.
    Session s = Drive("E 256 256 N 10\nQ Y\n");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out,
              Screen("", "0K") +
                  "\nX size? Y size? Type: (N)ormal or (A)lpha?\nCount (or memK)? \n\n" +
                  Screen("256x256 - type 'N' - 10 textures - 1,311K (132K each)\n", "1,311K") +
                  "\nReally quit? \n");
}

TEST(VramSession, ListsRowsLargestFirst) {
    Session s = Drive("e 64 64 n 1 e 256 128 n 1 e 256 256 n 1 q y");
    std::string last = s.out.substr(s.out.rfind("\n---- VramPlan"));
    // The rows are 131072, 65536 and 8192 bytes, 204800 together, shown as 205K. Rounding each row
    // first would give 132 + 66 + 9 = 207K.
    EXPECT_EQ(last, Screen("256x256 - type 'N' - 1 textures - 132K (132K each)\n"
                           "256x128 - type 'N' - 1 textures - 66K (66K each)\n"
                           "64x64 - type 'N' - 1 textures - 9K (9K each)\n",
                           "205K") + // the total is rounded once, not per row
                        "\nReally quit? \n");
}

TEST(VramSession, MessagesQuitAnswersAndOtherKeys) {
    // An invalid size prints its message and redraws, and X only redraws. N at the quit question
    // returns to the menu. The failed load prints on out, adds the prefixed reason on err and
    // makes the status 1.
    Session s = Drive("E 300 256 N 4 X Q N L missing.txt Q Y");
    EXPECT_EQ(s.status, 1); // the load failed
    EXPECT_EQ(s.err, "vramplan: missing.txt: No such file or directory\n");
    std::string empty = Screen("", "0K");
    EXPECT_EQ(s.out, empty + "\nX size? Y size? Type: (N)ormal or (A)lpha?\nCount (or memK)? \n\n" +
                         "Invalid size.\n" + empty + // X: the screen again
                         empty + "\nReally quit? \n" + empty + "\nFilename? " +
                         "Error opening missing.txt.\n" + empty + "\nReally quit? \n");
}

TEST(VramSession, TheEndOfInputQuitsCleanlyAnywhere) {
    // End of input at the menu, or partway through any prompt, ends the session with status 0 and
    // a final newline; white space alone is no input.
    for (const char* input : {"", "E", "E 64", "E 64 64", "E 64 64 N", "L", "S", "Q", " \n\t"}) {
        SCOPED_TRACE(input);
        Session s = Drive(input);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.out.back(), '\n');
    }
}

TEST(VramSession, FileArgumentLoadsBeforeTheFirstScreen) {
    WriteText("vram_arg.txt", "256 256 10 N\n");
    std::string name = "vram_arg.txt";
    // The argument is loaded before the first screen, so its success line comes first. The save
    // then writes the same rows under the new name.
    Session s = Drive("S vram_arg_copy.txt Q Y", &name);
    std::string row = "256x256 - type 'N' - 10 textures - 1,311K (132K each)\n";
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.out, "vram_arg.txt loaded successfully.\n" + Screen(row, "1,311K") +
                         "\nFilename? vram_arg_copy.txt saved successfully.\n" +
                         Screen(row, "1,311K") + "\nReally quit? \n");
    EXPECT_EQ(ReadText("vram_arg_copy.txt"), "256 256 10 N\n");
    remove("vram_arg.txt");
    remove("vram_arg_copy.txt");
}

TEST(VramSession, AFailedLoadOrSaveMakesTheStatusOneAndSkippedLinesAreSaid) {
    std::string missing = "vram_no_such_table.txt";
    // A missing argument file does not stop the session; it still runs and ends with status 1.
    Session s = Drive("Q Y", &missing);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.err, "vramplan: vram_no_such_table.txt: No such file or directory\n");
    s = Drive("S vram_no_such_dir/t.txt Q Y");
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("Error opening vram_no_such_dir/t.txt.\n"), std::string::npos);

    // Damaged lines load the rest, say why, each, and are no failure.
    WriteText("vram_damaged.txt", "64 64 1 N\n256 x 9 N\n300 64 2 N\n");
    s = Drive("L vram_damaged.txt Q Y");
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.out.find("vram_damaged.txt loaded successfully.\n"), std::string::npos);
    EXPECT_EQ(s.err, "vramplan: vram_damaged.txt: line 2: \"256 x 9 N\" is not \"width height "
                     "count type\"\n"
                     "vramplan: vram_damaged.txt: line 3: size 300 x 64 is not a power of two "
                     "from 1 to 524288 on each side\n");
    remove("vram_damaged.txt");
}

TEST(VramProgram, RunsFromAPipe) {
    ASSERT_NE(getenv("TALV_BIN_DIR"), nullptr);
    // With piped input, standard input is not a terminal, so main uses stream input and the output
    // matches the Drive transcript byte for byte.
    testkit::RunResult r = testkit::RunProgram("vramplan", {}, "E\n256\n256\nN\n10\nQ\nY\n");
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              Screen("", "0K") +
                  "\nX size? Y size? Type: (N)ormal or (A)lpha?\nCount (or memK)? \n\n" +
                  Screen("256x256 - type 'N' - 10 textures - 1,311K (132K each)\n", "1,311K") +
                  "\nReally quit? \n");

    r = testkit::RunProgram("vramplan", {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, VersionLine("vramplan") + "\n");
    r = testkit::RunProgram("vramplan", {"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: vramplan [TABLE_FILE]\n", 0), 0u);
    const std::string usage = "usage: vramplan [TABLE_FILE]\n       vramplan --help | --version\n";
    struct Mistake {
        std::vector<std::string> args;
        std::string err;
    };
    // Command-line mistakes exit with 2 and print nothing on standard output. Two file names give
    // only the usage, and unknown options give a reason line first; "--table" is refused before
    // its value is looked at.
    const Mistake mistakes[] = {{{"a", "b"}, usage},
                                {{"-x"}, "vramplan: unknown option -x\n" + usage},
                                {{"--table", "a"}, "vramplan: unknown option --table\n" + usage}};
    for (const Mistake& m : mistakes) {
        r = testkit::RunProgram("vramplan", m.args);
        EXPECT_EQ(r.status, 2) << m.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, m.err);
    }
    // A failed load is the exit status too.
    r = testkit::RunProgram("vramplan", {}, "L\nvram_no_such_table.txt\nQ\nY\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vramplan: vram_no_such_table.txt: No such file or directory\n");
}

namespace {

// vramplan on a pseudo-terminal, driven like a user at the keyboard.
class PtySession {
  public:
    // If opening or unlocking the master fails, pid_ stays -1 and Started reports false.
    explicit PtySession(const std::string& prog, const std::string& arg = "") {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        std::string slave = ptsname(master_);
        pid_ = fork();
        if (pid_ == 0) {
            // setsid makes the child a session leader without a terminal, so the slave it opens
            // can become its controlling terminal. The three dup2 calls then make standard input a
            // terminal for isatty(0) in main.
            setsid();
            int fd = open(slave.c_str(), O_RDWR);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (arg.empty())
                execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
            else
                execl(prog.c_str(), prog.c_str(), arg.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl failed; _exit returns 127 without running the test's
            // destructors in the child.
            _exit(127);
        }
    }
    ~PtySession() {
        // WNOHANG returns 0 while the child still runs; such a child is killed and reaped so no
        // test leaves a process behind. Finish sets pid_ to -1, so a finished session skips this.
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool Started() const { return master_ >= 0 && pid_ > 0; }

    // Reads until the output ends with text; false after ten seconds.
    bool WaitFor(const std::string& text) {
        // Polls in 100 ms steps so the deadline is checked even when no output comes. A read of 0
        // or an error means the child's side closed, and the wait fails at once.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Ends(text)) {
            if (std::chrono::steady_clock::now() > until) return false;
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = read(master_, buf, sizeof(buf));
            if (n <= 0) return false;
            out_.append(buf, size_t(n));
        }
        return true;
    }
    // Types once the program reads the way the answer needs: a key at once,
    // a word on an edited line. Typing earlier would be echoed by the line.
    bool Type(const std::string& text, bool key) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            termios t;
            if (tcgetattr(master_, &t) != 0) return false;
            // tcgetattr on the master reports the line settings the program set. The loop ends
            // once ICANON is off when a key is expected, or on when a word is, polling every 2 ms
            // for up to ten seconds.
            if (((t.c_lflag & ICANON) == 0) == key) break;
            if (std::chrono::steady_clock::now() > until) return false;
            usleep(2000);
        }
        return write(master_, text.data(), text.size()) == ssize_t(text.size());
    }
    int Finish() {
        char buf[256];
        ssize_t n;
        // Drains output until none arrives for two seconds or a read fails, then reaps the child.
        // A child ended by a signal gives -1.
        while (WaitReadable() && (n = read(master_, buf, sizeof(buf))) > 0)
            out_.append(buf, size_t(n));
        int rc = 0;
        waitpid(pid_, &rc, 0);
        pid_ = -1;
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    // The transcript with the terminal's CR LF turned back into LF.
    std::string Text() const {
        std::string t;
        for (size_t i = 0; i < out_.size(); ++i)
            if (!(out_[i] == '\r' && i + 1 < out_.size() && out_[i + 1] == '\n')) t += out_[i];
        return t;
    }

  private:
    // Matches against the translated Text, so expected strings use plain LF.
    bool Ends(const std::string& text) const {
        std::string t = Text();
        return t.size() >= text.size() && t.compare(t.size() - text.size(), text.size(), text) == 0;
    }
    bool WaitReadable() {
        pollfd p = {master_, POLLIN, 0};
        return poll(&p, 1, 2000) > 0;
    }
    int master_ = -1;
    pid_t pid_ = -1;
    std::string out_;
};

} // namespace

TEST(VramProgram, ReadsKeysWithoutEchoOnATerminal) {
    ASSERT_NE(getenv("TALV_BIN_DIR"), nullptr);
    PtySession pty(testkit::ProgramPath("vramplan"));
    ASSERT_TRUE(pty.Started());
    // Each Type waits for the prompt first, then for the matching input mode, so keystrokes arrive
    // only once the program reads them.
    ASSERT_TRUE(pty.WaitFor("Choice? "));
    ASSERT_TRUE(pty.Type("e", true));
    ASSERT_TRUE(pty.WaitFor("X size? "));
    ASSERT_TRUE(pty.Type("256\n", false));
    ASSERT_TRUE(pty.WaitFor("Y size? "));
    ASSERT_TRUE(pty.Type("256\n", false));
    ASSERT_TRUE(pty.WaitFor("(A)lpha?\n"));
    ASSERT_TRUE(pty.Type("n", true));
    ASSERT_TRUE(pty.WaitFor("Count (or memK)? "));
    ASSERT_TRUE(pty.Type("10\n", false));
    ASSERT_TRUE(pty.WaitFor("Choice? "));
    ASSERT_TRUE(pty.Type("Q", true));
    ASSERT_TRUE(pty.WaitFor("Really quit? "));
    ASSERT_TRUE(pty.Type("y", true));
    EXPECT_EQ(pty.Finish(), 0);
    // Only the words are echoed, by the terminal's line editing.
    EXPECT_EQ(pty.Text(),
              Screen("", "0K") + "\nX size? 256\nY size? 256\nType: (N)ormal or (A)lpha?\n" +
                  "Count (or memK)? 10\n\n\n" +
                  Screen("256x256 - type 'N' - 10 textures - 1,311K (132K each)\n", "1,311K") +
                  "\nReally quit? \n");
}

// On a terminal a word answer is the whole line: a file name may hold
// spaces, and a second word on a line never answers the next prompt.
TEST(VramProgram, AWordAnswerOnATerminalIsTheWholeLine) {
    const char* bin = getenv("TALV_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const char* tmp = getenv("TMPDIR");
    // Uses TMPDIR when it is set and not empty, otherwise /tmp. mkdtemp replaces the XXXXXX in
    // place, so it is given a writable copy with a terminator.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vramplan_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    const std::string dir = buf.data();
    const std::string table = dir + "/my table.txt";

    PtySession pty(std::string(bin) + "/vramplan");
    ASSERT_TRUE(pty.Started());
    ASSERT_TRUE(pty.WaitFor("Choice? "));
    ASSERT_TRUE(pty.Type("E", true));
    ASSERT_TRUE(pty.WaitFor("X size? "));
    // Only the leading 256 of this line is used for X and the 128 goes with the rest of the line,
    // as the 256x64 row checked below shows.
    ASSERT_TRUE(pty.Type("256 128\n", false));
    ASSERT_TRUE(pty.WaitFor("Y size? "));
    ASSERT_TRUE(pty.Type("  64\t\n", false)); // the Y prompt waits for its own line
    ASSERT_TRUE(pty.WaitFor("(A)lpha?\n"));
    ASSERT_TRUE(pty.Type("a", true));
    ASSERT_TRUE(pty.WaitFor("Count (or memK)? "));
    ASSERT_TRUE(pty.Type("3\n", false));
    ASSERT_TRUE(pty.WaitFor("Choice? "));
    ASSERT_TRUE(pty.Type("S", true));
    ASSERT_TRUE(pty.WaitFor("Filename? "));
    // The spaces around the name are typed too, yet the file is saved at table, so they are
    // trimmed while the space inside the name is kept.
    ASSERT_TRUE(pty.Type(" " + table + " \n", false));
    ASSERT_TRUE(pty.WaitFor("Choice? "));
    ASSERT_TRUE(pty.Type("Q", true));
    ASSERT_TRUE(pty.WaitFor("Really quit? "));
    ASSERT_TRUE(pty.Type("Y", true));
    EXPECT_EQ(pty.Finish(), 0);
    EXPECT_NE(pty.Text().find("256x64 - type 'A' - 3 textures"), std::string::npos) << pty.Text();
    EXPECT_NE(pty.Text().find(table + " saved successfully.\n"), std::string::npos);
    EXPECT_EQ(ReadText(table), "256 64 3 A\n");

    // The same file back as the argument; a failed save makes the status 1.
    PtySession again(std::string(bin) + "/vramplan", table);
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(again.WaitFor("Choice? "));
    ASSERT_TRUE(again.Type("S", true));
    ASSERT_TRUE(again.WaitFor("Filename? "));
    ASSERT_TRUE(again.Type(dir + "/no such folder/t.txt\n", false));
    ASSERT_TRUE(again.WaitFor("Choice? "));
    ASSERT_TRUE(again.Type("Q", true));
    ASSERT_TRUE(again.WaitFor("Really quit? "));
    ASSERT_TRUE(again.Type("Y", true));
    EXPECT_EQ(again.Finish(), 1);
    EXPECT_NE(again.Text().find("256x64 - type 'A' - 3 textures"), std::string::npos);
    EXPECT_NE(again.Text().find("Error opening " + dir + "/no such folder/t.txt.\n"),
              std::string::npos);
    // The temporary folder and file are removed only when every check passed, so after a failure
    // they remain to inspect.
    if (!::testing::Test::HasFailure()) {
        remove(table.c_str());
        rmdir(dir.c_str());
    }
}
