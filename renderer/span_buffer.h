// The span buffer: the world's polygons arrive front to back, each becomes a
// surface with a key (earlier polygons larger) and its edges; the rows are
// then resolved left to right so that every covered pixel is drawn once by
// DrawWorldSpan for the frontmost surface, and the depth buffer gets the
// world's depth (the farthest value where nothing covers).
#pragma once

#include <cstdint>
#include <vector>

#include "clip_vertex.h"
#include "rastel_host.h"
#include "spans.h"

struct SoftTexture;
struct RastelContext;
struct ViewSetup;
struct SpanBuffer;

constexpr int kSpanEdgePool = 3000;
// A polygon is taken only while fewer edges than this are in use.
constexpr int kSpanEdgesNearlyFull = 2991;
constexpr uint32_t kFirstSurfaceKey = 0x0FFFFFFF;
// Polygons with more vertices than this are left out (the clip areas hold
// the clipped result of at most this many).
constexpr int kMaxSpanPolygonVertices = 32;

// What one frame of the span buffer did; read by the module's counters.
struct SpanBufferStats {
    uint32_t polygonsAdded;   // polygons that became surfaces with edges
    uint32_t polygonsDropped; // left out because the edge pool was nearly full
    uint32_t edgesUsed;
    uint32_t spansDrawn; // DrawWorldSpan calls
    // Checking builds (RASTEL_COUNT_WRITES) count the world's writes of each
    // pixel of the target: pixelsCounted is the target's size when they
    // did, and pixelsRewritten the pixels drawn by more than one span.
    uint32_t pixelsCounted;
    uint32_t pixelsRewritten;
    // Tick timer ticks of the world scene's parts (set by the world pass and
    // the scene, not by the span buffer itself).
    uint32_t walkTicks;   // marking, walk, sky and polygon adds
    uint32_t spanTicks;   // ProcessSpanBuffer
    uint32_t objectTicks; // the object passes after the world
};

struct SpanBufferState {
    SpanBuffer* buffer; // made by the first world scene
    SpanBufferStats stats;
#if RASTEL_COUNT_WRITES
    // How often each pixel of the target was drawn this frame: every world
    // pixel must be drawn once, by the frontmost surface.
    std::vector<uint8_t> pixelWrites;
#endif
};

// Level coordinate scales 1, 1/2 … 1/256 for texture levels 0..8.
extern const float g_levelScale[9];

// A world polygon's vertex standing at `position` (its own, or where a world
// model places it) as the pipeline's vertex, in world space.
inline ClipVertex WorldClipVertex(const WorldPolygonVertex& s, const float position[3]) {
    ClipVertex d{};
    d.x = position[0];
    d.y = position[1];
    d.z = position[2];
    d.u = s.u;
    d.v = s.v;
    d.blue = s.blue;
    d.green = s.green;
    d.red = s.red;
    d.alpha = s.alpha;
    return d;
}

// Creates the buffer on first use; false when it cannot be had.
bool EnsureSpanBuffer(RastelContext& ctx);
// Empties every row list, the surfaces back to their pool, the key counter
// to kFirstSurfaceKey, the edge count and the stats to 0.
void ResetSpanBuffer(RastelContext& ctx);

// Adds a world polygon seen in the view, for the view's target: its vertices
// (the red byte as light) lit by its dynamic lights, transformed, clipped
// with its clip mask and projected; its surface texture bound at the level
// MipmapDist picks, with plane gradients from the texture axes. Dropped
// (false) with fewer than 3 or more than kMaxSpanPolygonVertices vertices,
// when the pool is nearly full or cannot take its edges, when the surface
// pool cannot grow, or when it covers no row.
bool AddWorldPolygon(RastelContext& ctx, const ViewSetup& view, const WorldPolygon* polygon);

// Adds vertices projected in the view without plane gradients (sky-box
// faces): u and v (texels of `level`) come from the vertices, the depth
// written is the farthest. Clipped first to the screen rectangle [left,
// right) × [top, bottom) in pixels.
bool AddFlatDepthPolygon(RastelContext& ctx, const ViewSetup& view, const ClipVertex* projected,
                         int count, SoftTexture* texture, int level, const int clipRect[4]);

// Resolves every row of the raster target: draws the spans, writes the
// depth, and leaves the buffer's contents as they were (reset before reuse).
void ProcessSpanBuffer(RastelContext& ctx, const RasterTarget& target);

// The screen-space plane gradients of a world polygon: w = 1 / z, u·w and
// v·w (u = S · p + offsetS in level-0 texels, times `scale`) and the depth,
// from its plane and surface axes in the view. False when the plane passes
// through the camera.
bool WorldPlaneGradients(const ViewSetup& view, const WorldPlane& plane,
                         const WorldSurface& surface, float scale, WorldSpanPlanes* out);
