// The polygon pipeline: the view of each scene, vertex transform, clipping
// against the frustum planes, projection, the gradient fit, and the scan
// conversion into the module-wide span rows that a span routine fills.
#pragma once

#include <cstdint>

#include "clip_vertex.h"
#include "rastel_host.h"
#include "spans.h"

// Clip mask bits, tested in the order near, left, top, right, bottom, far.
enum ClipPlaneBit : uint32_t {
    kClipNear = 1,
    kClipFar = 2,
    kClipLeft = 4,
    kClipTop = 8,
    kClipRight = 16,
    kClipBottom = 32,
    kClipAll = 63,
};

// The view of the current scene, rebuilt by every RenderScene.
struct ViewSetup {
    float nearZ;                    // 7; model drawing may lower it for one model
    float farZ;                     // 3..50000
    float tx, ty;                   // tan of half the fields of view
    float left, top, right, bottom; // screen rectangle (right, bottom less 0.1)
    float hw, hh, cx, cy;           // half sizes and centre
    float projX, projY;             // hw − 0.0001, hh − 0.0001
    float Q;                        // far / (far − near)
    float rotation[3][3];           // from the camera quaternion, scaled by 2 / |q|²
    float camera[3];                // camera position
    float toCamera[3][3];           // diag(1 / tx, 1 / ty, 1) · rotation
    float planes[6][4];             // world-space frustum planes by bit order (near, far,
                                    // left, top, right, bottom): normal, distance;
                                    // inside where normal · p − distance ≥ 0
    float corners[5][3];            // camera, then the four far corners
    uint32_t clipMask;              // all six planes
    const void* visibleSet;         // the viewer's visible set; null without a world
};
extern ViewSetup g_view;

// What the scene hands on to the passes besides the view.
struct SceneState {
    const SceneDescription* scene;
    uint32_t counter; // scenes drawn so far
    uint16_t frameCode;
    float lightColours[6];
    float colourScale[3];
    uint8_t colourScaleBytes[3]; // colourScale × 255
    int fogLevel;                // CoolFog: (255 − light grid sample) / 4
};
extern SceneState g_scene;

// The rotation matrix of the quaternion (x, y, z, w), for column vectors,
// scaled by 2 / |q|² so that any length turns alike; zero gives the identity.
void QuaternionMatrix(float x, float y, float z, float w, float r[3][3]);

// Builds g_view and g_scene from the scene description. False when the
// description is unusable (non-finite camera or field of view); nothing is
// drawn then.
bool SetUpView(const SceneDescription* scene);
// Recomputes Q, the world-space frustum planes and the pyramid corners from
// g_view's camera, transform, near and far distances (a second view, such
// as the sky's, made by changing those).
void RefreshViewPlanes(void);

// World position → camera space, in place.
void TransformVertex(ClipVertex* v);
// Camera space → screen x, y, depth and w, in place (z must be positive).
void ProjectVertex(ClipVertex* v);
// World position straight to the screen through the combined matrix, for
// objects wholly inside the view (empty clip mask).
void TransformProjectVertices(ClipVertex* v, int count);

// Clips `count` vertices against one plane (a ClipPlaneBit). Returns the
// number of vertices of the result, 0 when the polygon lies wholly outside.
// *result is `in` when every vertex is inside (nothing written), else `out`.
// A result that would not fit `capacity` drops the polygon.
int ClipPolygon(const ClipVertex* in, int count, ClipVertex* out, int capacity, uint32_t plane,
                const ClipVertex** result);
// Clips against every plane in `mask`, in the order near, left, top, right,
// bottom, far, through the module's clip areas. Returns the count (0:
// dropped); *list then points at the result.
int ClipToMask(ClipVertex** list, int count, uint32_t mask);

// A dynamic light as polygon lighting reads it.
struct PolygonLight {
    float position[3];
    float radius;
    uint8_t red, green, blue;
};
// A polygon's light list, 8-byte nodes in a 32-bit build.
struct PolygonLightNode {
    const PolygonLight* light;
    PolygonLightNode* next;
};
// Adds each light of the list to the red byte of the vertices it reaches
// (vertices still in world space); plane = normal, distance of the polygon.
void ApplyDynamicLights(ClipVertex* v, int count, const float plane[4],
                        const PolygonLightNode* lights);

// The span rows, one per screen row, shared by every polygon.
constexpr int kMaxSpanRows = 4096;
extern SpanRow g_spanRows[kMaxSpanRows];
extern SpanGradients g_gradients;

// Fits the gradients to projected vertices with the bound level's scale.
// False when the polygon has no area.
bool FitGradients(const ClipVertex* v, int count, SpanGradients* g);
// Scan-converts projected vertices into g_spanRows; *first and *end (row
// range, end exclusive, limited to the target). False when no row is left.
bool ScanConvert(const ClipVertex* v, int count, int* first, int* end);
// Draws projected vertices: gradients, span rows, then the span routine with
// `value`, alpha and the translucent flag. True when the routine was called.
// Polygons with non-finite coordinates are skipped.
bool DrawPolygon(const ClipVertex* v, int count, uint32_t value, int alpha, int translucent,
                 SpanRoutine routine);

// The world-model polygon path once its vertices are taken from the record
// (world positions, u, v, colour bytes; the caller reverses them for a back
// side): the light list (may be null) with the polygon's plane, transform,
// clipping with clipMask (an empty mask projects through the combined
// matrix), projection, then DrawPolygon with alpha 255 and `routine`, or the
// flat routine with flatValue when DrawFlat is set or nothing is bound.
// `v` is worked on in place; at most 32 vertices. True when drawn.
bool DrawWorldModelPolygon(ClipVertex* v, int count, const float plane[4],
                           const PolygonLightNode* lights, uint32_t clipMask, uint16_t flatValue,
                           SpanRoutine routine);
