// worldinfo: looks into a world file of the level editor. The program is a
// thin shell over these functions, which the tests call directly.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "load_error.h"
#include "world.h"

// What the file itself says beside the world it holds.
struct WorldFileInfo {
    uint64_t size = 0;       // bytes
    bool compressed = false; // the body is in the chunk container
};

// Loads the world at path into world; false with the reason in err (cannot open, invalid, version).
bool InspectWorldFile(const std::string& path, CWorld& world, WorldFileInfo* info, LoadError* err);

// The readable summary: header, counts, textures with their polygon counts, the node tree.
std::string WorldSummaryText(const CWorld& world, const WorldFileInfo& info);

// The same as one JSON object, for scripts.
nlohmann::ordered_json WorldSummaryJson(const CWorld& world, const WorldFileInfo& info);

// The whole program: arguments in, text out; the exit status (1 bad file, 2 bad command line).
int WorldInfoMain(int argc, char** argv, std::ostream& out, std::ostream& err);
