/*
 * Builds KRT textures in memory and saves each through SaveSampleKrt into the temporary file that
 * WriteSampleFile provides. WriteSampleKrt fills a texture with extra blocks, a ramp palette and a
 * text section via FillLevels; WriteSampleKrtPattern draws level 0 through PatternTexel and
 * averages every smaller level from the one above. The texture and the palette pool are freed
 * after the save on every path.
 */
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
        // 256 / width makes the pattern span the same range at any size: a 64-wide level uses 4
        // and a 32-wide one uses 8, so the last texel of each gives 252.
        uint32_t scale = 256 / lv.width;
        for (uint32_t y = 0; y < lv.height; ++y)
            for (uint32_t x = 0; x < lv.width; ++x)
                lv.data[y * lv.pitch + x] = static_cast<uint8_t>((x * scale) ^ (y * scale));
        // Each extra byte holds its position modulo 16 in the high nibble and the level in the low
        // one: k = 17 on level 2 gives 0x12.
        uint64_t extra = KrtExtraSize(tex->header.width, tex->header.height, i);
        for (uint64_t k = 0; k < extra; ++k)
            lv.extra[k] = static_cast<uint8_t>(0x10 * (k & 0xF) + i);
    }
}

} // namespace

bool SaveSampleKrt(const std::string& path, KrtTexture* tex) {
    return WriteSampleFile(path, [tex](const std::string& temp) {
        ByteStream* s = OpenFileByteStream(temp.c_str(), "wb");
        // KrtSave answering 0 counts as success; the stream is closed even after a failed save,
        // and both must succeed.
        bool saved = s && KrtSave(tex, tex->palette->key, s) == 0;
        return s && CloseFileByteStream(s) && saved;
    });
}

bool WriteSampleKrt(const std::string& path) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* tex = KrtCreate(64, 64, true, 4);
    bool ok = pool && tex;
    if (ok) {
        // A warm-to-cool ramp: entry k is (reserved, red, green, blue).
        uint8_t entries[1024];
        // Green wraps: k = 100 gives (0, 100, 44, 155), since 300 & 0xFF is 44.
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

    ok = ok && SaveSampleKrt(path, tex);
    KrtFree(tex);
    KrtPalettePoolFree(pool);
    return ok;
}

namespace {

// Brightness 0..255 of the pattern at a texel of the 64 x 64 level.
int PatternTexel(int pattern, int x, int y) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    int noise = int((h >> 24) & 31) - 16;
    switch (pattern) {
    // Bricks are 32 wide and 16 high, with odd rows shifted half a brick: at x = 16, y = 20 the
    // row is 1 and shifted is 0, so the texel is mortar.
    case kPatternBricks: {
        int row = y / 16;
        int shifted = (x + (row & 1) * 16) % 32;
        bool mortar = y % 16 == 0 || shifted == 0;
        return mortar ? 50 + noise / 2 : 170 + noise + (row * 37 % 40);
    }
    case kPatternTiles: {
        bool line = x % 32 == 0 || y % 32 == 0;
        bool dark = ((x / 32) ^ (y / 32)) & 1;
        return line ? 40 : (dark ? 150 : 210) + noise / 2;
    }
    case kPatternPlanks: {
        bool gap = x % 16 == 0;
        return gap ? 30 : 140 + ((x / 16) * 29 % 50) + noise + ((y * 7 + x * 3) % 11);
    }
    case kPatternStripes:
        return ((x + y) / 8) & 1 ? 220 + noise / 2 : 90 + noise / 2;
    // kPatternStone lands here; y * 2 can push it past 255, e.g. y = 63 with noise 15 gives 276,
    // which the caller clamps.
    default:
        return 120 + noise * 2 + (y * 2);
    }
}

} // namespace

bool WriteSampleKrtPattern(const std::string& path, int pattern, const uint8_t tint[3]) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* tex = KrtCreate(64, 64, false, 4);
    bool ok = pool && tex;
    if (ok) {
        uint8_t entries[1024];
        for (int k = 0; k < 256; ++k) {
            entries[k * 4] = 0;
            for (int c = 0; c < 3; c++)
                entries[k * 4 + 1 + c] = static_cast<uint8_t>(tint[c] * k / 255);
        }
        // Keys from the tint, so that textures of different tints differ.
        uint32_t key = 0x53414D00u | uint32_t(pattern);
        // Packs red, green and blue into the low 24 bits: tint (200, 120, 90) gives 0xC8785A.
        uint32_t key2 = uint32_t(tint[0]) << 16 | uint32_t(tint[1]) << 8 | tint[2];
        tex->palette = KrtPalettePoolFind(pool, key, key2, entries);
        ok = tex->palette != nullptr;
    }
    if (ok) {
        // Level 0 drawn, the others averaged from the one above.
        const KrtLevel& top = tex->levels[0];
        for (uint32_t y = 0; y < top.height; ++y)
            for (uint32_t x = 0; x < top.width; ++x) {
                int v = PatternTexel(pattern, int(x), int(y));
                top.data[y * top.pitch + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        for (int i = 1; i < tex->header.levelCount; ++i) {
            const KrtLevel& up = tex->levels[i - 1];
            const KrtLevel& lv = tex->levels[i];
            for (uint32_t y = 0; y < lv.height; ++y)
                for (uint32_t x = 0; x < lv.width; ++x) {
                    // Each texel averages the 2 x 2 block at twice its coordinates in the level
                    // above.
                    const uint8_t* s = &up.data[2 * y * up.pitch + 2 * x];
                    lv.data[y * lv.pitch + x] =
                        static_cast<uint8_t>((s[0] + s[1] + s[up.pitch] + s[up.pitch + 1]) / 4);
                }
        }
    }
    ok = ok && SaveSampleKrt(path, tex);
    KrtFree(tex);
    KrtPalettePoolFree(pool);
    return ok;
}
