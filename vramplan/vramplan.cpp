/*
 * Plans texture memory with a table of rows, each holding a width, a height, a count and a type
 * letter. Each texel costs two bytes, and byte sums are kept in the 128-bit VramBytes. The table
 * is loaded from and saved to text lines of "width height count type", and RunVramPlan drives an
 * interactive session over it. A Session shows the screen, reads a menu key and sends it to Edit,
 * Load or Save. Each EditEntry that reaches its end, and each LoadTable that opens its file,
 * re-sorts the table by width, then height. A failed load or save sets Session::failed, which
 * becomes the exit code.
 */
#include "vramplan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "safe_file.h"

namespace {

// Collects digits least significant first, then reverses them. For a negative value v % 10 is
// negative, so each digit's magnitude is taken instead of negating v. For example, -120 collects
// "021-" and returns "-120".
std::string Decimal(VramBytes v) {
    if (v == 0) return "0";
    bool negative = v < 0;
    std::string digits;
    for (; v != 0; v /= 10) {
        int d = static_cast<int>(v % 10);
        digits += static_cast<char>('0' + (d < 0 ? -d : d));
    }
    if (negative) digits += '-';
    return {digits.rbegin(), digits.rend()};
}

// Takes only these four bytes, unlike isspace, which also takes vertical tab and form feed.
bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDirectory(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Like "%d": skips white space, takes an optional sign and at least one digit.
bool ScanInt(const char*& p, const char* end, int32_t* value) {
    while (p < end && isspace(static_cast<unsigned char>(*p)))
        ++p;
    // std::from_chars does not accept a leading '+', so it is stepped over here. "+-5" is refused
    // so that it is not read as -5.
    if (p < end && *p == '+') {
        ++p;
        if (p == end || *p == '-') return false;
    }
    // A value outside the int32_t range gives an error code here, so the whole line fails.
    auto [next, ec] = std::from_chars(p, end, *value);
    if (ec != std::errc()) return false;
    p = next;
    return true;
}

// A table line is short; a longer one is no row, and is not held whole.
constexpr int64_t kMaxTableLine = 255;

// The next line without its newline, at most kMaxTableLine + 1 characters of
// it kept; length gets its whole length. False at the end of the file.
bool ReadTableLine(std::istream& in, std::string& line, int64_t& length) {
    line.clear();
    length = 0;
    int c = in.get();
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = in.get(), length++)
        if (length <= kMaxTableLine) line += static_cast<char>(c);
    return true;
}

} // namespace

bool IsValidTextureSize(int64_t size) {
    // size & (size - 1) clears the lowest set bit, leaving zero only for a power of two: 64 & 63
    // is 0, 48 & 47 is 32. The size >= 1 test keeps 0 out, which would otherwise pass.
    return size >= 1 && size <= VramMaxSize && (size & (size - 1)) == 0;
}

VramBytes TextureMemory(const TextureEntry& row) {
    // Widened before multiplying: 524288 * 524288 * 2 is 2^39, far past 32 bits.
    return static_cast<VramBytes>(row.width) * row.height * 2;
}

VramBytes RowMemory(const TextureEntry& row) {
    return TextureMemory(row) * row.count;
}

VramBytes TableMemory(const std::vector<TextureEntry>& table) {
    VramBytes total = 0;
    for (const TextureEntry& row : table)
        total += RowMemory(row);
    return total;
}

std::string KiloText(VramBytes m) {
    bool negative = m < 0;
    // Rounds the magnitude up to thousands, so 1310720 gives 1311 and 1 gives 1. The minus sign is
    // put back only when k is nonzero.
    VramBytes k = ((negative ? -m : m) + 999) / 1000;
    std::string digits = Decimal(k);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before position i when the digits left from i number a multiple of three.
        // For "1311", i = 1 leaves 3 digits, giving "1,311".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (negative && k != 0 ? "-" : "") + out + "K";
}

