// The in-memory chunk tree that mirrors a 3DS file: parsing (headers only,
// data on demand), decoding, copying and freeing chunk data, writing a tree
// back with its lengths patched, and the rank that orders siblings.
#pragma once

#include <cstdint>

#include "3dsfile.h"
#include "Catalog3ds.h"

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

// Node handling.
void NewChunk3ds(Chunk3dsNode** chunk);
void NewChunkOfTag3ds(Chunk3dsNode** chunk, uint16_t tag);
void DeleteChunk3ds(Chunk3dsNode** chunk);
void ClearChunk3ds(Chunk3dsNode* chunk);
void FindNextChunk3ds(Chunk3dsNode* first, uint16_t tag, Chunk3dsNode** found);
void SearchChunk3ds(Chunk3dsNode* node, uint16_t tag, Chunk3dsNode** found);
void AppendChildChunk3ds(Chunk3dsNode* parent, Chunk3dsNode* child);
void InsertChildChunk3ds(Chunk3dsNode* parent, Chunk3dsNode* child);
void ReplaceChildChunk3ds(Chunk3dsNode* parent, uint16_t tag, Chunk3dsNode** found);
void DuplicateChunk3ds(Chunk3dsNode* source, Chunk3dsNode** copy);
void DisconnectChunk3ds(Chunk3dsNode* chunk);

// Chunk data.
void* AllocChunkData3ds(Chunk3dsNode* chunk);
void* ReadChunkData3ds(Chunk3dsNode* chunk);
void FreeChunkData3ds(Chunk3dsNode* chunk);
void FreeFileChunkData3ds(Chunk3dsNode* chunk);
void DuplicateChunkData3ds(Chunk3dsNode* source, Chunk3dsNode* target);
void WriteChunk3ds(Chunk3dsNode* chunk, uint8_t slot);
// Encodes the node's own data at the current position of the current file.
void WriteChunkBody3ds(Chunk3dsNode* chunk);
// Bytes the node's decoded record takes in a file (its own data, no children).
uint32_t ChunkDataLength3ds(Chunk3dsNode* chunk);
int ChunkOrderRank3ds(uint16_t tag);
void SkipToChildren3ds(Chunk3dsNode* chunk);
void ParseChildChunks3ds(Chunk3dsNode* chunk);
void ParseXDataChildren3ds(Chunk3dsNode* chunk);
uint32_t SumChunkWords3ds(Chunk3dsNode* chunk);

// Reads the header at the node's position in its file (by readindex) into the
// node's tag and size; the length itself is not judged here.
void ReadChunkHeaderAt3ds(Chunk3dsNode* chunk);
