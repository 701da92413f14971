// The sky pass of the world: where the world's sky portals show on screen,
// a second view from the sky's origin with the camera's orientation, and in
// it either the sky box (six textures from SetSkyBoxTextures, in the order
// +Z front, +X right, −Z back, −X left, +Y up, −Y down) or the world's sky
// objects.
#pragma once

#include <cstdint>

#include "rastel_host.h"

struct WorldRenderObject;

// Called to draw the world's sky objects (when the sky box is incomplete)
// with g_view set to the sky view and the raster target restricted to the
// sky bounds, whose depth is cleared. Null: sky objects are not drawn. The
// object drawing code installs it.
typedef void (*SkyObjectDrawer)(RenderObject* const* objects, uint32_t count);
extern SkyObjectDrawer g_skyObjectDrawer;

// Forgets the sky portals of the previous frame (start of the world pass).
void ResetSkyPortals(void);
// Queues a sky-portal polygon seen by this frame (the first ones up to the
// queue's size).
void QueueSkyPortal(const WorldPolygon* polygon);
// The sky pass: only with DrawSky, queued portals on screen and sky objects
// in the world. With all six sky-box textures uploaded the box is drawn (its
// faces go into the span buffer behind every world polygon), else the sky
// objects.
void DrawSky(WorldRenderObject* world);

// The screen bounds of the queued portals in whole pixels, [left, right) ×
// [top, bottom), limited to the raster target; false when none shows.
bool SkyPortalBounds(int bounds[4]);