// Reads only a leading sign and digits, skipping no blanks. "12abc" gives 12, and "abc" or ""
// gives 0.
int64_t ParseVramNumber(const std::string& word, bool* overflow) {
    size_t i = 0;
    bool negative = false, over = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    int64_t v = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        int d = word[i] - '0';
        // Keeps v * 10 + d within INT64_MAX. Once saturated, every later digit fails the test
        // again, so v stays at INT64_MAX.
        if (v > (INT64_MAX - d) / 10) {
            // Saturated, and said: a budget read short would give a count
            // that looks right and is not.
            over = true;
            v = INT64_MAX;
        } else {
            v = v * 10 + d;
        }
    }
    if (overflow) *overflow = over;
    return negative ? -v : v;
}

void SortTable(std::vector<TextureEntry>& table) {
    // Stable, so rows of equal size but different type keep the order they had.
    std::stable_sort(table.begin(), table.end(), [](const TextureEntry& a, const TextureEntry& b) {
        return a.width != b.width ? a.width > b.width : a.height > b.height;
    });
}

void EditEntry(std::vector<TextureEntry>& table, int64_t width, int64_t height, char type,
               const std::string& countWord, std::ostream& out) {
    if (countWord.empty()) {
        out << "Invalid count.\n";
        return;
    }
    auto it = std::find_if(table.begin(), table.end(), [&](const TextureEntry& r) {
        return r.width == width && r.height == height && r.type == type;
    });
    bool isNew = it == table.end();
    // Sizes are checked only for a new row. An existing row matched on width, height and type has
    // already been checked.
    if (isNew && (!IsValidTextureSize(width) || !IsValidTextureSize(height))) {
        out << "Invalid size.\n";
        return;
    }
    VramBytes count;
    bool overflow = false;
    // Upper-cased so that "640k" and "640K" both name a budget in thousands of bytes.
    char last = static_cast<char>(toupper(static_cast<unsigned char>(countWord.back())));
    if (last == 'K') {
        VramBytes budget = ParseVramNumber(countWord.substr(0, countWord.size() - 1), &overflow);
        // For example, "640K" at 256x256 gives (640000 + 1000) / 131072 = 4 textures. A saturated
        // budget is refused by the overflow test that follows.
        count = (budget * 1000 + 1000) / (static_cast<VramBytes>(width) * height * 2);
    } else {
        count = ParseVramNumber(countWord, &overflow);
    }
    // A count beyond 32 bits could not be kept in the table or its file; one
    // below 0 is no number of textures.
    if (overflow || count > INT32_MAX || count < 0) {
        out << "Invalid count.\n";
        return;
    }
    if (isNew) {
        table.push_back({});
        it = table.end() - 1;
    }
    it->width = static_cast<int32_t>(width);
    it->height = static_cast<int32_t>(height);
    it->type = type;
    it->count = static_cast<int32_t>(count);
    // A count of 0 removes the row, even one just appended, and it is dropped before sorting.
    if (it->count == 0) table.erase(it);
    SortTable(table);
}

// Fields come in file order, width, height, count, followed by the first non-blank byte as the
// type. Anything after that byte is ignored, and the type is not upper-cased here.
bool ParseTableLine(const std::string& line, TextureEntry* row) {
    const char* p = line.data();
    const char* end = p + line.size();
    int32_t v[3];
    for (int32_t& n : v)
        if (!ScanInt(p, end, &n)) return false;
    while (p < end && isspace(static_cast<unsigned char>(*p)))
        ++p;
    *row = {v[0], v[1], v[2], p < end ? *p : 'N'};
    return true;
}

