#include "sample_krt.h"

#include <cstring>

#include "bytestream.h"
#include "krt.h"
#include "sample_file.h"

namespace {

const char kSectionName[] = "credits";
const char kSectionText[] = "Talverin sample texture";

// An XOR pattern scaled to each level, so every level shows the same picture.
void FillLevels(KrtTexture* tex) {
    for (int i = 0; i < tex->header.levelCount; ++i) {
        const KrtLevel& lv = tex->levels[i];
        uint32_t scale = 256 / lv.width;
        for (uint32_t y = 0; y < lv.height; ++y)
            for (uint32_t x = 0; x < lv.width; ++x)
                lv.data[y * lv.pitch + x] = static_cast<uint8_t>((x * scale) ^ (y * scale));
        uint64_t extra = KrtExtraSize(tex->header.width, tex->header.height, i);
        for (uint64_t k = 0; k < extra; ++k)
            lv.extra[k] = static_cast<uint8_t>(0x10 * (k & 0xF) + i);
    }
}

} // namespace

bool WriteSampleKrt(const std::string& path) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* tex = KrtCreate(64, 64, true, 4);
    bool ok = pool && tex;
    if (ok) {
        // A warm-to-cool ramp: entry k is (reserved, red, green, blue).
        uint8_t entries[1024];
        for (int k = 0; k < 256; ++k) {
            entries[k * 4] = 0;
            entries[k * 4 + 1] = static_cast<uint8_t>(k);
            entries[k * 4 + 2] = static_cast<uint8_t>((k * 3) & 0xFF);
            entries[k * 4 + 3] = static_cast<uint8_t>(255 - k);
        }
        tex->palette = KrtPalettePoolFind(pool, 0x12345678, 0x23456789, entries);
        ok = tex->palette &&
             KrtAddSection(tex, kSectionName, kSectionText, sizeof(kSectionText) - 1);
    }
    if (ok) FillLevels(tex);

    ok = ok && WriteSampleFile(path, [tex](const std::string& temp) {
             ByteStream* s = OpenFileByteStream(temp.c_str(), "wb");
             bool saved = s && KrtSave(tex, tex->palette->key, s) == 0;
             return s && CloseFileByteStream(s) && saved;
         });
    KrtFree(tex);
    KrtPalettePoolFree(pool);
    return ok;
}
