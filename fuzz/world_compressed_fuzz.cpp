// The compressed world reader. A plain world as input has its body packed
// into the chunk container first, in small chunks, so that the fuzzer works
// on the inflated body (records across chunk boundaries) rather than on
// deflate streams that rarely inflate; a compressed input goes in as it is,
// for the container's own tables.
#include "chunk_stream.h"
#include "world_load.h"

namespace {

// Header: version, compressed flag, text length, text, 32 reserved bytes.
constexpr size_t kFlagAt = 4;
constexpr size_t kFixedHeader = 4 + 1 + 4 + 32;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kFixedHeader || data[kFlagAt] != 0) {
        LoadWorldAndBack(data, size);
        return 0;
    }
    uint32_t textLen;
    memcpy(&textLen, data + 5, 4);
    if (textLen > size - kFixedHeader) return 0;
    size_t header = kFixedHeader + textLen;
    // Small chunks, of a size that varies with the input: 16 to 256 bytes.
    std::vector<uint8_t> packed(data, data + header);
    packed[kFlagAt] = 1;
    CMemStream container;
    container.SetThrowOnError(false);
    uint32_t chunkSize = 16 + uint32_t(size % 241);
    try {
        WriteChunkContainer(container, data + header, uint32_t(size - header), chunkSize);
    } catch (const CTalvException&) {
        return 0;
    }
    packed.insert(packed.end(), container.m_pBuffer, container.m_pBuffer + container.m_nLength);
    LoadWorldAndBack(packed.data(), packed.size());
    return 0;
}
