// The polygon pipeline: the view of each scene, vertex transform, clipping
// against the frustum planes, projection, the gradient fit, and the scan
// conversion into the context's span rows that a span routine fills.
#pragma once

#include <cstdint>

#include "clip_vertex.h"
#include "frame_buffer.h"
#include "rastel_host.h"
#include "spans.h"

struct RastelContext;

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

// A view: the camera, its projection onto a screen rectangle, and the
// raster target it draws into. Each RenderScene rebuilds the scene's view;
// a nested view (the sky's, a model's with a lowered near plane) is a copy
// changed for the purpose and handed to the stages in its place.
struct ViewSetup {
    float nearZ;                    // 7; lower in a model's or the sky's view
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
    RasterTarget target;            // what the view draws into
};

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

// Two areas the clippers write into by turns. A convex polygon gains at most
// one vertex per plane; the margin covers the callers' largest polygons.
constexpr int kClipCapacity = 64;
// The span rows, one per screen row, shared by every polygon.
constexpr int kMaxSpanRows = 4096;

// The pipeline's work areas, reused for every polygon.
struct PipelineScratch {
    ClipVertex clipArea[2][kClipCapacity];
    SpanRow spanRows[kMaxSpanRows];
    SpanGradients gradients;
};

// The rotation matrix of the quaternion (x, y, z, w), for column vectors,
// scaled by 2 / |q|² so that any length turns alike; zero gives the identity.
void QuaternionMatrix(float x, float y, float z, float w, float r[3][3]);
// The rotation of an object's quaternion (x, y, z, w). One that is not
// finite or has a component beyond ±kMaxObjectRotation is no rotation (the
// identity): the matrix is scaled by 1 / |q|², so any rotation can be sent
// with small components, larger ones only come from broken data, and far
// larger ones overflow the matrix into infinities and NaNs. The whole
// quaternion is dropped, since one component replaced would make another,
// arbitrary rotation.
constexpr float kMaxObjectRotation = 100000.0f;
void ObjectRotationMatrix(const float q[4], float r[3][3]);

// Builds ctx.view (drawing into the whole frame) and ctx.scene from the
// scene description. False when the description is unusable (non-finite
// camera or field of view); nothing is drawn then.
bool SetUpView(RastelContext& ctx, const SceneDescription* scene);
// Recomputes Q, the world-space frustum planes and the pyramid corners from
// the view's camera, transform, near and far distances (a second view, such
// as the sky's, made by changing those).
void RefreshViewPlanes(ViewSetup& view);

// World position → camera space, in place.
void TransformVertex(const ViewSetup& view, ClipVertex* v);
// Camera space → screen x, y, depth and w, in place (z must be positive).
void ProjectVertex(const ViewSetup& view, ClipVertex* v);
// World position straight to the screen through the combined matrix, for
// objects wholly inside the view (empty clip mask).
void TransformProjectVertices(const ViewSetup& view, ClipVertex* v, int count);

// Clips `count` vertices against one plane (a ClipPlaneBit) of the view.
// Returns the number of vertices of the result, 0 when the polygon lies
// wholly outside. *result is `in` when every vertex is inside (nothing
// written), else `out`. A result that would not fit `capacity` drops the
// polygon.
int ClipPolygon(const ViewSetup& view, const ClipVertex* in, int count, ClipVertex* out,
                int capacity, uint32_t plane, const ClipVertex** result);
// Clips against every plane in `mask`, in the order near, left, top, right,
// bottom, far, through the context's clip areas. Returns the count (0:
// dropped); *list then points at the result.
int ClipToMask(RastelContext& ctx, const ViewSetup& view, ClipVertex** list, int count,
               uint32_t mask);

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

// Fits the gradients to projected vertices with the bound level's scale.
// False when the polygon has no area.
bool FitGradients(const RastelContext& ctx, const ClipVertex* v, int count, SpanGradients* g);
// Scan-converts projected vertices into the context's span rows for the
// target; *first and *end (row range, end exclusive, limited to the target).
// False when no row is left.
bool ScanConvert(RastelContext& ctx, const RasterTarget& target, const ClipVertex* v, int count,
                 int* first, int* end);
// Draws projected vertices into the view's target: gradients, span rows,
// then the span routine with `value`, alpha and the translucent flag. True
// when the routine was called. Polygons with non-finite coordinates are
// skipped.
bool DrawPolygon(RastelContext& ctx, const ViewSetup& view, const ClipVertex* v, int count,
                 uint32_t value, int alpha, int translucent, SpanRoutine routine);

// The world-model polygon path once its vertices are taken from the record
// (world positions, u, v, colour bytes; the caller reverses them for a back
// side): the light list (may be null) with the polygon's plane, transform,
// clipping with clipMask (an empty mask projects through the combined
// matrix), projection, then DrawPolygon with alpha 255 and `routine`, or the
// flat routine with flatValue when DrawFlat is set or nothing is bound.
// `v` is worked on in place; at most 32 vertices. True when drawn.
bool DrawWorldModelPolygon(RastelContext& ctx, const ViewSetup& view, ClipVertex* v, int count,
                           const float plane[4], const PolygonLightNode* lights, uint32_t clipMask,
                           uint16_t flatValue, SpanRoutine routine);
