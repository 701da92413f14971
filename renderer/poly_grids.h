// Poly grids (type 7): height-field meshes such as water, in an opaque list
// (alpha 255) and a translucent one.
#pragma once

#include <cstdint>

#include "rastel_host.h"

// Cells drawn this frame, for the tests.
struct GridDrawStats {
    uint32_t grids;
    uint32_t triangles;
};
extern GridDrawStats g_gridStats;

void GridTypeStart(void); // scratch emptied
void GridTypeStop(void);  // scratch freed
void GridTypeFrame(void); // both lists emptied
// Queued when DrawPolyGrids is set: alpha 255 to the opaque list, else to
// the translucent one.
void QueuePolyGrid(RenderObject* object);
// Draws list 0 (opaque) or 1 (translucent).
void DrawGridList(const SceneDescription* scene, int list);
void DrawPolyGrid(const RenderPolyGrid* grid);
