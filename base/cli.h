// Command-line helpers every program shares, so that they all answer
// --version with the one build version and refuse to overwrite an input.
#pragma once

#include <string>
#include <vector>

// The suite's version, from the build ("0.1.0").
const char* TalvVersion();

// The line "PROGRAM VERSION" that --version prints.
std::string VersionLine(const char* program);

// True when a and b name the same file: the same device and inode when both
// exist (links and ./ spellings included), otherwise the same absolute path.
bool SameFile(const std::string& a, const std::string& b);

// The first of inputs that is the same file as output, or "" when none is.
std::string InputNamedAsOutput(const std::string& output, const std::vector<std::string>& inputs);

// True for an argument that looks like an option ("-x", "--word") rather
// than a file name; "-" alone is not an option.
bool IsOption(const std::string& arg);
