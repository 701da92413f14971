// Poly grids (type 7): height-field meshes such as water, in an opaque list
// (alpha 255) and a translucent one.
#pragma once

#include <cstdint>

#include "clip_vertex.h"
#include "rastel_host.h"

struct RastelContext;
struct ViewSetup;
struct ObjectQueues;

// Cells drawn this frame, for the tests.
struct GridDrawStats {
    uint32_t grids;
    uint32_t triangles;
};

struct GridState {
    GridDrawStats stats;
    ClipVertex* vertices; // the grid's points, grown to the largest grid drawn
    uint32_t capacity;
};

void GridTypeStart(RastelContext& ctx); // scratch emptied
void GridTypeStop(RastelContext& ctx);  // scratch freed
void GridTypeFrame(RastelContext& ctx); // both lists emptied
// Queued when DrawPolyGrids is set: alpha 255 to the opaque list, else to
// the translucent one.
void QueuePolyGrid(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                   RenderObject* object);
// Draws list 0 (opaque) or 1 (translucent).
void DrawGridList(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                  const SceneDescription* scene, int list);
void DrawPolyGrid(RastelContext& ctx, const ViewSetup& view, const RenderPolyGrid* grid);
