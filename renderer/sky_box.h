// The six sky-box textures the host hands over with SetSkyBoxTextures; sky
// drawing reads them. Each may be null.
#pragma once

#include "rastel_host.h"

extern HostTextureRecord* g_skyBoxTextures[6];

// The SetSkyBoxTextures slot: copies the six pointers (a null array clears them).
void SetSkyBoxTexturesSlot(HostTextureRecord* const* six);
