/*
 * Reads and writes a chunked zlib container: a chunk count, a chunk size, a table of compressed
 * sizes, a table of inflated sizes, then each chunk's deflate stream back to back. Open checks the
 * tables against the source length and builds each chunk's start in the source and offset in the
 * inflated body. Read inflates only the chunk under the position, into one reused buffer, and
 * records which chunk that buffer holds. SeekTo only moves the position. Open must run before the
 * other members, and the source stream must stay alive while they are used.
 */
#include "chunk_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <zlib.h>

namespace {

// zlib allocates through these. A failure is answered with null so that zlib
// unwinds its own state and reports Z_MEM_ERROR; the caller then ends the
// stream and raises CTalvMemException (an exception must not cross zlib's C
// frames).
voidpf ZAlloc(voidpf, uInt items, uInt size) {
    return calloc(items, size);
}

void ZFree(voidpf, voidpf address) {
    free(address);
}

void InitZStream(z_stream& zs) {
    memset(&zs, 0, sizeof(zs));
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
}

// Unsigned subtraction would wrap if the position were past the end, so that case answers 0.
uint32_t Remaining(CStream& s) {
    uint32_t pos = s.GetPos();
    uint32_t len = s.GetLen();
    return pos < len ? len - pos : 0;
}

} // namespace

// The error is recorded before throwing, so GetError explains the exception. A negative ioCode
// selects CTalvMemException; any other code goes into CTalvIOException.
void CChunkInStream::Fail(int ioCode, LoadErrorCode code, int64_t at, const std::string& text) {
    m_Error.Set(code, at, text);
    if (ioCode < 0) throw CTalvMemException();
    throw CTalvIOException(ioCode);
}

void CChunkInStream::Open(CStream& src) {
    m_pSrc = &src;
    m_Error.Clear();
    SetThrowOnError(true);
    src.SetThrowOnError(true);
    const int kRead = CTalvIOException::kRead;

    // Offset of the count field; the chunk size follows at tableAt + 4, which is the offset its
    // error reports.
    uint32_t tableAt = src.GetPos();
    uint32_t count = 0;
    src.ReadValue(count);
    src.ReadValue(m_nChunkSize);
    // Each chunk needs two 4-byte table entries, and the product is taken in 64 bits. Checking it
    // before resizing keeps allocations within the file's size: a count of 0x10000000 needs
    // 2147483648 bytes and is refused.
    if (static_cast<uint64_t>(count) * 8 > Remaining(src))
        Fail(kRead, LOAD_BAD_VALUE, tableAt,
             "chunk count " + std::to_string(count) + " at byte " + std::to_string(tableAt) +
                 " needs " + std::to_string(uint64_t(count) * 8) + " bytes of tables, file has " +
                 std::to_string(Remaining(src)) + " left");
    // This cap bounds m_Chunk, because the size check in the loop keeps each inflated size at or
    // below the chunk size.
    if (m_nChunkSize > kMaxChunkSize)
        Fail(kRead, LOAD_TOO_LARGE, tableAt + 4,
             "chunk size " + std::to_string(m_nChunkSize) + " at byte " +
                 std::to_string(tableAt + 4) + " is more than " + std::to_string(kMaxChunkSize));

    m_CompSizes.resize(count);
    m_Sizes.resize(count);
    if (count) {
        // The compressed sizes come first, then the inflated sizes, and both are copied as raw
        // 4-byte values.
        src.Read(m_CompSizes.data(), count * 4);
        src.Read(m_Sizes.data(), count * 4);
    }

    // These are 64-bit, so a run of large compressed sizes cannot wrap before the end check.
    uint64_t start = src.GetPos();
    uint64_t end = start + Remaining(src);
    uint64_t length = 0;
    uint32_t maxComp = 0, maxSize = 0;
    m_Starts.resize(count);
    m_Offsets.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        // A chunk larger than the chunk size, more than deflate can make of
        // its bytes, or data beyond the end of the file: a damaged table.
        const std::string chunk = "chunk " + std::to_string(i);
        if (m_Sizes[i] > m_nChunkSize)
            Fail(kRead, LOAD_BAD_VALUE, start,
                 chunk + " claims " + std::to_string(m_Sizes[i]) +
                     " bytes, more than the chunk size " + std::to_string(m_nChunkSize));
        // A compressed size of 0 allows no inflated bytes. For example, 500 claimed from 0
        // compressed bytes fails because 0 × 1032 is less than 500.
        if (m_Sizes[i] > static_cast<uint64_t>(m_CompSizes[i]) * kMaxInflateRatio)
            Fail(kRead, LOAD_BAD_VALUE, start,
                 chunk + " claims " + std::to_string(m_Sizes[i]) + " bytes from " +
                     std::to_string(m_CompSizes[i]) +
                     " compressed bytes, more than zlib can inflate (1032:1)");
        m_Starts[i] = static_cast<uint32_t>(start);
        m_Offsets[i] = static_cast<uint32_t>(length);
        start += m_CompSizes[i];
        length += m_Sizes[i];
        // The check runs after adding, so a last chunk that ends exactly at the end of the file
        // passes.
        if (start > end)
            Fail(kRead, LOAD_TRUNCATED, m_Starts[i],
                 "file ends at byte " + std::to_string(end) + ", " + chunk + " at byte " +
                     std::to_string(m_Starts[i]) + " needs " + std::to_string(m_CompSizes[i]) +
                     " bytes");
        // Positions and lengths are uint32_t, so the summed body must fit in 32 bits.
        if (length > UINT32_MAX)
            Fail(kRead, LOAD_TOO_LARGE, m_Starts[i], "inflated body is larger than 4 GB");
        maxComp = std::max(maxComp, m_CompSizes[i]);
        maxSize = std::max(maxSize, m_Sizes[i]);
    }
    m_nLength = static_cast<uint32_t>(length);
    // Both buffers are sized to the largest chunk, so Inflate never reallocates.
    m_Comp.resize(maxComp);
    m_Chunk.resize(maxSize);
    m_nCur = 0;
    m_nOff = 0;
    // Since count × 8 must fit in a 32-bit length, count stays at or below 2^29, and ~0u can never
    // be a real chunk index.
    m_nInflated = ~0u;
}

