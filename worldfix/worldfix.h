// Worldfix: one batch edit on a world file. Every command is a library
// function over a loaded world that writes its messages to a stream, so the
// program itself is a thin shell over RunWorldfix.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "world.h"

// ---- text helpers ----

// Same length and every byte pair equal after upper-casing a-z.
bool EqualNoCase(const char* a, const char* b);
// The text after the last backslash, or the whole text.
const char* FilePart(const char* path);
// Leading white space, then the longest decimal number prefix; 0.0 when none.
double ParseNumber(const char* text);

// ---- directory tree ----

struct CDirEntry {
    std::string m_RelPath; // "" for the directory searched from
    std::vector<std::string> m_Files;
    std::vector<std::unique_ptr<CDirEntry>> m_Dirs;
};

// Reads the whole tree under the directory (a path as the system writes it).
// The lists hold the reverse of the order the system returned the entries in;
// relative paths are joined with backslashes, as world files store them. A
// directory that cannot be read has no entries.
void ReadDirTree(const std::string& dir, CDirEntry& root);
// Subdirectories first, then the directory's own files, ignoring case. On a
// hit, found is the relative path joined to the name as stored on disk.
bool FindInTree(const CDirEntry& dir, const char* name, std::string& found);

// ---- commands ----

// Arguments after the command name; extra ones are ignored. Returns 0 when the
// world may be saved, non-zero when the command refused (nothing to save).
using WorldCommandFn = int (*)(CWorld& world, const std::vector<std::string>& args,
                               std::ostream& out);

struct WorldCommand {
    const char* name;
    size_t minArgs;
    WorldCommandFn run;
};

int RenameTexture(CWorld& world, const std::vector<std::string>& args, std::ostream& out);
int RenameProp(CWorld& world, const std::vector<std::string>& args, std::ostream& out);
int RenameClass(CWorld& world, const std::vector<std::string>& args, std::ostream& out);
int RenameClassProp(CWorld& world, const std::vector<std::string>& args, std::ostream& out);
int EulerToRotation(CWorld& world, const std::vector<std::string>& args, std::ostream& out);
int SetPropVal(CWorld& world, const std::vector<std::string>& args, std::ostream& out);
int FindTextures(CWorld& world, const std::vector<std::string>& args, std::ostream& out);
int FindFiles(CWorld& world, const std::vector<std::string>& args, std::ostream& out);
int SwapProps(CWorld& world, const std::vector<std::string>& args, std::ostream& out);

// The command of that name (ignoring case), or null.
const WorldCommand* FindWorldCommand(const char* name);

// Quaternion (x, y, z, w) of the rotation Ry(y) * Rx(x) * Rz(z), in floats.
void EulerToQuat(const float euler[3], float quat[4]);

// The whole program: args are the command-line arguments after the program
// name. Returns the exit status.
int RunWorldfix(const std::vector<std::string>& args, std::ostream& out);
