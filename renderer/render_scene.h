// One scene: view set-up, the raster target, the world and object passes.
#pragma once

#include "rastel_host.h"

struct RastelContext;

// The RenderScene slot.
int RenderSceneSlot(RastelContext& ctx, SceneDescription* scene);
// Frees the span buffer the first scene created, if any (TermMode).
void FreeSpanBuffer(RastelContext& ctx);
// The diagnostic export's body (see rastel_host.h).
int DrawTestPolygons(RastelContext& ctx, const SceneDescription* scene,
                     const RastelTestPolygon* polygons, int count);
