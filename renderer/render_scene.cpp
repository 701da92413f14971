// First cut: scenes draw nothing yet.
#include "render_scene.h"

int RenderSceneSlot(SceneDescription*) { return 0; }

void FreeSpanBuffer(void) {}

int DrawTestPolygons(const SceneDescription*, const RastelTestPolygon*, int) { return -1; }
