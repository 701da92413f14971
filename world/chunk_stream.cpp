#include "chunk_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

uint32_t Remaining(CStream& s) {
    uint32_t pos = s.GetPos();
    uint32_t len = s.GetLen();
    return pos < len ? len - pos : 0;
}

} // namespace

void CChunkInStream::Open(CStream& src) {
    m_pSrc = &src;
    SetThrowOnError(true);
    src.SetThrowOnError(true);

    uint32_t count = 0;
    src.ReadValue(count);
    src.ReadValue(m_nChunkSize);
    if (static_cast<uint64_t>(count) * 8 > Remaining(src) || m_nChunkSize > kMaxChunkSize)
        throw CTalvIOException(CTalvIOException::kRead);

    m_CompSizes.resize(count);
    m_Sizes.resize(count);
    if (count) {
        src.Read(m_CompSizes.data(), count * 4);
        src.Read(m_Sizes.data(), count * 4);
    }

    uint64_t start = src.GetPos();
    uint64_t end = start + Remaining(src);
    uint64_t length = 0;
    uint32_t maxComp = 0, maxSize = 0;
    m_Starts.resize(count);
    m_Offsets.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        // A chunk larger than the chunk size, or data beyond the end of the
        // file, can only come from a damaged table.
        if (m_Sizes[i] > m_nChunkSize) throw CTalvIOException(CTalvIOException::kRead);
        m_Starts[i] = static_cast<uint32_t>(start);
        m_Offsets[i] = static_cast<uint32_t>(length);
        start += m_CompSizes[i];
        length += m_Sizes[i];
        if (start > end || length > UINT32_MAX) throw CTalvIOException(CTalvIOException::kRead);
        maxComp = std::max(maxComp, m_CompSizes[i]);
        maxSize = std::max(maxSize, m_Sizes[i]);
    }
    m_nLength = static_cast<uint32_t>(length);
    m_Comp.resize(maxComp);
    m_Chunk.resize(maxSize);
    m_nCur = 0;
    m_nOff = 0;
    m_nInflated = ~0u;
}

void CChunkInStream::Inflate(uint32_t chunk) {
    m_pSrc->SeekTo(m_Starts[chunk]);
    m_pSrc->Read(m_Comp.data(), m_CompSizes[chunk]);

    z_stream zs;
    InitZStream(zs);
    zs.next_in = m_Comp.data();
    zs.avail_in = m_CompSizes[chunk];
    if (inflateInit(&zs) != Z_OK) throw CTalvMemException();
    zs.next_out = m_Chunk.data();
    zs.avail_out = m_Sizes[chunk];
    int r = inflate(&zs, Z_FINISH);
    uLong produced = zs.total_out;
    inflateEnd(&zs);
    // A chunk that inflates to fewer bytes than its table entry would leave
    // stale bytes in the buffer; it is as bad as one that does not inflate.
    if (r != Z_STREAM_END || produced != m_Sizes[chunk]) {
        m_nInflated = ~0u;
        throw CTalvMemException();
    }
    m_nInflated = chunk;
}

int CChunkInStream::Read(void* dst, uint32_t count) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    while (count > 0) {
        uint32_t chunks = static_cast<uint32_t>(m_Sizes.size());
        while (m_nCur < chunks && m_nOff >= m_Sizes[m_nCur]) {
            m_nCur++;
            m_nOff = 0;
        }
        if (m_nCur >= chunks) {
            RaiseError(CTalvIOException::kRead);
            return 0;
        }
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
    if (m_nCur >= m_Offsets.size()) return m_nLength;
    return m_Offsets[m_nCur] + m_nOff;
}

int CChunkInStream::SeekTo(uint32_t pos) {
    if (pos > m_nLength) {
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

void WriteChunkContainer(CStream& out, const uint8_t* body, uint32_t len, uint32_t chunkSize) {
    if (chunkSize == 0) chunkSize = kDefaultChunkSize;
    uint32_t count = len == 0 ? 0 : (len - 1) / chunkSize + 1;
    std::vector<uint32_t> compSizes(count), sizes(count);
    std::vector<std::vector<uint8_t>> chunks(count);

    for (uint32_t i = 0; i < count; i++) {
        uint32_t size = std::min(chunkSize, len - i * chunkSize);
        z_stream zs;
        InitZStream(zs);
        if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) throw CTalvMemException();
        std::vector<uint8_t>& buf = chunks[i];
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
    for (const auto& c : chunks)
        out.Write(c.data(), static_cast<uint32_t>(c.size()));
}