// Appends to the rows already in the table rather than replacing them.
bool LoadTable(std::vector<TextureEntry>& table, const std::string& name, std::ostream& out,
               LoadError* err, std::vector<LoadError>* skipped) {
    std::ifstream file;
    LoadError why;
    if (IsDirectory(name)) {
        why.Set(LOAD_CANNOT_OPEN, -1, "is a folder");
    } else {
        file.open(name);
        if (!file.is_open()) why.Set(LOAD_CANNOT_OPEN, -1, strerror(errno));
    }
    if (why.Failed()) {
        out << "Error opening " << name << ".\n";
        if (err) *err = why;
        return false;
    }
    // Every line left out is said, so that a damaged file is noticed.
    auto skip = [&](LoadErrorCode code, int64_t at, const std::string& text) {
        // why is overwritten on each skip, so err receives the most recent line left out.
        why.Set(code, at, text);
        if (skipped) skipped->push_back({code, at, text});
    };
    std::string line;
    int64_t lineStart = 0, lineLength = 0;
    // lineStart is the byte offset of each line, with one byte added for its newline. Lines of 10
    // and 5 bytes start at 0, 11 and 17.
    for (int number = 1; ReadTableLine(file, line, lineLength);
         number++, lineStart += lineLength + 1) {
        // Blank lines separate nothing and cost nothing.
        if (line.find_first_not_of(" \t\r") == std::string::npos &&
            lineLength == int64_t(line.size()))
            continue;
        const std::string at = "line " + std::to_string(number);
        if (lineLength > kMaxTableLine) {
            skip(LOAD_TOO_LARGE, lineStart,
                 at + " is longer than " + std::to_string(kMaxTableLine) + " characters");
            continue;
        }
        TextureEntry row;
        if (!ParseTableLine(line, &row)) {
            // Long text is cut to 57 bytes plus "...", 60 in all, to keep the message short.
            if (line.size() > 60) line = line.substr(0, 57) + "...";
            skip(LOAD_BAD_VALUE, lineStart,
                 at + ": \"" + line + "\" is not \"width height count type\"");
            continue;
        }
        if (row.count < 0) {
            skip(LOAD_BAD_VALUE, lineStart,
                 at + ": count " + std::to_string(row.count) + " is below 0");
            continue;
        }
        if (!IsValidTextureSize(row.width) || !IsValidTextureSize(row.height)) {
            skip(LOAD_BAD_VALUE, lineStart,
                 at + ": size " + std::to_string(row.width) + " x " + std::to_string(row.height) +
                     " is not a power of two from 1 to " + std::to_string(VramMaxSize) +
                     " on each side");
            continue;
        }
        table.push_back(row);
    }
    // Sorts the earlier rows together with the new ones. The load counts as a success even when
    // lines were skipped.
    SortTable(table);
    out << name << " loaded successfully.\n";
    if (err) *err = why;
    return true;
}

bool SaveTable(const std::vector<TextureEntry>& table, const std::string& name, std::ostream& out,
               std::ostream& err) {
    // The table is written beside the file and replaces it only when whole.
    bool opened = false;
    // opened stays false when ReplaceFile never calls the writer, and that case is reported as an
    // open error rather than a write error.
    FileWriter write = [&](FILE* f, std::string*) {
        opened = true;
        for (const TextureEntry& row : table)
            fprintf(f, "%d %d %d %c\n", row.width, row.height, row.count, row.type);
        return !ferror(f);
    };
    std::string why;
    if (!ReplaceFile(name, write, &why)) {
        if (!opened)
            out << "Error opening " << name << ".\n";
        else
            err << "Error writing " << name << ".\n";
        if (!why.empty()) err << name << ": " << why << "\n";
        return false;
    }
    out << name << " saved successfully.\n";
    return true;
}

void ShowScreen(const std::vector<TextureEntry>& table, std::ostream& out) {
    out << "\n---- VramPlan ----\n\n";
    for (const TextureEntry& row : table) {
        out << row.width << "x" << row.height << " - type '" << row.type << "' - " << row.count
            << " textures - " << KiloText(RowMemory(row)) << " (" << KiloText(TextureMemory(row))
            << " each)\n";
    }
    out << "\nTotal memory used: " << KiloText(TableMemory(table)) << "\n";
    out << "\n\n"
        << "Options -\n"
        << "E: Edit entry\n"
        << "L: Load file\n"
        << "S: Save file\n"
        << "Q: Quit\n"
        << "\nChoice? ";
}

