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

// Failures are recorded in the error list (errorflag3ds); nothing is returned.

// Records.
// Makes *mesh (allocated when null) a cleared record with the arrays of
// initBits sized for the counts; records ERR_NO_MEM.
void NewMesh3ds(MeshRecord3ds** mesh, uint16_t vertexCount, uint16_t faceCount, uint32_t initBits);
// Resizes the selected arrays to the record's counts, keeping what they hold; records ERR_NO_MEM.
void ResizeMeshArrays3ds(MeshRecord3ds* mesh, uint32_t arrays);
// Frees the selected arrays and zeroes their counts.
void FreeMeshArrays3ds(MeshRecord3ds* mesh, uint32_t arrays);
// Frees the record and its arrays; sets *mesh to null.
void DeleteMesh3ds(MeshRecord3ds** mesh);
// Sets the local matrix to the identity at the centre of the vertices' box;
// records ERR_INVALID_DATA for a mesh without vertices.
void CenterMeshMatrix3ds(MeshRecord3ds* mesh);

// Mesh objects of a database (kinds 1 and 2).
// How many named objects hold a mesh; 0 with the error recorded on failure.
uint32_t CountMeshes3ds(Database3ds* db);
// The names of the mesh objects into *names; errors recorded.
void ListMeshNames3ds(Database3ds* db, NameStrings3ds** names);
// Reads the n-th mesh object into *mesh; records ERR_INVALID_ARG when there is
// none. It walks the object list from its head: to read every mesh, walk
// db->objlist once with ReadMeshRecord3ds.
void GetIndexedMesh3ds(Database3ds* db, uint32_t n, MeshRecord3ds** mesh);
// Reads the mesh object of that name into *mesh; *mesh is left alone when there is none.
void GetNamedMesh3ds(Database3ds* db, const char* name, MeshRecord3ds** mesh);
// Reads a named-object chunk into *mesh; a damaged chunk records its read error.
void ReadMeshRecord3ds(Chunk3dsNode* object, MeshRecord3ds** mesh);
// Stores the record as a mesh object, replacing one of the same name in its
// place; records ERR_STRING_TOO_LONG, ERR_PUT_FAILED and the like.
void StoreMesh3ds(Database3ds* db, const MeshRecord3ds* mesh);

// Removing a mesh object, or copying one (replacing an object of the same name
// in the target) from another database. A missing one is no error; others are recorded.
// Removes the mesh object of that name.
void DeleteMeshByName3ds(Database3ds* db, const char* name);
// Removes the n-th mesh object.
void DeleteMeshByIndex3ds(Database3ds* db, uint32_t n);
// Copies source's mesh object of that name into target.
void CopyMeshByName3ds(Database3ds* target, Database3ds* source, const char* name);
// Copies source's n-th mesh object into target.
void CopyMeshByIndex3ds(Database3ds* target, Database3ds* source, uint32_t n);

// The editor's global settings.
// Makes *settings (allocated when null) the default settings; records ERR_NO_MEM.
void NewMeshSettings3ds(MeshSettings3ds** settings);
// Frees the record; sets *settings to null.
void DeleteMeshSettings3ds(MeshSettings3ds** settings);
// Writes the settings' chunks into the editor section, once each; errors recorded.
void PutMeshSettings3ds(Database3ds* db, const MeshSettings3ds* settings);
// Fills the record from the chunks present; missing ones leave their fields.
// Errors (a wrong database, a chunk that cannot be read) are recorded.
void GetMeshSettings3ds(Database3ds* db, MeshSettings3ds** settings);
