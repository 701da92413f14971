// The vertex the polygon pipeline carries from the host's geometry to the
// span routines: camera space while it is clipped, screen space afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

struct ClipVertex {
    float x; // camera x; after projection screen x
    float y; // camera y; after projection screen y
    float z; // camera z; after projection depth 0..1
    float w; // after projection 1 / z
    uint8_t blue, green, red;
    uint8_t alpha;
    uint8_t carried[3]; // copied with the vertex, left 0 in new ones
    uint8_t extra;      // interpolated like the colour bytes
    float u;            // texels of level 0
    float v;
};
static_assert(sizeof(ClipVertex) == 32, "a clip vertex is 32 bytes");
static_assert(offsetof(ClipVertex, blue) == 16 && offsetof(ClipVertex, alpha) == 19);
static_assert(offsetof(ClipVertex, extra) == 23 && offsetof(ClipVertex, u) == 24);

// ((blue + green + red) / 4 + 32) & 255: 32..223 for any colour.
inline int VertexLight(const ClipVertex& v) {
    return ((v.blue + v.green + v.red) / 4 + 32) & 255;
}