void CChunkInStream::Inflate(uint32_t chunk) {
    // This moves the source stream's own position.
    m_pSrc->SeekTo(m_Starts[chunk]);
    m_pSrc->Read(m_Comp.data(), m_CompSizes[chunk]);

    z_stream zs;
    InitZStream(zs);
    zs.next_in = m_Comp.data();
    zs.avail_in = m_CompSizes[chunk];
    const std::string name =
        "chunk " + std::to_string(chunk) + " at byte " + std::to_string(m_Starts[chunk]);
    // -1 makes Fail raise CTalvMemException.
    if (inflateInit(&zs) != Z_OK) Fail(-1, LOAD_NO_MEMORY, m_Starts[chunk], "out of memory");
    zs.next_out = m_Chunk.data();
    // Output is capped at the table's size. A stream that would produce more stops with
    // Z_BUF_ERROR instead of writing past the entry.
    zs.avail_out = m_Sizes[chunk];
    int r = inflate(&zs, Z_FINISH);
    uLong produced = zs.total_out;
    bool inputLeft = zs.avail_in > 0;
    // The message is copied before inflateEnd releases the stream state.
    std::string why = zs.msg ? zs.msg : (r == Z_MEM_ERROR ? "out of memory" : "");
    inflateEnd(&zs);
    // The buffer may now be partly overwritten, so no chunk counts as held until every check
    // passes.
    m_nInflated = ~0u;
    // A chunk that inflates to fewer bytes than its table entry would leave
    // stale bytes in the buffer; it is as bad as one that does not inflate.
    if (r == Z_MEM_ERROR) Fail(-1, LOAD_NO_MEMORY, m_Starts[chunk], name + ": out of memory");
    // The output is full but input remains, so the stream holds more than the entry. A 1000-byte
    // chunk listed as 999 ends here.
    if (r == Z_BUF_ERROR && produced == m_Sizes[chunk] && inputLeft)
        Fail(-1, LOAD_BAD_VALUE, m_Starts[chunk],
             name + " inflates to more than the " + std::to_string(m_Sizes[chunk]) +
                 " bytes its table entry says");
    if (r == Z_STREAM_END && produced != m_Sizes[chunk])
        Fail(-1, LOAD_BAD_VALUE, m_Starts[chunk],
             name + " inflates to " + std::to_string(produced) + " bytes, its table entry says " +
                 std::to_string(m_Sizes[chunk]));
    // This catches every other outcome, such as damaged data, or a stream that runs out of input
    // before its end marker.
    if (r != Z_STREAM_END)
        Fail(-1, LOAD_BAD_VALUE, m_Starts[chunk],
             name + " does not inflate" + (why.empty() ? "" : " (" + why + ")"));
    m_nInflated = chunk;
}

