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

// Databases. Failures are recorded in the error list (errorflag3ds).
// Makes *db (allocated when null) a new, empty database; records ERR_NO_MEM.
void NewDatabase3ds(Database3ds** db);
// Frees the database and everything it holds; sets *db to null.
void DeleteDatabase3ds(Database3ds** db);
// Builds the database from a file open for reading: its chunk tree (headers
// only) and the keyframer parents as names. A file of another kind gives just
// its top chunk and no error. A failure records ERR_CREATING_DATABASE; err,
// when given, is filled whenever no database came of the file (another kind
// too): why, and the byte offset where known.
void LoadDatabase3ds(File3ds* file, Database3ds* db, LoadError* err = nullptr);
// Gives a new database the top chunk of kind 1, 2 or 3 and version stamps;
// records ERR_INVALID_ARG or ERR_CREATING_DATABASE.
void StartDatabase3ds(Database3ds* db, int kind);
// Stamps the versions and writes the tree to a file open for writing; a file
// in another state writes nothing. A failure records ERR_WRITING_DATABASE.
void SaveDatabase3ds(File3ds* file, Database3ds* db);
// 1 mesh file, 2 project, 3 material library, 0 (DB_NONE) for anything else or null.
int DatabaseKind3ds(const Database3ds* db);
// Copies source's tree into target's top chunk; errors recorded.
void DuplicateDatabase3ds(Database3ds* source, Database3ds* target);
// Reads every chunk's data so that the database no longer needs its file;
// records ERR_INVALID_DATABASE without a top chunk, or the read error.
void DetachDatabase3ds(Database3ds* db);

// Versions. Release 0 … 3 is stamped as file and mesh version 1 … 4 and
// keyframer revision 1, 2, 5, 6.
// Writes the version chunks of release, creating those missing; errors recorded.
void StampVersions3ds(Database3ds* db, int release);
// The release of each stamp: 0, 1 or 2, and 3 for any other value or a missing chunk.
int GetM3dMagicRelease3ds(Database3ds* db); // file version (0x0002)
int GetMeshRelease3ds(Database3ds* db);     // mesh version (0x3D3E)
int GetKfRelease3ds(Database3ds* db);       // keyframer revision (0xB00A)

// Helpers for the record operations.
// The record of a chunk about to be changed in place, allocated when it has
// none; the chunk becomes memory-only so that the change cannot be dropped.
// Null, with the failure recorded, when it cannot be read or made.
void* EditableChunkData3ds(Chunk3dsNode* chunk);
// The first child with the tag, created and inserted by rank when missing;
// null, with the failure recorded, when it cannot be made.
Chunk3dsNode* ChildOrNewChunk3ds(Chunk3dsNode* parent, uint16_t tag);
// The checks of every mesh, settings and keyframer operation: a database
// (ERR_INVALID_ARG), with a top chunk (ERR_INVALID_DATABASE), of kind 1 or 2
// (ERR_WRONG_DATABASE). False with the error recorded otherwise.
bool CheckMeshDatabase3ds(Database3ds* db);

// Name lists. Each is rebuilt on use when marked dirty; lookups are by exact
// name. An update that fails (a name that cannot be read) records the error
// and leaves the list dirty; a lookup then returns null.
// Rebuilds the named-object list (0x4000 under the editor) when dirty.
void UpdateNamedObjectList3ds(Database3ds* db);
// Marks the named-object list for rebuilding.
void MakeNamedObjectListDirty3ds(Database3ds* db);
// The named object of that name, or null.
Chunk3dsNode* FindNamedObject3ds(Database3ds* db, const char* name);
// The n-th named object, or null.
Chunk3dsNode* GetNamedObjectByIndex3ds(Database3ds* db, uint32_t n);

// Rebuilds the material list (0xAFFF under the editor or the library) when dirty.
void UpdateMatEntryList3ds(Database3ds* db);
// Marks the material list for rebuilding.
void MakeMatEntryListDirty3ds(Database3ds* db);
// The material of that name, or null.
Chunk3dsNode* FindMatEntry3ds(Database3ds* db, const char* name);
// The n-th material, or null.
Chunk3dsNode* GetMatEntryByIndex3ds(Database3ds* db, uint32_t n);

// Rebuilds the keyframer node list when dirty; a null database or top chunk is fatal.
void UpdateNodeTagList3ds(Database3ds* db);
// Marks the keyframer node list for rebuilding; a null database is fatal.
void MakeNodeTagListDirt3ds(Database3ds* db);
// The keyframer node of that tag and name ("name.instance" for instances), or null.
Chunk3dsNode* FindNodeTagByNameAndType3ds(Database3ds* db, const char* name, uint16_t tag);
// The n-th keyframer node of that tag, or null. It walks the list from its
// head: to visit every node, walk db->nodelist once instead.
Chunk3dsNode* GetNodeTagByIndex3ds(Database3ds* db, uint32_t n, uint16_t tag);

// Name strings: created with capacity = count (5 when count is 0); a full list
// grows by 5 when appended to.
// Makes *list a new empty list (an old one is released); records ERR_NO_MEM.
void InitNameStrings3ds(NameStrings3ds** list, uint32_t count);
// Appends a copy of name; records ERR_INVALID_ARG or ERR_NO_MEM.
void AddToNameStrings3ds(const char* name, NameStrings3ds* list);
// Frees the list and its strings; sets *list to null.
void ReleaseNameStrings3ds(NameStrings3ds** list);

// Keyframer node parents: numbers in files, names (0x80F0 chunks under each
// node header) in memory. A header that cannot be read records the error.
// Gives each node the name of its parent by number (after loading).
void AssignParentNames3ds(Database3ds* db);
// Numbers the nodes and gives each the number of its parent by name (before saving).
void AssignParentNumbers3ds(Database3ds* db);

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
// Fills the list from the database's keyframer nodes; errors recorded.
void MakeNodeIdList3ds(Database3ds* db);
// Frees the list.
void ReleaseNodeIdList3ds();
// The list and its length in *count.
const NodeId3ds* GetNodeIdList3ds(int* count);
// One line per entry: number, name and parent number.
void PrintNodeIdList3ds(FILE* stream);
// The entries as a tree of names, one dash per level.
void PrintNodeIdTree3ds(FILE* stream);
