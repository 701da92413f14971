// The chunk container of compressed world files: a table of chunk sizes, then
// each chunk as one zlib stream. Read through CChunkInStream; written by
// WriteChunkContainer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cstream.h"
#include "load_error.h"

// Largest chunk size a reader accepts: far above what any writer uses, small
// enough that a hostile table cannot make us allocate without bound.
constexpr uint32_t kMaxChunkSize = 16u << 20;
constexpr uint32_t kDefaultChunkSize = 50000;
// Deflate's best case: no stream inflates to more than this many bytes per
// compressed byte, so a table claiming more is damaged or hostile.
constexpr uint32_t kMaxInflateRatio = 1032;

// A read-only stream over the inflated body. Exceptions are always on: a bad
// table or a short read raises CTalvIOException, a chunk that does not
// inflate raises CTalvMemException.
class CChunkInStream : public CStream {
  public:
    CChunkInStream() = default;
    CChunkInStream(const CChunkInStream&) = delete;
    CChunkInStream& operator=(const CChunkInStream&) = delete;

    // Reads the tables at the stream's position (the stream must outlive this); a bad table throws.
    void Open(CStream& src);

    // Refuses: answers 0.
    int Write(const void*, uint32_t) override { return 0; }
    // Copies the next bytes of the body; past the end, or a chunk that does not inflate, throws.
    int Read(void* dst, uint32_t count) override;
    // The position in the inflated body.
    uint32_t GetPos() override;
    // The length of the inflated body: the sum of the table's sizes.
    uint32_t GetLen() override { return m_nLength; }
    // Moves to a position in the inflated body; beyond its length throws the seek code.
    int SeekTo(uint32_t pos) override;
    // Why the last failure happened (offsets in the source stream); empty while none did.
    const LoadError& GetError() const { return m_Error; }

  private:
    void Inflate(uint32_t chunk);
    [[noreturn]] void Fail(int ioCode, LoadErrorCode code, int64_t at, const std::string& text);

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
    LoadError m_Error;
};

// Writes the container, chunks at zlib's default level; throws CTalvIOException, CTalvMemException.
void WriteChunkContainer(CStream& out, const uint8_t* body, uint32_t len,
                         uint32_t chunkSize = kDefaultChunkSize);
