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

#include "run_program.h"
#include "test_files.h"
#include "vramplan.h"

namespace {

const std::string kMenu = "\n\nOptions -\nE: Edit entry\nL: Load file\nS: Save file\nQ: Quit\n"
                          "\nChoice? ";

// The screen for the given row lines and total.
std::string Screen(const std::string& rows, const std::string& total) {
    return "\n---- VramPlan ----\n\n" + rows + "\nTotal memory used: " + total + "\n" + kMenu;
}

struct Session {
    int status;
    std::string out;
};

Session Drive(const std::string& input, const std::string* file = nullptr) {
    std::istringstream in(input);
    StreamVramInput source(in);
    std::ostringstream out;
    int status = RunVramPlan(source, out, file);
    return {status, out.str()};
}

bool operator==(const TextureEntry& a, const TextureEntry& b) {
    return a.width == b.width && a.height == b.height && a.count == b.count && a.type == b.type;
}

std::string Describe(const std::vector<TextureEntry>& table) {
    std::string s;
    for (const TextureEntry& r : table)
        s += std::to_string(r.width) + "x" + std::to_string(r.height) + " " + r.type + " " +
             std::to_string(r.count) + "; ";
    return s;
}

std::string Edit(std::vector<TextureEntry>& table, int64_t w, int64_t h, char type,
                 const std::string& word) {
    std::ostringstream out;
    EditEntry(table, w, h, type, word, out);
    return out.str();
}

using testkit::ReadText;
using testkit::WriteText;

} // namespace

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
    } cases[] = {
        {"256", 256}, {"+12", 12}, {"-5", -5}, {"12abc", 12},
        {"abc", 0},   {"", 0},     {"-", 0},   {"99999999999999999999999", 1000000000000000000}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseVramNumber(c.word), c.value) << c.word;
}

TEST(VramTable, SortsLargestWidthThenHeightKeepingTies) {
    std::vector<TextureEntry> t = {{64, 64, 1, 'N'},
                                   {256, 128, 2, 'N'},
                                   {256, 256, 3, 'N'},
                                   {256, 128, 4, 'A'},
                                   {512, 1, 5, 'N'}};
    SortTable(t);
    EXPECT_EQ(Describe(t), "512x1 N 5; 256x256 N 3; 256x128 N 2; 256x128 A 4; 64x64 N 1; ");
}

TEST(VramEdit, Cases) {
    std::vector<TextureEntry> t;
    EXPECT_EQ(Edit(t, 256, 256, 'N', "10"), "");
    EXPECT_EQ(Describe(t), "256x256 N 10; ");
    EXPECT_EQ(Edit(t, 256, 256, 'N', "5"), ""); // the same row changes
    EXPECT_EQ(Describe(t), "256x256 N 5; ");
    EXPECT_EQ(Edit(t, 256, 256, 'A', "5"), ""); // another type is another row
    EXPECT_EQ(Describe(t), "256x256 N 5; 256x256 A 5; ");
    EXPECT_EQ(Edit(t, 64, 64, 'N', "100k"), ""); // (100000 + 1000) / 8192
    EXPECT_EQ(Describe(t), "256x256 N 5; 256x256 A 5; 64x64 N 12; ");
    EXPECT_EQ(Edit(t, 256, 256, 'A', "1K"), ""); // too small a budget removes the row
    EXPECT_EQ(Describe(t), "256x256 N 5; 64x64 N 12; ");
    EXPECT_EQ(Edit(t, 128, 128, 'N', "0"), ""); // a new row with count 0 never appears
    EXPECT_EQ(Describe(t), "256x256 N 5; 64x64 N 12; ");
    EXPECT_EQ(Edit(t, 300, 256, 'N', "4"), "Invalid size.\n");
    EXPECT_EQ(Edit(t, 256, 0, 'N', "4"), "Invalid size.\n");
    EXPECT_EQ(Edit(t, 64, 64, 'N', ""), "Invalid count.\n");
    // Counts that a 32-bit count cannot hold are refused rather than wrapped.
    EXPECT_EQ(Edit(t, 64, 64, 'N', "3000000000"), "Invalid count.\n");
    EXPECT_EQ(Edit(t, 1, 1, 'N', "999999999999K"), "Invalid count.\n");
    EXPECT_EQ(Describe(t), "256x256 N 5; 64x64 N 12; ");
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
    std::ostringstream out;
    SaveTable(t, "vram_table.txt", out);
    EXPECT_EQ(out.str(), "vram_table.txt saved successfully.\n");
    EXPECT_EQ(ReadText("vram_table.txt"), "256 256 10 N\n256 128 3 A\n64 64 12 N\n");

    std::vector<TextureEntry> back;
    out.str("");
    LoadTable(back, "vram_table.txt", out);
    EXPECT_EQ(out.str(), "vram_table.txt loaded successfully.\n");
    EXPECT_EQ(Describe(back), Describe(t));
    LoadTable(back, "vram_table.txt", out); // loading adds to the table
    EXPECT_EQ(Describe(back), "256x256 N 10; 256x256 N 10; 256x128 A 3; 256x128 A 3; 64x64 N 12; "
                              "64x64 N 12; ");

    // Bad sizes are skipped, and so is a line without its three numbers
    // instead of repeating the line before it.
    WriteText("vram_odd.txt", "32 32 1 N\n300 64 2 N\n128 128\n\n16 16 0\n");
    std::vector<TextureEntry> odd;
    LoadTable(odd, "vram_odd.txt", out);
    EXPECT_EQ(Describe(odd), "32x32 N 1; 16x16 N 0; ");
    remove("vram_table.txt");
    remove("vram_odd.txt");
}

