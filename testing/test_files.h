// Whole files read and written in one call, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// The whole file as bytes; empty when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::string& path);

// The whole file as a string of its bytes; empty when it cannot be read.
std::string ReadText(const std::string& path);

// Replaces the file with bytes; false (and a test failure) when it cannot be
// written completely.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Replaces the file with the bytes of text; false (and a test failure) when it
// cannot be written completely.
bool WriteText(const std::string& path, const std::string& text);

// True when anything (file, folder, device) exists at path.
bool Exists(const std::string& path);

// The names of a folder's entries, sorted; empty when it cannot be listed.
std::vector<std::string> ListFolder(const std::string& dir);

} // namespace testkit
