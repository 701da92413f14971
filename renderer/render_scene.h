// One scene: view set-up, the raster target, the world and object passes.
#pragma once

#include "rastel_host.h"

// The RenderScene slot.
int RenderSceneSlot(SceneDescription* scene);
// Frees the span buffer the first scene created, if any (TermMode).
void FreeSpanBuffer(void);
// The diagnostic export's body (see rastel_host.h).
int DrawTestPolygons(const SceneDescription* scene, const RastelTestPolygon* polygons, int count);
