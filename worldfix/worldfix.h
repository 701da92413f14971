// Worldfix: one batch edit on a world file. Every command is a library
// function over a loaded world that writes its report to one stream and its
// refusals to another, so the program itself is a thin shell over RunWorldfix.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "dir_index.h"
#include "world.h"

// ---- text helpers ----

// Leading white space, then the longest decimal number prefix; 0.0 when there is none.
double ParseNumber(const char* text);
// True when the text is one decimal number and nothing else (white space around it allowed).
bool IsWholeNumber(const char* text);

// ---- commands ----

// Arguments after the command name (extra ones ignored); the report goes to out, refusals to
// err. Returns 0 when the world may be saved, non-zero when the command refused.
using WorldCommandFn = int (*)(CWorld& world, const std::vector<std::string>& args,
                               std::ostream& out, std::ostream& err);

struct WorldCommand {
    const char* name;
    size_t minArgs;
    WorldCommandFn run;
};

// Renames the textures equal to the old name ignoring case; 1 when the new name is too long.
int RenameTexture(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err);
// Renames every property of exactly the old name; 0 always.
int RenameProp(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err);
// Renames every object of exactly the old class; 0 always.
int RenameClass(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err);
// Renames the properties of exactly the old name in objects of exactly the class; 0 always.
int RenameClassProp(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err);
// Turns the vector properties (type 1) of exactly the name into rotations; 0 always.
int EulerToRotation(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err);
// Sets the first real (type 3 or 6) of the name in every object; 1 when the value is no number.
int SetPropVal(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err);
// Repairs texture names from the files under a folder; 1 when the folder cannot be read.
int FindTextures(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                 std::ostream& err);
// Repairs file paths in string properties from the files under a folder; 1 on an unreadable folder.
int FindFiles(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err);
// Exchanges the values of the first property of each name where the types match; 0 always.
int SwapProps(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err);

// The command of that name (ignoring case), or null when there is none.
const WorldCommand* FindWorldCommand(const char* name);

// Writes the quaternion (x, y, z, w) of the rotation Ry(y) * Rx(x) * Rz(z), in floats.
void EulerToQuat(const float euler[3], float quat[4]);

// The whole program over the arguments after its name: messages to out and err; the exit status.
int RunWorldfix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
