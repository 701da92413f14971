// Module textures made by UploadTexture from the host's texture data: up to
// three levels of 8-bit texels in 4 × 4 tiles, the palette lookup, an alpha
// level; and the binding the span routines draw with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rastel_host.h"

struct PaletteLookup;
struct RastelContext;

struct SoftTextureLevel {
    uint32_t width, height;
    uint8_t* texels; // tiled (levels narrower or lower than 4 without alpha: rows)
};

struct SoftTexture {
    SoftTexture* next;
    SoftTexture* prev;
    SoftTexture* owner; // the object itself
    HostTextureRecord* record;
    PaletteLookup* lookup;
    SoftTextureLevel levels[4];
    uint32_t alphaLevel; // 0..15, 15 opaque
    uint32_t levelCount;
    // texels of every level follow in the same block
};

// The block of a texture: the object, the texels of its levels one after
// another, and three spare bytes (79 + the texels in a 32-bit build). Levels
// whose tiled reach is longer than their size get the block lengthened so
// that a tiled read stays inside it.
constexpr size_t kTextureTailBytes = 3;

// Most levels an upload keeps, and the largest side the tiling tables cover.
constexpr int kMaxUploadLevels = 3;
constexpr uint32_t kMaxTextureSide = 256;

// The texture and level the span routines draw with.
struct TextureBinding {
    SoftTexture* texture; // null: nothing bound
    int level;
    float scale; // 1, 0.5, 0.25, 0.125 for levels 0..3
};

// The module's textures: a circular list through a sentinel (only its links
// are used), and the binding.
struct TextureState {
    SoftTexture sentinel;
    TextureBinding binding;
};

// Binds a texture level, clamped to its levels; 0 when texture is null.
int BindTexture(RastelContext& ctx, SoftTexture* texture, int level);
void UnbindTexture(RastelContext& ctx);

// The slots. UploadTextureSlot returns ReleaseTextureData's answer, or 0 when
// the host lent no data. Data that cannot be read safely (level count outside
// 1..4, a level side not a power of two up to 256, no texels) is refused with
// a debug line at level 1: no module texture, the data still released.
int UploadTextureSlot(RastelContext& ctx, HostTextureRecord* record);
void FreeTextureSlot(RastelContext& ctx, HostTextureRecord* record);
// Unlinks, unbinds, clears the record's field, frees.
void FreeModuleTexture(RastelContext& ctx, SoftTexture* texture);
// Frees every module texture (TermMode, before the lookups they use).
void FreeAllTextures(RastelContext& ctx);
// Empties the list without freeing (a new context, InitMode).
void ResetTextureList(RastelContext& ctx);
// The first texture on the list (walking: t->next until the sentinel gives
// null through this iterator).
SoftTexture* FirstTexture(RastelContext& ctx);
SoftTexture* NextTexture(RastelContext& ctx, SoftTexture* texture);

// Byte offset of texel (x, y) in a tiled level of the given width (a power
// of two of at least 4).
uint32_t TiledOffset(uint32_t x, uint32_t y, uint32_t width);

// Level for a world polygon whose nearest vertex has reciprocal depth w.
int WorldTextureLevel(const RastelContext& ctx, float nearestW);
// Level for a model skin at distance d (distance plus the model's bias).
int SkinTextureLevel(const RastelContext& ctx, float d);
