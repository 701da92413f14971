// Texture upload, the texture list and the binding.
#include "textures.h"

#include <cstring>

#include "console_vars.h"
#include "module_services.h"
#include "palette_lookup.h"
#include "rastel_context.h"
#include "spans.h"

namespace {

// Nonzero, at most `most`, and one bit set. For example, 96 fails because 96 & 95 = 64.
bool PowerOfTwoUpTo(uint32_t v, uint32_t most) {
    return v && v <= most && (v & (v - 1)) == 0;
}

// Why the host's data cannot be uploaded, or null when it can.
const char* CheckTextureData(const TextureData* data, uint32_t levels) {
    if (data->levelCount < 1 || data->levelCount > 4) return "level count outside 1..4";
    for (uint32_t i = 0; i < levels; ++i) {
        const TextureDataLevel& l = data->levels[i];
        if (!PowerOfTwoUpTo(l.width, kMaxTextureSide) || !PowerOfTwoUpTo(l.height, kMaxTextureSide))
            return "level size not a power of two up to 256";
        if (!l.texels) return "level without texels";
    }
    return nullptr;
}

// Levels with alpha are always tiled. Levels without alpha are tiled only when both sides are at
// least 4; smaller ones stay row-major.
bool Tiled(uint32_t w, uint32_t h, bool alpha) {
    return alpha || (w >= 4 && h >= 4);
}

// One past the farthest byte a tiled read of a w × h level reaches.
size_t TiledReach(uint32_t w, uint32_t h) {
    return size_t(TiledOffset(w - 1, h - 1, w)) + 1;
}

// Each byte packs two 4-bit alphas, the even x in the low nibble. A row takes width / 2 bytes.
uint8_t AlphaNibble(const uint8_t* alpha, uint32_t x, uint32_t y, uint32_t width) {
    const uint8_t b = alpha[size_t(y) * (width / 2) + x / 2];
    return (x & 1) ? uint8_t(b >> 4) : uint8_t(b & 15);
}

} // namespace

// Texels lie in 4 × 4 blocks of 16 bytes. The block column adds 16 per step, and the block row
// shifts by the table entry for 4 × width. For example, with width 8, the texel (5, 2) lands at 16
// + 8 + 1 = 25.
uint32_t TiledOffset(uint32_t x, uint32_t y, uint32_t width) {
    return ((y >> 2) << kPow2Shift.shift[4 * width]) + (x >> 2) * 16 + (y & 3) * 4 + (x & 3);
}

int BindTexture(RastelContext& ctx, SoftTexture* texture, int level) {
    if (!texture) return 0;
    // Clamps the level to the texture's last level, then to 0, so a texture with no levels binds
    // level 0. The scale halves with each level.
    if (level > int(texture->levelCount) - 1) level = int(texture->levelCount) - 1;
    if (level < 0) level = 0;
    static const float kScale[4] = {1.0f, 0.5f, 0.25f, 0.125f};
    TextureBinding& binding = ctx.textures.binding;
    binding.texture = texture;
    binding.level = level;
    binding.scale = kScale[level & 3];
    return 1;
}

void UnbindTexture(RastelContext& ctx) {
    ctx.textures.binding.texture = nullptr;
}

