// Model drawing (type 1): level of detail, the 16-colour light ramp, vertex
// lighting and transform through node, instance and view, and the model
// triangles, stippled when the instance is translucent.
#pragma once

#include <cstdint>

#include "clip_vertex.h"
#include "rastel_host.h"

struct RastelContext;
struct ViewSetup;
struct ObjectQueues;

// What the last frame's model drawing did, for the tests and the host's
// statistics; reset by the frame hook.
struct ModelDrawStats {
    uint32_t models;     // instances that reached the triangle loop
    uint32_t triangles;  // triangles handed to a rasterizer
    int level;           // level of detail of the last drawn instance
    int textured;        // the last drawn instance was textured
    uint8_t ramp[16][3]; // the last drawn instance's ramp, red, green, blue
    int fogAlpha;        // CoolFog: the light's alpha after the fog level
};

// Per vertex and per node work areas, grown to the largest model drawn.
struct ModelScratch {
    ClipVertex* screen; // projected vertex with its ramp colour
    float (*camera)[3]; // camera space
    uint8_t* outcodes;  // clip planes of the instance's mask the vertex is outside
    uint32_t vertexCapacity;
    float (*nodes)[12]; // node space to camera space, 3 × 4
    int32_t (*nodeLight)[3];
    uint32_t nodeCapacity;
};

struct ModelState {
    // The warble factors (built by the start hook from WarbleScale) and the
    // difference of each to the next, cyclic.
    float warbleTable[32];
    float warbleDelta[32];
    // The world direction models are lit from, set by the frame hook.
    float lightDirection[3];
    ModelDrawStats stats;
    ModelScratch scratch;
};

// Type 1 hooks.
void ModelTypeStart(RastelContext& ctx); // warble table; scratch buffers emptied
void ModelTypeStop(RastelContext& ctx);  // scratch buffers freed
void ModelTypeFrame(RastelContext& ctx); // light direction; queue emptied
void QueueModel(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                RenderObject* object);

// Draws the queued instances in order (when DrawModels is set).
void DrawQueuedModels(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                      const SceneDescription* scene);
// Draws one instance in the view. Returns the triangles handed to a
// rasterizer, or -1 when the instance is skipped (outside, too far, too few
// triangles for its level, non-finite position or scale, no scratch).
int DrawModelInstance(RastelContext& ctx, const ViewSetup& view, RenderModelInstance* instance);

// The level of detail at distance d with LodScale and LodOffset, limited to
// the model's levels; -1 beyond the maximum distance.
int ModelLodLevel(const RastelContext& ctx, const RenderModelDefinition* model, float distance);
// The front-facing test on projected vertices:
// (y2 − y0)(x1 − x0) − (x2 − x0)(y1 − y0) > 1.5.
bool ModelTriangleFaces(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c);
// Packs 0..255 components into 5-5-5.
inline uint16_t Pack555(int red, int green, int blue) {
    return uint16_t(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}
