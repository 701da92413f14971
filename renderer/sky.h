// The sky pass of the world: where the world's sky portals show on screen,
// a second view from the sky's origin with the camera's orientation, and in
// it either the sky box (six textures from SetSkyBoxTextures, in the order
// +Z front, +X right, −Z back, −X left, +Y up, −Y down) or the world's sky
// objects.
#pragma once

#include <cstdint>

#include "rastel_host.h"

struct RastelContext;
struct ViewSetup;
struct WorldRenderObject;

// Called to draw the world's sky objects (when the sky box is incomplete)
// in the sky view, whose target is the sky bounds of the frame with their
// depth cleared. Null: sky objects are not drawn.
typedef void (*SkyObjectDrawer)(RastelContext& ctx, const ViewSetup& skyView,
                                RenderObject* const* objects, uint32_t count);

constexpr int kMaxSkyPortals = 1024;

struct SkyState {
    HostTextureRecord* boxTextures[6]; // from SetSkyBoxTextures
    const WorldPolygon* portals[kMaxSkyPortals];
    int portalCount;
    SkyObjectDrawer objectDrawer; // a new context's draws them as objects
};

// Forgets the sky portals of the previous frame (start of the world pass).
void ResetSkyPortals(RastelContext& ctx);
// Queues a sky-portal polygon seen by this frame (the first ones up to the
// queue's size).
void QueueSkyPortal(RastelContext& ctx, const WorldPolygon* polygon);
// The sky pass: only with DrawSky, queued portals on screen and sky objects
// in the world. With all six sky-box textures uploaded the box is drawn (its
// faces go into the span buffer behind every world polygon), else the sky
// objects.
void DrawSky(RastelContext& ctx, WorldRenderObject* world);

// The screen bounds of the queued portals in the scene's view in whole
// pixels, [left, right) × [top, bottom), limited to its raster target; false
// when none shows.
bool SkyPortalBounds(RastelContext& ctx, int bounds[4]);
