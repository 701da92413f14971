// The chunk container of compressed world files: a table of chunk sizes, then
// each chunk as one zlib stream. Read through CChunkInStream; written by
// WriteChunkContainer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cstream.h"

// Largest chunk size a reader accepts: far above what any writer uses, small
// enough that a hostile table cannot make us allocate without bound.
constexpr uint32_t kMaxChunkSize = 16u << 20;
constexpr uint32_t kDefaultChunkSize = 50000;

// A read-only stream over the inflated body. Exceptions are always on: a bad
// table or a short read raises CTalvIOException, a chunk that does not
// inflate raises CTalvMemException.
class CChunkInStream : public CStream {
  public:
    CChunkInStream() = default;
    CChunkInStream(const CChunkInStream&) = delete;
    CChunkInStream& operator=(const CChunkInStream&) = delete;

    // Reads the tables from the current position of the stream, which must
    // outlive this one.
    void Open(CStream& src);

    int Write(const void*, uint32_t) override { return 0; }
    int Read(void* dst, uint32_t count) override;
    uint32_t GetPos() override;
    uint32_t GetLen() override { return m_nLength; }
    int SeekTo(uint32_t pos) override;

  private:
    void Inflate(uint32_t chunk);

    CStream* m_pSrc = nullptr;
    uint32_t m_nChunkSize = 0;
    std::vector<uint32_t> m_CompSizes;
    std::vector<uint32_t> m_Sizes;
    std::vector<uint32_t> m_Starts;  // in the source stream
    std::vector<uint32_t> m_Offsets; // in the inflated body
    uint32_t m_nLength = 0;
    std::vector<uint8_t> m_Comp;
    std::vector<uint8_t> m_Chunk;
    uint32_t m_nCur = 0;        // current chunk
    uint32_t m_nOff = 0;        // offset in the current chunk
    uint32_t m_nInflated = ~0u; // chunk held in m_Chunk
};

// Writes count, chunk size, both size tables and the chunks, each compressed
// at zlib's default level. Write failures throw CTalvIOException; zlib
// failures CTalvMemException.
void WriteChunkContainer(CStream& out, const uint8_t* body, uint32_t len,
                         uint32_t chunkSize = kDefaultChunkSize);
