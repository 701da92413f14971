// Dynamic lights (type 4): the frame light list that models and sprites are
// lit by, and the hand-over of each light to the world's polygons.
#pragma once

#include <cstdint>

#include "poly_pipeline.h"
#include "rastel_host.h"

struct RastelContext;
struct ObjectQueues;

constexpr int kMaxFrameLights = 40;
constexpr int kMaxPolygonLights = 256;

struct FrameLightList {
    PolygonLight lights[kMaxFrameLights];
    int count;
};

// A polygon whose light list is not empty, to be emptied at the frame's end.
struct LitPolygonNode {
    WorldPolygon* polygon;
    LitPolygonNode* next;
};

// The frame's dynamic lights.
struct DynamicLightState {
    FrameLightList frame;
    // The lights handed to polygons this frame; the polygons' list nodes
    // point here, so they outlive the frame light list's limit of 40.
    PolygonLight polygonLights[kMaxPolygonLights];
    int polygonLightCount;
    LitPolygonNode* litPolygons;
};

// Empties the frame light list (start of every frame).
void EmptyFrameLights(RastelContext& ctx);
// The queue hook of type 4: with DynamicLight set and the light not off
// (0x80), appends it to the frame light list unless it is not listed (0x20)
// or the list holds 40, then hands it to the world's polygons. Non-finite
// positions or radii are ignored.
void QueueDynamicLight(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                       RenderObject* object);
// The world's part: walks the world's tree with the light's sphere and adds
// it to the light lists of the polygons it reaches (those whose box the
// sphere touches; one-sided lights only those they stand in front of).
// Nothing without a world scene. At most kMaxPolygonLights lights a frame
// reach polygons; a pool that cannot grow leaves the polygon unlit.
void LightWorldPolygons(RastelContext& ctx, const RenderDynamicLight* light);
// Empties the light list of every polygon a light reached (end of each
// frame, while the world still exists).
void ClearPolygonLights(RastelContext& ctx);
// Forgets the lists without walking them (a mode's pools are gone).
void ForgetPolygonLights(RastelContext& ctx);
// What the frame's lights add at a point, per component: the sum over lights
// within their radius r (distance d) of (2 × component − 255) × (1 − d / r)
// × 0.7; lights darker than half brightness subtract.
void FrameLightsAt(const RastelContext& ctx, const float position[3], float rgb[3]);
