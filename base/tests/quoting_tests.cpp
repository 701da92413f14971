// Quoting names for the info tools' text output.
#include <gtest/gtest.h>

#include "quoting.h"

// Each case expects the text in double quotes, quotes and backslashes escaped with a backslash,
// control bytes and 0x7F as \x with two upper-case hex digits, and other bytes unchanged.
TEST(Quoting, EscapesQuotesBackslashesAndControlBytes) {
    struct Case {
        std::string text;
        const char* quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\tex", "\"C:\\\\tex\""},
        {std::string("a\nb\x7f", 4), "\"a\\x0Ab\\x7F\""},
        {std::string("\0", 1), "\"\\x00\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""}, // UTF-8 stays readable
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quoted(std::string_view(c.text)), c.quoted) << c.text;
    // A null pointer quotes as an empty string.
    EXPECT_EQ(Quoted(static_cast<const char*>(nullptr)), "\"\"");
}
