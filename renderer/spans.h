// Span rasterizers: texture addressing through the 4 × 4 tiling tables, the
// perspective span family, world spans, model triangles and flat spans.
// They draw into the raster target they are given, with the level the
// context's binding names and its lookup.
#pragma once

#include <cstdint>

#include "clip_vertex.h"
#include "frame_buffer.h"

struct RastelContext;
struct SoftTexture;
struct PaletteLookup;

// shift[2^k] = k for k = 0..13 (read at 4 × width), 0 elsewhere.
struct PowerOfTwoTable {
    uint8_t shift[8193];
};
extern const PowerOfTwoTable kPow2Shift;

// column[u] = (u >> 2) × 16 + (u & 3); row[k][v] = ((v >> 2) << k) + (v & 3) × 4.
struct TileTables {
    uint32_t column[256];
    uint32_t row[15][256];
};
extern const TileTables kTiles;

// Where the span routines read texels and lighted pixels.
struct TexelSource {
    const uint8_t* texels;
    const uint32_t* rowTable;
    const uint32_t* columnTable;
    uint32_t wMask, hMask;
    const uint16_t* lookup; // 32 rows of 256 pixels
    uint32_t alphaLevel;
};

// The model triangle rasterizer's source of the bound level, kept while the
// binding names the same level with the same texels (models draw thousands
// of triangles of one skin).
struct ModelTriangleSource {
    TexelSource source;
    const SoftTexture* texture; // null: nothing kept
    int level;
    const uint8_t* texels;
    const PaletteLookup* lookup;
    uint32_t width, height;
};

// One screen row of a polygon, filled by the scan conversion. Light 0..255.
struct SpanRow {
    float leftX, leftLight;
    float rightX, rightLight;
};

// The planes a polygon's spans step over, fitted once per polygon.
struct SpanGradients {
    float depthX, depthY, depthOrigin; // 0..2: depth 0..1
    int32_t depthStep;                 // 3: depth step per pixel, scaled by 65536 × 65535
    float wX, wY;                      // 4, 5: w = 1 / z
    float wStep16;                     // 6: change of w over 16 pixels
    float wOrigin;                     // 7
    float aX, aY, aOrigin;             // 8..10: a = w · s · u
    float bX, bY, bOrigin;             // 11..13: b = w · s · v
    float aStep16, bStep16;            // 14, 15: change of a, b over 16 pixels
};
static_assert(sizeof(SpanGradients) == 64, "sixteen 32-bit values");

// Depth 0..1 as the depth buffer holds it: round(d × 65536 × 65535), limited.
uint32_t DepthToFixed(float d);

// A perspective span routine: fills rows [firstRow, endRow) of `rows` in
// `target`. The 32-bit value is ignored by the textured variants and is the
// 5-5-5 colour of the flat one. Translucent with alpha below 255 stipples.
typedef void (*SpanRoutine)(RastelContext& ctx, const RasterTarget& target, const SpanRow* rows,
                            int firstRow, int endRow, uint32_t value, int alpha, int translucent,
                            const SpanGradients* g);

// Texel 0 is transparent (leaves colour and depth); light per pixel.
void DrawSpansKeyed(RastelContext& ctx, const RasterTarget& target, const SpanRow* rows,
                    int firstRow, int endRow, uint32_t value, int alpha, int translucent,
                    const SpanGradients* g);
// No colour key; one light per half run of 8 pixels. Translucency from alpha
// times the texture's alpha level.
void DrawSpansOpaque(RastelContext& ctx, const RasterTarget& target, const SpanRow* rows,
                     int firstRow, int endRow, uint32_t value, int alpha, int translucent,
                     const SpanGradients* g);
// The colour `value` with the depth test; no texture, light or stipple.
void DrawSpansFlat(RastelContext& ctx, const RasterTarget& target, const SpanRow* rows,
                   int firstRow, int endRow, uint32_t value, int alpha, int translucent,
                   const SpanGradients* g);

// A world polygon's planes over the screen, in the texels of the bound level.
struct WorldSpanPlanes {
    float wX, wY, wOrigin;             // w = 1 / z
    float aX, aY, aOrigin;             // u · w
    float bX, bY, bOrigin;             // v · w
    float depthX, depthY, depthOrigin; // depth 0..1
};

// One span of the span buffer's output.
struct WorldSpan {
    int32_t y;
    int32_t left, right;           // 16.16 screen x of the two edges
    int32_t leftLight, rightLight; // lookup row 0..31 in 16.16
    const WorldSpanPlanes* planes; // a world polygon; null for a sky-box face
    int32_t leftU, leftV;          // sky-box face: 16.16 texels at the edges
    int32_t rightU, rightV;
};
// Draws pixels left >> 16 .. right >> 16 inclusive (nothing when narrower
// than one pixel) without depth test, key or stipple, and fills the depth
// buffer there: the polygon's depth, or the farthest value for a sky face.
void DrawWorldSpan(RastelContext& ctx, const RasterTarget& target, const WorldSpan* span);

// An affine textured triangle of projected vertices (u, v in texels of the
// bound level), lit with one row from the topmost vertex, depth tested,
// without colour key; stippled with `pattern` when it is not null.
void DrawModelTriangle(RastelContext& ctx, const RasterTarget& target, const ClipVertex* a,
                       const ClipVertex* b, const ClipVertex* c, const uint8_t* pattern);
