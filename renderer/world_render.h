// The world: the module's render object made from the host's world, the
// world's part of the view set-up, the world pass of a world scene (leaf
// marking, the front-to-back BSP walk into the span buffer, the sky, the
// rows resolved) and the world models drawn after it.
#pragma once

#include <cstdint>

#include "rastel_host.h"

struct RastelContext;
struct ViewSetup;

// A sky-box face: four vertices on the corners of the unit cube, colour 255,
// u and v set when the sky is drawn.
struct SkyBoxFace {
    WorldPolygonVertex vertices[4];
};

// Made by PrepareWorld; the host passes it back as SceneDescription.world.
struct WorldRenderObject {
    WorldData* data;     // the host world's first field
    uint16_t sceneStamp; // 0xFFFF until the first scene resets the world's marks
    uint16_t reserved;
    int32_t flag;
    float skyCorners[8][3]; // (±1, ±1, ±1): bit 0 x, bit 1 y, bit 2 z positive
    SkyBoxFace skyFaces[6]; // in the order of the sky-box textures (sky.h)
};

// Depth to which the module follows a world's tree; deeper nodes are left out
// so that a malformed tree cannot hold a walk for ever.
constexpr int kMaxWorldDepth = 2048;

// A node waiting on the walk over every node of a tree.
struct WorldWalkItem {
    WorldNode* node;
    int depth;
};

struct WorldViewState {
    // The viewer's leaf and visible set of the last set-up, and the world
    // they belong to (LockPVS keeps them for that world only).
    const WorldData* viewerWorld;
    const WorldNode* viewerLeaf;
    const uint8_t* viewerSet;
    WorldWalkItem walkStack[2 * kMaxWorldDepth + 2];
};

// The PrepareWorld slot: the render object zeroed (the out-of-memory line and
// null on failure; null for a null handle or world), every vertex colour of
// the world's polygons and world models turned into light (the red byte
// becomes the colour's luminance, each polygon once), the sky box built.
void* PrepareWorld(RastelContext& ctx, void* hostWorld);
// The FreeWorldData slot (null ignored).
void FreeWorldData(RastelContext& ctx, void* world);

// The world's part of the view set-up, before the view is built: the marks
// reset on first sight and the stamp increased, the fog level from the light
// grid when CoolFog is set, and the viewer's leaf and visible set (kept
// while LockPVS is set and the world is the same). Sets ctx.view.visibleSet
// and ctx.scene.fogLevel.
void SetUpWorldView(RastelContext& ctx, const SceneDescription* scene);

// The light grid's value at a point: trilinear between the 8-bit samples
// (kWorldLightGridStep apart), the point limited to the grid; 255 without a
// grid.
float SampleLightGrid(const WorldLightGrid* grid, const float position[3]);

// The world pass of a world scene whose view is set up: span buffer reset,
// leaves marked, BSP walked front to back, sky pass, rows resolved. Nothing
// when the span buffer cannot be made.
void DrawWorld(RastelContext& ctx, const SceneDescription* scene);

// Draws one queued world model (types 2 and 9) after the world pass: tested
// against the frustum with the sphere around its polygons, each polygon
// placed by the object's position, rotation and scale, drawn from whichever
// side faces the camera through the polygon pipeline with the opaque span
// routine (flat with DrawFlat or no texture), clipped with the model's mask.
void DrawWorldModel(RastelContext& ctx, const ViewSetup& view, const RenderWorldModel* model);

// The viewer's leaf of the last set-up (for LockPVS and tests), or null.
const WorldNode* ViewerLeaf(const RastelContext& ctx);
