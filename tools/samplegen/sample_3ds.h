// A small 3DS mesh file built with the 3DS toolkit, for the demo: two meshes
// (a box and a pyramid on it) and a keyframer section that moves them.
#pragma once

#include <string>

struct Database3ds;

// A new mesh database holding the default editor settings, as a freshly
// started scene has them; check errorflag3ds afterwards.
Database3ds* NewSampleMeshDatabase();

// Builds the database and saves it; false (and no file left behind) when it
// cannot be written completely.
bool WriteSampleMeshFile(const std::string& path);