TEST(VramTableFile, OpeningErrors) {
    std::vector<TextureEntry> t = {{4, 4, 1, 'N'}};
    std::ostringstream out;
    LoadTable(t, "no_such_table.txt", out);
    SaveTable(t, "no_such_dir/table.txt", out);
    mkdir("vram_dir", 0755);
    LoadTable(t, "vram_dir", out);
    SaveTable(t, "vram_dir", out);
    EXPECT_EQ(out.str(), "Error opening no_such_table.txt.\nError opening no_such_dir/table.txt.\n"
                         "Error opening vram_dir.\nError opening vram_dir.\n");
    EXPECT_EQ(t.size(), 1u);
    rmdir("vram_dir");
}

TEST(VramSession, EditShowsTheRowAndTotal) {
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
    EXPECT_EQ(last, Screen("256x256 - type 'N' - 1 textures - 132K (132K each)\n"
                           "256x128 - type 'N' - 1 textures - 66K (66K each)\n"
                           "64x64 - type 'N' - 1 textures - 9K (9K each)\n",
                           "205K") + // the total is rounded once, not per row
                        "\nReally quit? \n");
}

TEST(VramSession, MessagesQuitAnswersAndOtherKeys) {
    Session s = Drive("E 300 256 N 4 X Q N L missing.txt Q Y");
    EXPECT_EQ(s.status, 0);
    std::string empty = Screen("", "0K");
    EXPECT_EQ(s.out, empty + "\nX size? Y size? Type: (N)ormal or (A)lpha?\nCount (or memK)? \n\n" +
                         "Invalid size.\n" + empty + // X: the screen again
                         empty + "\nReally quit? \n" + empty + "\nFilename? " +
                         "Error opening missing.txt.\n" + empty + "\nReally quit? \n");
}

TEST(VramSession, TheEndOfInputQuitsCleanlyAnywhere) {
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
    Session s = Drive("S vram_arg_copy.txt Q Y", &name);
    std::string row = "256x256 - type 'N' - 10 textures - 1,311K (132K each)\n";
    EXPECT_EQ(s.out, "vram_arg.txt loaded successfully.\n" + Screen(row, "1,311K") +
                         "\nFilename? vram_arg_copy.txt saved successfully.\n" +
                         Screen(row, "1,311K") + "\nReally quit? \n");
    EXPECT_EQ(ReadText("vram_arg_copy.txt"), "256 256 10 N\n");
    remove("vram_arg.txt");
    remove("vram_arg_copy.txt");
}

TEST(VramProgram, RunsFromAPipe) {
    ASSERT_NE(getenv("TALV_BIN_DIR"), nullptr);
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
    EXPECT_EQ(r.out.rfind("vramplan ", 0), 0u);
    r = testkit::RunProgram("vramplan", {"a", "b"});
    EXPECT_NE(r.status, 0);
}

namespace {

// vramplan on a pseudo-terminal, driven like a user at the keyboard.
class PtySession {
  public:
    explicit PtySession(const std::string& prog) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        std::string slave = ptsname(master_);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            int fd = open(slave.c_str(), O_RDWR);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PtySession() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool Started() const { return master_ >= 0 && pid_ > 0; }

    // Reads until the output ends with text; false after ten seconds.
    bool WaitFor(const std::string& text) {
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
            if (((t.c_lflag & ICANON) == 0) == key) break;
            if (std::chrono::steady_clock::now() > until) return false;
            usleep(2000);
        }
        return write(master_, text.data(), text.size()) == ssize_t(text.size());
    }
    int Finish() {
        char buf[256];
        ssize_t n;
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
