// Worlds built in code: the sample worlds, the engine host's tests and the
// world benchmarks make their brushes, objects and properties with these.
#pragma once

#include <cstdint>
#include <string>

#include "world.h"

// An axis-aligned box brush of the world, not yet under any node: eight
// corners and six quads with their planes, in the order −x, +x, −y, +y, −z,
// +z, each with its texture; facing out, or in (a room) when `inwards`.
CBrush* AddBoxBrush(CWorld& world, const float lo[3], const float hi[3],
                    const char* const textures[6], bool inwards);

// A node of `kind` with class and name under parent.
CWorldNode* AddNode(CWorldNode& parent, const char* className, const char* name,
                    uint32_t kind = kNodeObject);

// Properties added to a node.
void AddStringProp(CWorldNode& node, const char* name, const char* text);
void AddVectorProp(CWorldNode& node, const char* name, float x, float y, float z,
                   uint32_t type = kPropVector);
void AddRealProp(CWorldNode& node, const char* name, float value, uint32_t type = kPropReal);
void AddLongProp(CWorldNode& node, const char* name, uint32_t value);
void AddByteProp(CWorldNode& node, const char* name, uint8_t value);

// The benchmarks' large level: `boxes` boxes (six polygons each, texture
// "wall") on a jittered grid inside one room with its faces inwards, as
// rooms, pillars and crates stand in levels.
void MakeBoxWorld(CWorld& world, int boxes);

// Saves the world to path, plain or compressed, through a temporary file
// beside it. False when it could not be written.
bool SaveWorldFile(const std::string& path, CWorld& world, bool compressed);
