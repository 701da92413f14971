// Module textures made by UploadTexture from the host's texture data: up to
// three levels of 8-bit texels in 4 × 4 tiles, the palette lookup, an alpha
// level; and the binding the span routines draw with.
#pragma once

#include <cstdint>

#include "rastel_host.h"

struct PaletteLookup;

struct SoftTextureLevel {
  uint32_t width, height;
  uint8_t* texels;            // tiled (levels narrower or lower than 4: rows)
};

struct SoftTexture {
  SoftTexture* next;
  SoftTexture* prev;
  SoftTexture* owner;         // the object itself
  HostTextureRecord* record;
  PaletteLookup* lookup;
  SoftTextureLevel levels[4];
  uint32_t alphaLevel;        // 0..15, 15 opaque
  uint32_t levelCount;
  // texels of every level follow in the same block
};

// The texture and level the span routines draw with.
struct TextureBinding {
  SoftTexture* texture;       // null: nothing bound
  int level;
  float scale;                // 1, 0.5, 0.25, 0.125 for levels 0..3
};

extern TextureBinding g_binding;

// Binds a texture level, clamped to its levels; 0 when texture is null.
int BindTexture(SoftTexture* texture, int level);
void UnbindTexture(void);

// The slots.
int UploadTextureSlot(HostTextureRecord* record);
void FreeTextureSlot(HostTextureRecord* record);
// Unlinks, unbinds, clears the record's field, frees.
void FreeModuleTexture(SoftTexture* texture);
// Empties the list without freeing (InitMode).
void ResetTextureList(void);
// The first texture on the list (walking: t->next until the sentinel gives
// null through this iterator).
SoftTexture* FirstTexture(void);
SoftTexture* NextTexture(SoftTexture* texture);

// Level for a world polygon whose nearest vertex has reciprocal depth w.
int WorldTextureLevel(float nearestW);
// Level for a model skin at distance d (distance plus the model's bias).
int SkinTextureLevel(float d);