int UploadTextureSlot(RastelContext& ctx, HostTextureRecord* record) {
    HostRenderTable* host = ctx.host;
    if (!host) return 0;
    TextureData* data = host->GetTextureData(record, 0);
    if (!data) return 0;
    // When the high bit is set, the low seven bits give the threshold. For example, 0x85 gives 5,
    // while 0x05 falls back to 8.
    const uint32_t threshold = (data->alphaThreshold & 0x80) ? (data->alphaThreshold & 0x7Fu) : 8u;
    uint32_t wanted = data->levelsWanted;
    if (wanted == 0 || wanted > kMaxUploadLevels) wanted = kMaxUploadLevels;
    const uint32_t levels = wanted < data->levelCount ? wanted : data->levelCount;
    // Refused or failed uploads still hand the data back to the host and return the host's answer.
    if (const char* why = CheckTextureData(data, levels)) {
        RenDebugPrint(ctx, 1, "Texture data refused: %s.", why);
        return host->ReleaseTextureData(record, 0);
    }
    PaletteLookup* lookup = GetOrBuildLookup(ctx, data->paletteKey);
    if (!lookup) return host->ReleaseTextureData(record, 0);

    // Where each level's texels start, and how far the block must reach.
    size_t start[4], end = 0, reach = 0;
    // Levels are packed one after another in width × height bytes each. The allocation must also
    // cover the farthest tiled write, which can pass a level's own span.
    for (uint32_t i = 0; i < levels; ++i) {
        const TextureDataLevel& l = data->levels[i];
        start[i] = end;
        end += size_t(l.width) * l.height;
        const size_t r = start[i] + TiledReach(l.width, l.height);
        if (r > reach) reach = r;
    }
    size_t texelBytes = end + kTextureTailBytes;
    if (reach > texelBytes) texelBytes = reach;
    // One allocation holds the header and, directly after it, the texels.
    auto* t = static_cast<SoftTexture*>(RenAlloc(host, sizeof(SoftTexture) + texelBytes));
    if (!t) return host->ReleaseTextureData(record, 0);
    std::memset(t, 0, sizeof(SoftTexture));
    uint8_t* texels = reinterpret_cast<uint8_t*>(t + 1);
    std::memset(texels + end, 0, texelBytes - end);
    t->levelCount = levels;
    // 15 marks a texture as fully opaque; only an alpha level 0 changes it.
    t->alphaLevel = 15;

    for (uint32_t i = 0; i < levels; ++i) {
        const TextureDataLevel& l = data->levels[i];
        const uint32_t w = l.width, h = l.height;
        uint8_t* dst = texels + start[i];
        t->levels[i] = {w, h, dst};
        if (!l.alpha) {
            if (Tiled(w, h, false)) {
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        dst[TiledOffset(x, y, w)] = l.texels[size_t(y) * w + x];
            } else {
                std::memcpy(dst, l.texels, size_t(w) * h);
            }
            continue;
        }
        // Texels below the alpha threshold become the colour key 0.
        uint64_t sum = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t a = AlphaNibble(l.alpha, x, y, w);
                sum += a;
                dst[TiledOffset(x, y, w)] = a < threshold ? 0 : l.texels[size_t(y) * w + x];
            }
        if (i == 0) {
            // The mean alpha of level 0 becomes the texture's alpha level, unless the host
            // overrides it, capped at 15. For example, a 4 × 4 level of nibbles all 12 gives 192 /
            // 16 = 12.
            t->alphaLevel = uint32_t(sum / (uint64_t(w) * h));
            if (data->alphaOverride)
                t->alphaLevel = data->alphaOverride < 15 ? data->alphaOverride : 15;
        }
    }

    record->moduleTexture = t;
    t->owner = t;
    t->record = record;
    t->lookup = lookup;
    SoftTexture& sentinel = ctx.textures.sentinel;
    // Links the new texture in last, just before the sentinel.
    t->prev = sentinel.prev;
    t->next = &sentinel;
    sentinel.prev->next = t;
    sentinel.prev = t;
    return host->ReleaseTextureData(record, 0);
}

void FreeModuleTexture(RastelContext& ctx, SoftTexture* t) {
    if (!t) return;
    // Unlinks only a texture that was linked, then drops the binding and the record's pointer if
    // they still refer to it.
    if (t->next) {
        t->prev->next = t->next;
        t->next->prev = t->prev;
    }
    if (ctx.textures.binding.texture == t) UnbindTexture(ctx);
    if (t->record && t->record->moduleTexture == t) t->record->moduleTexture = nullptr;
    RenFree(t);
}

void FreeTextureSlot(RastelContext& ctx, HostTextureRecord* record) {
    if (record && record->moduleTexture)
        FreeModuleTexture(ctx, static_cast<SoftTexture*>(record->moduleTexture));
}

void FreeAllTextures(RastelContext& ctx) {
    SoftTexture& sentinel = ctx.textures.sentinel;
    // ResetTextureList must have pointed the sentinel at itself, or this loop has no end to reach.
    while (sentinel.next != &sentinel)
        FreeModuleTexture(ctx, sentinel.next);
}

void ResetTextureList(RastelContext& ctx) {
    SoftTexture& sentinel = ctx.textures.sentinel;
    sentinel.next = sentinel.prev = &sentinel;
}

SoftTexture* FirstTexture(RastelContext& ctx) {
    return NextTexture(ctx, &ctx.textures.sentinel);
}

SoftTexture* NextTexture(RastelContext& ctx, SoftTexture* texture) {
    // Returns null on reaching the sentinel, which ends a walk begun with FirstTexture.
    return texture->next == &ctx.textures.sentinel ? nullptr : texture->next;
}

int WorldTextureLevel(const RastelContext& ctx, float nearestW) {
    // nearestW is the inverse depth. For example, with MipmapDist at 375, a w of 0.002 means z =
    // 500 and selects level 1.
    const float z = 1.0f / nearestW;
    return z > ctx.cv.MipmapDist ? 1 : 0;
}

int SkinTextureLevel(const RastelContext& ctx, float d) {
    // The thresholds are tested farthest first, so the first distance passed picks the level.
    if (d > ctx.cv.ModelDist3) return 3;
    if (d > ctx.cv.ModelDist2) return 2;
    if (d > ctx.cv.ModelDist1) return 1;
    return 0;
}
