// Shared pieces of the toolkit tests: a fixture that resets the process-wide
// state, hand-made chunks, and the test kit's byte builder and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Dbase3ds.h"
#include "le_bytes.h"
#include "test_files.h"

class Toolkit3ds : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A file name unique to the running test.
    std::string Path(const char* suffix = ".3ds") const;
    // The codes recorded so far, oldest first.
    static std::vector<int> Codes();
};

using testkit::Bytes;
using testkit::Exists;
using testkit::ReadBytes;
using testkit::WriteBytes;

// A whole chunk: header with the right length, then body.
Bytes Chunk(uint16_t tag, const Bytes& body = Bytes());
// A header with any length, followed by body.
Bytes ChunkWithLength(uint16_t tag, uint32_t length, const Bytes& body = Bytes());

// Opens path for reading and loads it; the file stays open (closed by TearDown).
Database3ds* LoadFile(const std::string& path, File3ds** file = nullptr);
// Saves db to path and closes the file.
void SaveFile(const std::string& path, Database3ds* db);

// A memory-only child of parent with freshly allocated data, inserted by rank.
Chunk3dsNode* AddChild(Chunk3dsNode* parent, uint16_t tag);

// Equal bytes; empty ranges (whose pointers may be null) are equal.
bool Same(const void* a, const void* b, size_t n);
// The tags of parent's children in order (none for a null parent).
std::vector<uint32_t> Tags(Chunk3dsNode* parent);
// The first chunk of tag at or below from, or null.
Chunk3dsNode* Find(Chunk3dsNode* from, uint16_t tag);
// A new database started as kind.
Database3ds* NewMeshDatabase(int kind = DB_MESH_DATA);
