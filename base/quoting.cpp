/*
 * Wraps text in double quotes, putting a backslash before quote and backslash and turning bytes
 * below 0x20 and 0x7F into \xNN in upper-case hex; bytes 0x80 and above pass through, so UTF-8
 * survives.
 */
#include "quoting.h"

#include <cstdio>

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Quoted(const char* text) {
    return Quoted(std::string_view(text ? text : ""));
}
