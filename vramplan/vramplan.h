// VramPlan: an interactive calculator of texture-memory budgets. The table
// logic, the screen and whole sessions run against an input source and an
// output stream, so that tests drive them without a terminal.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "load_error.h"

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

// True for a power of two from 1 to 524288.
bool IsValidTextureSize(int64_t size);
// The bytes of one texture of the row, two per texel.
VramBytes TextureMemory(const TextureEntry& row);
// The bytes of the whole row: one texture's times the count.
VramBytes RowMemory(const TextureEntry& row);
// The bytes of every row together.
VramBytes TableMemory(const std::vector<TextureEntry>& table);

// m bytes as thousands, rounded up, with comma groups and "K": 1310720 -> "1,311K".
std::string KiloText(VramBytes m);

// The decimal number at the start of word (optional sign, digits; 0 when none); sets *overflow.
int64_t ParseVramNumber(const std::string& word, bool* overflow = nullptr);

// Sorts largest width first, then largest height; equal rows keep their order.
void SortTable(std::vector<TextureEntry>& table);

// Sets the (width, height, type) row's count from a count or "NNNk" budget; messages go to out.
void EditEntry(std::vector<TextureEntry>& table, int64_t width, int64_t height, char type,
               const std::string& countWord, std::ostream& out);

// Reads "width height count [type]" ('N' when no type); false when the three numbers are not there.
bool ParseTableLine(const std::string& line, TextureEntry* row);

// Adds a table file's rows and sorts; false when it cannot be opened. err: why, or the first
// line left out; skipped (when given) gets every line left out, each with its number.
bool LoadTable(std::vector<TextureEntry>& table, const std::string& name, std::ostream& out,
               LoadError* err = nullptr, std::vector<LoadError>* skipped = nullptr);
// Writes the table through a temporary file beside the target; false (and why) on failure.
bool SaveTable(const std::vector<TextureEntry>& table, const std::string& name, std::ostream& out,
               std::ostream& err);

// Prints the table, its total and the menu.
void ShowScreen(const std::vector<TextureEntry>& table, std::ostream& out);

// Where the session's answers come from.
class VramInput {
  public:
    virtual ~VramInput() = default;
    // The next key, or -1 at the end of input.
    virtual int ReadKey() = 0;
    // The answer to a word prompt; false at the end of input.
    virtual bool ReadWord(std::string& word) = 0;
};

// Scripts and pipes: a key is the next byte that is not white space (space,
// tab, CR, LF); a word runs to the next white space.
class StreamVramInput : public VramInput {
  public:
    explicit StreamVramInput(std::istream& in) : in_(in) {}
    // The next byte that is not white space, or -1 at the end.
    int ReadKey() override;
    // The next run of bytes up to white space; false at the end.
    bool ReadWord(std::string& word) override;

  private:
    std::istream& in_;
};

// A terminal: keys are read at once and without echo; a word answer is the
// whole edited line, blanks around it removed, so a file name may hold
// spaces and nothing typed on one line answers the next prompt.
class TerminalVramInput : public VramInput {
  public:
    explicit TerminalVramInput(int fd) : fd_(fd) {}
    // The key pressed, read without echo; -1 at the end of input.
    int ReadKey() override;
    // The next line, blanks around it removed; false at the end of input.
    bool ReadWord(std::string& word) override;

  private:
    int fd_;
};

// A session (file loaded first) until Q and Y or the end of input; 1 when a load or save failed.
int RunVramPlan(VramInput& in, std::ostream& out, std::ostream& err, const std::string* file);
