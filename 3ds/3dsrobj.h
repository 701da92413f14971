// Mesh objects: the flat mesh record read from and stored into a database's
// named-object chunks (0x4000 holding 0x4100), and the editor's global
// settings.
#pragma once

#include <cstdint>

#include "Dbase3ds.h"

constexpr int kObjectName3ds = 10;   // characters of an object name
constexpr int kMaterialName3ds = 16; // characters of a material or box-map name
constexpr int kProcName3ds = 12;     // characters of a procedure name

// Array selector bits of ResizeMeshArrays3ds and FreeMeshArrays3ds.
enum MeshArray3ds : uint32_t {
    MESH_VERTICES = 0x01,
    MESH_TEXVERTS = 0x02,
    MESH_FACES = 0x04,
    MESH_GROUPS = 0x08,
    MESH_SMOOTHING = 0x10,
    MESH_PROCDATA = 0x20,
    MESH_VERTFLAGS = 0x40,
    MESH_ALL_ARRAYS = 0x7F,
};

// The faces of a mesh that carry one material.
struct FaceGroup3ds {
    char name[kMaterialName3ds + 1]; // material name
    uint16_t count;
    uint16_t* faces; // count indices into the mesh's face array, owned
};

struct MeshRecord3ds {
    char name[kObjectName3ds + 1];
    // Presence of 0x4010, 0x4011, 0x4013, 0x4012, 0x4014, 0x4017, 0x4016.
    bool hidden, visLofter, matte, noCast, fast, noReceiveShadow, frozen;

    uint16_t vertexCount;
    Point3ds* vertices;
    uint16_t vertexFlagCount;
    uint16_t* vertexFlags;
    uint16_t texVertexCount;
    TexVert3ds* texVertices;

    bool hasMapping; // the mapping fields below come from a 0x4170 chunk
    uint16_t mapType;
    float tileX, tileY;
    Point3ds iconPos;
    float iconScaling;
    float mapMatrix[12];
    float iconWidth, iconHeight, cylinderHeight;

    float localMatrix[12]; // rows X, Y, Z axis and origin

    uint16_t faceCount;
    Face3ds* faces;      // corners v1, v2, v3 (a, b, c) and a flag word
    uint32_t* smoothing; // faceCount smoothing-group masks, or null

    bool hasBoxMap;
    char boxMap[6][kMaterialName3ds + 1];
    uint8_t meshColor;

    uint16_t groupCount;
    FaceGroup3ds* groups;

    bool procedural;
    uint32_t procDataSize;
    char procName[kProcName3ds + 1];
    uint8_t* procData;

    // Elements each array was last given by the toolkit, by selector bit from
    // 0x01 up, so that a resize knows which elements are new. A caller that
    // puts in an array of its own sets the matching entry (0: none known).
    uint32_t allocated[7];
};

struct MeshSettings3ds {
    float masterScale;
    float loShadowBias;
    float rayBias;
    uint16_t shadowMapSize;
    float shadowFilter;
    ColorF3ds ambient;
    Point3ds objectConsts;
};

// Records.
void NewMesh3ds(MeshRecord3ds** mesh, uint16_t vertexCount, uint16_t faceCount, uint32_t initBits);
void ResizeMeshArrays3ds(MeshRecord3ds* mesh, uint32_t arrays);
void FreeMeshArrays3ds(MeshRecord3ds* mesh, uint32_t arrays);
void DeleteMesh3ds(MeshRecord3ds** mesh);
void CenterMeshMatrix3ds(MeshRecord3ds* mesh);

// Mesh objects of a database (kinds 1 and 2).
uint32_t CountMeshes3ds(Database3ds* db);
void ListMeshNames3ds(Database3ds* db, NameStrings3ds** names);
void GetIndexedMesh3ds(Database3ds* db, uint32_t n, MeshRecord3ds** mesh);
void GetNamedMesh3ds(Database3ds* db, const char* name, MeshRecord3ds** mesh);
void ReadMeshRecord3ds(Chunk3dsNode* object, MeshRecord3ds** mesh);
void StoreMesh3ds(Database3ds* db, const MeshRecord3ds* mesh);

// Removing a mesh object, or copying one (replacing an object of the same name
// in the target) from another database.
void DeleteMeshByName3ds(Database3ds* db, const char* name);
void DeleteMeshByIndex3ds(Database3ds* db, uint32_t n);
void CopyMeshByName3ds(Database3ds* target, Database3ds* source, const char* name);
void CopyMeshByIndex3ds(Database3ds* target, Database3ds* source, uint32_t n);

// The editor's global settings.
void NewMeshSettings3ds(MeshSettings3ds** settings);
void DeleteMeshSettings3ds(MeshSettings3ds** settings);
void PutMeshSettings3ds(Database3ds* db, const MeshSettings3ds* settings);
// Fills the record from the chunks present; missing ones leave their fields.
void GetMeshSettings3ds(Database3ds* db, MeshSettings3ds** settings);
