// Sprites (type 3): camera-facing (or, with flag 0x08, self-oriented)
// textured quads in two lists, drawn colour-keyed and translucent.
#pragma once

#include <cstdint>

#include "rastel_host.h"

struct RastelContext;
struct ViewSetup;
struct ObjectQueues;

// What the last sprite drawn did, for the tests.
struct SpriteDrawStats {
    uint32_t drawn;              // sprites handed to DrawPolygon this frame
    int level;                   // level asked for by distance
    float halfWidth, halfHeight; // world units
};

void SpriteTypeFrame(RastelContext& ctx); // both lists emptied
// Flag 0x10 goes to the first list, every other sprite to the second.
void QueueSprite(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                 RenderObject* object);
// Draws list 0 (first) or 1 (second) when DrawSprites is set; the ticks go
// to the scene's sprite counter.
void DrawSpriteList(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                    const SceneDescription* scene, int list);
// Draws one sprite in the view; true when it reached DrawPolygon.
bool DrawSprite(RastelContext& ctx, const ViewSetup& view, RenderSprite* sprite);
