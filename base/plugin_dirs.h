// Where a host finds the plug-ins and modules it loads: the folder given on
// its command line (--plugins DIR), else beside its own program, else the
// installed layout's ../lib/talverin from it. One rule for every host.
#pragma once

#include <string>
#include <vector>

// The folder of the running program, or "" when the system cannot say.
std::string ProgramFolder();

// The folders to look in, in order: {override} when one is given, else the
// program's folder and its ../lib/talverin (none when the program's folder is
// unknown).
std::vector<std::string> PluginFolders(const std::string& override);

// The path of the plug-in file named file: in the first of PluginFolders that
// holds it, else in the first of them (so that a load error names the place
// looked first); the bare name when no folder is known.
std::string PluginPath(const std::string& override, const std::string& file);