int StreamVramInput::ReadKey() {
    // Returns -1 at the end of input, as VramInput asks, instead of EOF.
    int c = in_.get();
    while (c != EOF && IsSpace(c))
        c = in_.get();
    return c == EOF ? -1 : c;
}

bool StreamVramInput::ReadWord(std::string& word) {
    word.clear();
    int c = in_.get();
    while (c != EOF && IsSpace(c))
        c = in_.get();
    while (c != EOF && !IsSpace(c)) {
        word += static_cast<char>(c);
        c = in_.get();
    }
    // False only when the end comes before any non-blank byte.
    return !word.empty();
}

namespace {

// One session's plumbing: prompts are flushed before every read, and the end
// of input ends the session.
struct Session {
    VramInput& in;
    std::ostream& out;
    std::ostream& err;
    std::vector<TextureEntry> table;
    bool failed = false; // a load or save went wrong

    void Load(const std::string& name) {
        LoadError why;
        std::vector<LoadError> skipped;
        if (!LoadTable(table, name, out, &why, &skipped)) failed = true;
        // The reasons on their own stream, after what the session shows.
        out << std::flush;
        // Only an open failure leaves skipped empty while why has failed. Otherwise why already
        // repeats one of the skipped lines.
        if (skipped.empty() && why.Failed()) skipped.push_back(why);
        for (const LoadError& line : skipped)
            err << "vramplan: " << LoadErrorLine(name, line) << "\n";
        err << std::flush;
    }
    void Save(const std::string& name) {
        if (!SaveTable(table, name, out, err)) failed = true;
    }

    bool Key(const char* prompt, int* key) {
        out << prompt << std::flush;
        int c = in.ReadKey();
        if (c < 0) return false;
        *key = toupper(c);
        return true;
    }
    bool Word(const char* prompt, std::string* word) {
        out << prompt << std::flush;
        return in.ReadWord(*word);
    }

    bool Edit() {
        std::string x, y, count;
        int type;
        if (!Word("\nX size? ", &x) || !Word("Y size? ", &y)) return false;
        if (!Key("Type: (N)ormal or (A)lpha?\n", &type)) return false;
        if (!Word("Count (or memK)? ", &count)) return false;
        out << "\n\n";
        // A size that is not a number parses as 0, which is refused as an invalid size.
        EditEntry(table, ParseVramNumber(x), ParseVramNumber(y), static_cast<char>(type), count,
                  out);
        return true;
    }
};

} // namespace

// Any key other than E, L, S or Q simply redraws the screen. Q answered with anything but Y
// returns to the menu.
int RunVramPlan(VramInput& in, std::ostream& out, std::ostream& err, const std::string* file) {
    Session s{in, out, err, {}};
    if (file) s.Load(*file);
    for (;;) {
        ShowScreen(s.table, out);
        int choice;
        if (!s.Key("", &choice)) break;
        std::string name;
        if (choice == 'E') {
            if (!s.Edit()) break;
        } else if (choice == 'L') {
            if (!s.Word("\nFilename? ", &name)) break;
            s.Load(name);
        } else if (choice == 'S') {
            if (!s.Word("\nFilename? ", &name)) break;
            s.Save(name);
        } else if (choice == 'Q') {
            int answer;
            if (!s.Key("\nReally quit? ", &answer)) break;
            out << "\n";
            if (answer == 'Y') return s.failed ? 1 : 0;
        }
    }
    // The end of input quits as Q and Y would, leaving the terminal on a fresh line.
    out << "\n" << std::flush;
    return s.failed ? 1 : 0;
}
