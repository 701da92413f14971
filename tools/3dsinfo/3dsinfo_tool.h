// 3dsinfo: looks into 3DS files through the toolkit. The program is a thin
// shell over these functions, which the tests call directly.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "3dskey.h"
#include "3dsrobj.h"

struct GroupInfo3ds {
    std::string material;
    uint16_t faceCount;
};

struct MeshInfo3ds {
    std::string name;
    uint16_t vertexCount, faceCount, texVertexCount;
    std::vector<GroupInfo3ds> groups;
    float localMatrix[12];
    // Corners and texture coordinates as the file holds them (faces: a, b, c, flags).
    std::vector<Point3ds> vertices;
    std::vector<TexVert3ds> texVertices;
    std::vector<Face3ds> faces;
    bool hidden, visLofter, matte, noCast, fast, noReceiveShadow, frozen, procedural;
};

struct NodeInfo3ds {
    std::string name, parent, instance;
    uint32_t posKeys, rotKeys, scaleKeys, morphKeys, hideKeys;
};

// What a database holds, as the toolkit reads it.
struct Info3ds {
    int kind;                                // DatabaseKind3ds
    int fileRelease, meshRelease, kfRelease; // as the release readers report them
    std::vector<MeshInfo3ds> meshes;
    bool hasKeyframer; // a keyframer section is present
    KfSettings3ds keyframer;
    std::vector<NodeInfo3ds> nodes;  // object nodes, in file order
    std::vector<std::string> errors; // toolkit messages, newest first
};

// Reads every mesh and object node of a loaded database. A toolkit error on
// one mesh or node is kept in errors and the rest are still read.
Info3ds Collect3dsInfo(Database3ds* db);

// The readable summary and the same as one JSON object; with geometry each
// mesh also lists its "vertices" and "faces".
std::string Info3dsText(const Info3ds& info);
nlohmann::ordered_json Info3dsJson(const Info3ds& info, bool geometry = false);

// The chunk tree: tag in hex, catalogue name, position and size, indented by depth.
std::string ChunkTreeText(const Database3ds* db);

// The whole program: arguments in, text out, exit status back.
int Info3dsMain(int argc, char** argv, std::ostream& out, std::ostream& err);
