// Why a file could not be loaded: the record every loader fills beside the
// result it returns, so that programs can name the file and the reason.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

enum LoadErrorCode {
    LOAD_OK = 0,
    LOAD_CANNOT_OPEN,   // missing, a folder, no permission (text has the system's reason)
    LOAD_NOT_THIS_KIND, // magic or header of another format
    LOAD_TRUNCATED,     // the file ends before what it declares
    LOAD_BAD_VALUE,     // a count, index or length that cannot be right
    LOAD_TOO_LARGE,     // beyond what the reader accepts
    LOAD_NO_MEMORY,
};

struct LoadError {
    LoadErrorCode code = LOAD_OK;
    int64_t offset = -1; // byte offset in the file where it went wrong, -1 when none
    std::string text;    // "file ends at byte 212, expected 300"

    bool Failed() const { return code != LOAD_OK; }
    // Records the first failure only: the first reason is the real one.
    void Set(LoadErrorCode c, int64_t at, std::string why) {
        if (code != LOAD_OK) return;
        code = c;
        offset = at;
        text = std::move(why);
    }
    void Clear() { *this = LoadError(); }
};

// The line programs print under their own message when a load failed:
// "FILE: TEXT" (the text says where in the file, when it knows).
inline std::string LoadErrorLine(const std::string& file, const LoadError& err) {
    return file + ": " + (err.text.empty() ? std::string("cannot be loaded") : err.text);
}
