// The KRT texture reader, with its sections, into a fresh palette pool.
#include <cstdint>

#include "bytestream.h"
#include "krt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    KrtPalettePool* pool = KrtPalettePoolCreate();
    ByteStream* in = NewMemByteStreamFrom(data, uint32_t(size));
    KrtTexture* tex = nullptr;
    if (pool && in && KrtLoad(in, pool, &tex, true) == KrtOk && tex) {
        for (KrtSection* s = tex->sections; s; s = s->next)
            KrtSectionName(s);
    }
    KrtFree(tex);
    FreeMemByteStream(in);
    KrtPalettePoolFree(pool);
    return 0;
}
