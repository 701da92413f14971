// First cut of the textures.
#include "textures.h"

TextureBinding g_binding = {nullptr, 0, 1.0f};

int BindTexture(SoftTexture* texture, int level) {
  if (!texture) return 0;
  g_binding = {texture, level, 1.0f};
  return 1;
}
void UnbindTexture(void) { g_binding.texture = nullptr; }
int UploadTextureSlot(HostTextureRecord*) { return 0; }
void FreeTextureSlot(HostTextureRecord*) {}
void FreeModuleTexture(SoftTexture*) {}
void ResetTextureList(void) {}
SoftTexture* FirstTexture(void) { return nullptr; }
SoftTexture* NextTexture(SoftTexture*) { return nullptr; }
int WorldTextureLevel(float) { return 0; }
int SkinTextureLevel(float) { return 0; }
