// The in-memory chunk tree that mirrors a 3DS file: parsing (headers only,
// data on demand), decoding, copying and freeing chunk data, writing a tree
// back with its lengths patched, and the rank that orders siblings.
#pragma once

#include <cstdint>

#include "3dsfile.h"
#include "Catalog3ds.h"
#include "load_error.h"

struct Chunk3dsNode {
    uint32_t tag;           // chunk ID (16 bits used)
    uint32_t size;          // length as last read or written, header included
    uint32_t position;      // offset of the header in the source file
    void* data;             // decoded record (layout by tag), owned; null when not loaded
    Chunk3dsNode* sibling;  // owned
    Chunk3dsNode* children; // owned
    uint8_t readindex;      // slot of the file the data can be read from; 255 = none
    uint8_t writeindex;     // slot of the file last written to; 255 = none
};

// Nesting deeper than this in a file is refused as an invalid chunk.
constexpr int kMaxChunkDepth3ds = 64;

// Failures are recorded in the error list (errorflag3ds); the functions
// return at once, leaving what was built so far in place.

// Node handling.
// A cleared node (no file: indexes 255) into *chunk; ERR_NO_MEM recorded and null on failure.
void NewChunk3ds(Chunk3dsNode** chunk);
// As NewChunk3ds, then sets the tag; *chunk is null when allocation failed.
void NewChunkOfTag3ds(Chunk3dsNode** chunk, uint16_t tag);
// Frees the node, its data, its children and its following siblings; sets *chunk to null.
void DeleteChunk3ds(Chunk3dsNode** chunk);
// Frees the node's children and data in place and clears it; null records ERR_INVALID_ARG.
void ClearChunk3ds(Chunk3dsNode* chunk);
// The first node with the tag from first on along its siblings, else null; null found is fatal.
void FindNextChunk3ds(Chunk3dsNode* first, uint16_t tag, Chunk3dsNode** found);
// Depth-first search of the subtree into *found, null when none; ERR_INVALID_ARG for null found.
void SearchChunk3ds(Chunk3dsNode* node, uint16_t tag, Chunk3dsNode** found);
// Links child after parent's last child; a null argument records ERR_INVALID_ARG.
void AppendChildChunk3ds(Chunk3dsNode* parent, Chunk3dsNode* child);
// Links child at its rank among parent's children; a null argument records ERR_INVALID_ARG.
void InsertChildChunk3ds(Chunk3dsNode* parent, Chunk3dsNode* child);
// Clears the first child with the tag in its place, or inserts a new one; errors recorded.
void ReplaceChildChunk3ds(Chunk3dsNode* parent, uint16_t tag, Chunk3dsNode** found);
// Deep copy of a subtree into *copy (file-backed data is moved, not copied); errors recorded.
void DuplicateChunk3ds(Chunk3dsNode* source, Chunk3dsNode** copy);
// Reads the data of the whole subtree and cuts it from its file; stops at the first read error.
void DisconnectChunk3ds(Chunk3dsNode* chunk);

// Chunk data.
// A new zero-filled record for the node's tag, stored in the node; null for tags without data.
void* AllocChunkData3ds(Chunk3dsNode* chunk);
// The node's record, decoded from its file on first use; null for no data or after a read error.
void* ReadChunkData3ds(Chunk3dsNode* chunk);
// Frees the node's record and sets it null; a null node is fatal.
void FreeChunkData3ds(Chunk3dsNode* chunk);
// Frees the record only when it can be read again from a live file; a null node is fatal.
void FreeFileChunkData3ds(Chunk3dsNode* chunk);
// Deep copy of source's record into target; a read or memory failure is recorded.
void DuplicateChunkData3ds(Chunk3dsNode* source, Chunk3dsNode* target);
// Writes the node and its subtree to the file in slot, patching stale lengths; errors recorded.
void WriteChunk3ds(Chunk3dsNode* chunk, uint8_t slot);
// Encodes the node's own data at the current position of the current file.
void WriteChunkBody3ds(Chunk3dsNode* chunk);
// Bytes the node's decoded record takes in a file (its own data, no children); 0 on failure.
uint32_t ChunkDataLength3ds(Chunk3dsNode* chunk);
// The sibling rank of a tag (higher comes first); 0 for tags without one.
int ChunkOrderRank3ds(uint16_t tag);
// Moves the current file from just after the node's header past its own data; errors recorded.
void SkipToChildren3ds(Chunk3dsNode* chunk);
// Reads the headers of the node's children (and theirs) from its file into the tree. A failure
// records ERR_READING_DATABASE and, when err is given, says there why and where.
void ParseChildChunks3ds(Chunk3dsNode* chunk, LoadError* err = nullptr);
// As ParseChildChunks3ds, under the rules of extended-data entries.
void ParseXDataChildren3ds(Chunk3dsNode* chunk, LoadError* err = nullptr);
// Sum of the little-endian 16-bit words of the node's bytes in its file; 0 after a read error.
uint32_t SumChunkWords3ds(Chunk3dsNode* chunk);

// Reads the header at the node's position in its file (by readindex) into the
// node's tag and size; the length itself is not judged here. Errors recorded.
void ReadChunkHeaderAt3ds(Chunk3dsNode* chunk);