// The request is filled chunk by chunk, inflating on demand. It returns 1 once every byte is
// copied. Running out of chunks records the body offset; for a 6-byte body read 2 bytes at
// position 6, the text is "ends at byte 6, expected 8".
int CChunkInStream::Read(void* dst, uint32_t count) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    while (count > 0) {
        uint32_t chunks = static_cast<uint32_t>(m_Sizes.size());
        // After a seek to a chunk boundary, or after a chunk is used up, m_nOff equals that
        // chunk's size. This steps past it, and past any zero-size chunks.
        while (m_nCur < chunks && m_nOff >= m_Sizes[m_nCur]) {
            m_nCur++;
            m_nOff = 0;
        }
        if (m_nCur >= chunks) {
            m_Error.Set(LOAD_TRUNCATED, GetPos(),
                        "inflated body ends at byte " + std::to_string(m_nLength) + ", expected " +
                            std::to_string(static_cast<uint64_t>(GetPos()) + count));
            RaiseError(CTalvIOException::kRead);
            return 0;
        }
        // Successive small reads within one chunk inflate it only once.
        if (m_nInflated != m_nCur) Inflate(m_nCur);
        uint32_t take = std::min(count, m_Sizes[m_nCur] - m_nOff);
        memcpy(out, m_Chunk.data() + m_nOff, take);
        out += take;
        count -= take;
        m_nOff += take;
    }
    return 1;
}

uint32_t CChunkInStream::GetPos() {
    // When no chunk is left (or there are no chunks), the position is the body length.
    if (m_nCur >= m_Offsets.size()) return m_nLength;
    return m_Offsets[m_nCur] + m_nOff;
}

// Positions up to and including the length are allowed. Seeking does not inflate anything; the
// next Read does.
int CChunkInStream::SeekTo(uint32_t pos) {
    if (pos > m_nLength) {
        m_Error.Set(LOAD_BAD_VALUE, pos,
                    "seek to byte " + std::to_string(pos) + " beyond the inflated body (" +
                        std::to_string(m_nLength) + " bytes)");
        RaiseError(CTalvIOException::kSeek);
        return 0;
    }
    // The last chunk that starts at or before the position.
    auto it = std::upper_bound(m_Offsets.begin(), m_Offsets.end(), pos);
    if (it == m_Offsets.begin()) {
        m_nCur = 0;
        m_nOff = 0;
        return 1;
    }
    m_nCur = static_cast<uint32_t>(it - m_Offsets.begin() - 1);
    m_nOff = pos - m_Offsets[m_nCur];
    return 1;
}

// Every chunk is deflated on its own and held in memory, then the count, effective chunk size,
// both tables and the data are written in that order. A chunk size of 0 means the default.
void WriteChunkContainer(CStream& out, const uint8_t* body, uint32_t len, uint32_t chunkSize) {
    if (chunkSize == 0) chunkSize = kDefaultChunkSize;
    // Ceiling division with no overflow: 120000 bytes at 50000 gives 119999 / 50000 + 1 = 3
    // chunks.
    uint32_t count = len == 0 ? 0 : (len - 1) / chunkSize + 1;
    std::vector<uint32_t> compSizes(count), sizes(count);
    std::vector<std::vector<uint8_t>> chunks(count);

    for (uint32_t i = 0; i < count; i++) {
        // For every i below count, i × chunkSize ≤ len − 1, so this never underflows. The last of
        // the 3 chunks above gets 20000 bytes.
        uint32_t size = std::min(chunkSize, len - i * chunkSize);
        z_stream zs;
        InitZStream(zs);
        if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) throw CTalvMemException();
        std::vector<uint8_t>& buf = chunks[i];
        // deflateBound is the worst case, so a single Z_FINISH call must reach the stream end.
        // Anything else is raised as CTalvMemException.
        buf.resize(deflateBound(&zs, size));
        zs.next_in = const_cast<Bytef*>(body + static_cast<size_t>(i) * chunkSize);
        zs.avail_in = size;
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(buf.size());
        int r = deflate(&zs, Z_FINISH);
        uLong produced = zs.total_out;
        deflateEnd(&zs);
        if (r != Z_STREAM_END) throw CTalvMemException();
        buf.resize(produced);
        compSizes[i] = static_cast<uint32_t>(produced);
        sizes[i] = size;
    }

    out.WriteValue(count);
    out.WriteValue(chunkSize);
    if (count) {
        out.Write(compSizes.data(), count * 4);
        out.Write(sizes.data(), count * 4);
    }
    // The data follows the tables in chunk order, which is the order the reader's start offsets
    // assume.
    for (const auto& c : chunks)
        out.Write(c.data(), static_cast<uint32_t>(c.size()));
}
