// The 3DS toolkit: a database is the chunk tree of one file plus cached name
// lists of its named objects, materials and keyframer nodes. This is the
// public header; it brings in the chunk layer, the catalogue and the file
// context.
#pragma once

#include <cstdint>
#include <cstdio>

#include "3dsfile.h"
#include "Catalog3ds.h"
#include "Chunk3ds.h"

struct NodeTag3ds {
    char* name;          // owned; null for a keyframer node without a header
    Chunk3dsNode* chunk; // in the database's tree, not owned
};

struct NameList3ds {
    uint32_t count;
    NodeTag3ds* list;
};

// A list of names handed to the caller.
struct NameStrings3ds {
    uint32_t count;
    uint32_t capacity;
    char** list; // owned strings
};

enum DbKind3ds {
    DB_NONE = 0,
    DB_MESH_DATA = 1,    // TAG_MAIN
    DB_PROJECT = 2,      // TAG_PROJECT
    DB_MATERIAL_LIB = 3, // TAG_MATLIB
};

struct Database3ds {
    Chunk3dsNode* topchunk;
    bool objlistdirty;
    bool matlistdirty;
    bool nodelistdirty;
    NameList3ds* objlist;
    NameList3ds* matlist;
    NameList3ds* nodelist;
};

// Databases.
void NewDatabase3ds(Database3ds** db);
void DeleteDatabase3ds(Database3ds** db);
void LoadDatabase3ds(File3ds* file, Database3ds* db);
void StartDatabase3ds(Database3ds* db, int kind);
void SaveDatabase3ds(File3ds* file, Database3ds* db);
int DatabaseKind3ds(const Database3ds* db);
void DuplicateDatabase3ds(Database3ds* source, Database3ds* target);
void DetachDatabase3ds(Database3ds* db);

// Versions. Release 0 … 3 is stamped as file and mesh version 1 … 4 and
// keyframer revision 1, 2, 5, 6.
void StampVersions3ds(Database3ds* db, int release);
int GetM3dMagicRelease3ds(Database3ds* db); // file version (0x0002)
int GetMeshRelease3ds(Database3ds* db);     // mesh version (0x3D3E)
int GetKfRelease3ds(Database3ds* db);       // keyframer revision (0xB00A)

// Helpers for the record operations.
// The record of a chunk about to be changed in place, allocated when it has
// none; the chunk becomes memory-only so that the change cannot be dropped.
void* EditableChunkData3ds(Chunk3dsNode* chunk);
// The first child with the tag, created and inserted by rank when missing.
Chunk3dsNode* ChildOrNewChunk3ds(Chunk3dsNode* parent, uint16_t tag);
// The checks of every mesh, settings and keyframer operation: a database
// (ERR_INVALID_ARG), with a top chunk (ERR_INVALID_DATABASE), of kind 1 or 2
// (ERR_WRONG_DATABASE). False with the error recorded otherwise.
bool CheckMeshDatabase3ds(Database3ds* db);

// Name lists. Each is rebuilt on use when marked dirty; lookups are by exact name.
void UpdateNamedObjectList3ds(Database3ds* db);
void MakeNamedObjectListDirty3ds(Database3ds* db);
Chunk3dsNode* FindNamedObject3ds(Database3ds* db, const char* name);
Chunk3dsNode* GetNamedObjectByIndex3ds(Database3ds* db, uint32_t n);

void UpdateMatEntryList3ds(Database3ds* db);
void MakeMatEntryListDirty3ds(Database3ds* db);
Chunk3dsNode* FindMatEntry3ds(Database3ds* db, const char* name);
Chunk3dsNode* GetMatEntryByIndex3ds(Database3ds* db, uint32_t n);

void UpdateNodeTagList3ds(Database3ds* db);
void MakeNodeTagListDirt3ds(Database3ds* db);
Chunk3dsNode* FindNodeTagByNameAndType3ds(Database3ds* db, const char* name, uint16_t tag);
Chunk3dsNode* GetNodeTagByIndex3ds(Database3ds* db, uint32_t n, uint16_t tag);

// Name strings: created with capacity = count (5 when count is 0); a full list
// grows by 5 when appended to.
void InitNameStrings3ds(NameStrings3ds** list, uint32_t count);
void AddToNameStrings3ds(const char* name, NameStrings3ds* list);
void ReleaseNameStrings3ds(NameStrings3ds** list);

// Keyframer node parents: numbers in files, names (0x80F0 chunks under each
// node header) in memory.
void AssignParentNames3ds(Database3ds* db);   // after loading
void AssignParentNumbers3ds(Database3ds* db); // before saving

// The temporary node list behind that conversion, kept for debugging: made
// from the numbers in the database, printed, and released.
struct NodeId3ds {
    int16_t id;
    uint16_t tag;
    char* name;     // owned; null when the node has no header
    char* instance; // owned; null when none
    int16_t parent;
    Chunk3dsNode* chunk;
};
void MakeNodeIdList3ds(Database3ds* db);
void ReleaseNodeIdList3ds();
const NodeId3ds* GetNodeIdList3ds(int* count);
void PrintNodeIdList3ds(FILE* stream);
void PrintNodeIdTree3ds(FILE* stream);
