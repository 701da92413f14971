#include "vramplan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>

#include "safe_file.h"

namespace {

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
    if (p < end && *p == '+') {
        ++p;
        if (p == end || *p == '-') return false;
    }
    auto [next, ec] = std::from_chars(p, end, *value);
    if (ec != std::errc()) return false;
    p = next;
    return true;
}

} // namespace

bool IsValidTextureSize(int64_t size) {
    return size >= 1 && size <= VramMaxSize && (size & (size - 1)) == 0;
}

VramBytes TextureMemory(const TextureEntry& row) {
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
    VramBytes k = ((negative ? -m : m) + 999) / 1000;
    std::string digits = Decimal(k);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (negative && k != 0 ? "-" : "") + out + "K";
}

int64_t ParseVramNumber(const std::string& word) {
    const int64_t cap = 1000000000000000000; // far beyond any size or count
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    int64_t v = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
        v = v >= cap / 10 ? cap : v * 10 + (word[i] - '0');
    return negative ? -v : v;
}

void SortTable(std::vector<TextureEntry>& table) {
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
    if (isNew && (!IsValidTextureSize(width) || !IsValidTextureSize(height))) {
        out << "Invalid size.\n";
        return;
    }
    VramBytes count;
    char last = static_cast<char>(toupper(static_cast<unsigned char>(countWord.back())));
    if (last == 'K') {
        VramBytes budget = ParseVramNumber(countWord.substr(0, countWord.size() - 1));
        count = (budget * 1000 + 1000) / (static_cast<VramBytes>(width) * height * 2);
    } else {
        count = ParseVramNumber(countWord);
    }
    // A count beyond 32 bits could not be kept in the table or its file.
    if (count > INT32_MAX || count < INT32_MIN) {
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
    if (it->count == 0) table.erase(it);
    SortTable(table);
}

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

void LoadTable(std::vector<TextureEntry>& table, const std::string& name, std::ostream& out) {
    std::ifstream file;
    if (!IsDirectory(name)) file.open(name);
    if (!file.is_open()) {
        out << "Error opening " << name << ".\n";
        return;
    }
    std::string line;
    while (std::getline(file, line)) {
        TextureEntry row;
        if (ParseTableLine(line, &row) && IsValidTextureSize(row.width) &&
            IsValidTextureSize(row.height))
            table.push_back(row);
    }
    SortTable(table);
    out << name << " loaded successfully.\n";
}

void SaveTable(const std::vector<TextureEntry>& table, const std::string& name, std::ostream& out) {
    // The table is written beside the file and replaces it only when whole.
    bool opened = false;
    FileWriter write = [&](FILE* f, std::string*) {
        opened = true;
        for (const TextureEntry& row : table)
            fprintf(f, "%d %d %d %c\n", row.width, row.height, row.count, row.type);
        return !ferror(f);
    };
    if (!ReplaceFile(name, write, nullptr)) {
        out << (opened ? "Error writing " : "Error opening ") << name << ".\n";
        return;
    }
    out << name << " saved successfully.\n";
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
    return !word.empty();
}

namespace {

// One session's plumbing: prompts are flushed before every read, and the end
// of input ends the session.
struct Session {
    VramInput& in;
    std::ostream& out;
    std::vector<TextureEntry> table;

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
        EditEntry(table, ParseVramNumber(x), ParseVramNumber(y), static_cast<char>(type), count,
                  out);
        return true;
    }
};

} // namespace

int RunVramPlan(VramInput& in, std::ostream& out, const std::string* file) {
    Session s{in, out, {}};
    if (file) LoadTable(s.table, *file, out);
    for (;;) {
        ShowScreen(s.table, out);
        int choice;
        if (!s.Key("", &choice)) break;
        std::string name;
        if (choice == 'E') {
            if (!s.Edit()) break;
        } else if (choice == 'L') {
            if (!s.Word("\nFilename? ", &name)) break;
            LoadTable(s.table, name, out);
        } else if (choice == 'S') {
            if (!s.Word("\nFilename? ", &name)) break;
            SaveTable(s.table, name, out);
        } else if (choice == 'Q') {
            int answer;
            if (!s.Key("\nReally quit? ", &answer)) break;
            out << "\n";
            if (answer == 'Y') return 0;
        }
    }
    // The end of input quits as Q and Y would, leaving the terminal on a fresh line.
    out << "\n" << std::flush;
    return 0;
}
