// VramPlan: an interactive calculator of texture-memory budgets. The table
// logic, the screen and whole sessions run against an input source and an
// output stream, so that tests drive them without a terminal.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// One table row.
struct TextureEntry {
    int32_t width;
    int32_t height;
    int32_t count;
    char type; // the letter typed for the row, upper-cased
};

// Byte amounts. A texture may take 2^39 bytes and a row holds a 32-bit count
// of them, so even 64 bits can overflow; 128 bits never do for any table.
using VramBytes = __int128;

constexpr int32_t VramMaxSize = 524288;

bool IsValidTextureSize(int64_t size);            // a power of two from 1 to 524288
VramBytes TextureMemory(const TextureEntry& row); // one texture, two bytes per texel
VramBytes RowMemory(const TextureEntry& row);
VramBytes TableMemory(const std::vector<TextureEntry>& table);

// m bytes as thousands, rounded up, with comma groups and "K": 1310720 -> "1,311K".
std::string KiloText(VramBytes m);

// Reads a decimal number the way the prompts take it: digits after an
// optional sign, 0 when there are none; far too large values saturate.
int64_t ParseVramNumber(const std::string& word);

// Largest width first, then largest height; equal rows keep their order.
void SortTable(std::vector<TextureEntry>& table);

// Applies an edit: finds or adds the (width, height, type) row and sets its
// count from the word (a count, or a kilobyte budget ending in K); a count of
// 0 removes the row. Messages go to out.
void EditEntry(std::vector<TextureEntry>& table, int64_t width, int64_t height, char type,
               const std::string& countWord, std::ostream& out);

// One line of a table file; false when it does not give three numbers.
// A missing type letter means 'N'.
bool ParseTableLine(const std::string& line, TextureEntry* row);

// Adds the rows of a table file to the table, then sorts it.
void LoadTable(std::vector<TextureEntry>& table, const std::string& name, std::ostream& out);
// Writes the table through a temporary file beside the target.
void SaveTable(const std::vector<TextureEntry>& table, const std::string& name, std::ostream& out);

void ShowScreen(const std::vector<TextureEntry>& table, std::ostream& out);

// Where the session's answers come from.
class VramInput {
  public:
    virtual ~VramInput() = default;
    // The next key, or -1 at the end of input.
    virtual int ReadKey() = 0;
    // The next whitespace-delimited word; false at the end of input.
    virtual bool ReadWord(std::string& word) = 0;
};

// Scripts and pipes: a key is the next byte that is not white space (space,
// tab, CR, LF); a word runs to the next white space.
class StreamVramInput : public VramInput {
  public:
    explicit StreamVramInput(std::istream& in) : in_(in) {}
    int ReadKey() override;
    bool ReadWord(std::string& word) override;

  private:
    std::istream& in_;
};

// A terminal: keys are read at once and without echo; words come from
// edited lines, and words left over on a line serve the next word prompts.
class TerminalVramInput : public VramInput {
  public:
    explicit TerminalVramInput(int fd) : fd_(fd) {}
    int ReadKey() override;
    bool ReadWord(std::string& word) override;

  private:
    int fd_;
    std::vector<std::string> pending_; // words left on the last line, in order
    size_t next_ = 0;
};

// A whole session: loads file first when given, then shows the screen and
// serves choices until Q and Y, or the end of input. Answers the exit status.
int RunVramPlan(VramInput& in, std::ostream& out, const std::string* file);
