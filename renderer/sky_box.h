// The six sky-box textures the host hands over with SetSkyBoxTextures; sky
// drawing reads them from the context. Each may be null.
#pragma once

#include "rastel_host.h"

struct RastelContext;

// The SetSkyBoxTextures slot: copies the six pointers (a null array clears them).
void SetSkyBoxTexturesSlot(RastelContext& ctx, HostTextureRecord* const* six);
