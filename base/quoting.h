// Text from a file, quoted for the info tools' text output.
#pragma once

#include <string>
#include <string_view>

// The text in double quotes; a quote or backslash gets a backslash and
// control bytes are shown as \xNN, so a line always reads back as what the
// file holds and nothing odd reaches the terminal.
std::string Quoted(std::string_view text);
// The same for a C string; a null one reads as "".
std::string Quoted(const char* text);
