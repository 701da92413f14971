/*
 * Builds the view for a scene and carries polygons from world space to filled spans. Camera space
 * here is scaled so that the frustum sides are x = ±z and y = ±z, and the view also keeps
 * world-space clip planes and the far corners. A polygon is transformed, clipped against the
 * planes named in a mask, and projected to screen x, y, 1/z and a depth of 0..1. Gradients are
 * then fitted for depth, 1/z and perspective-correct texture coordinates, the edges are
 * scan-converted into left and right bounds for each row, and the rows go to a span routine.
 * SetUpView must run before any transform, since they all read ctx.view. ClipToMask, FitGradients
 * and ScanConvert write the shared buffers in ctx.pipeline, which the span routine then reads, so
 * one polygon is in flight at a time.
 */
#include "poly_pipeline.h"

#include <climits>
#include <cmath>

#include "console_vars.h"
#include "frame_buffer.h"
#include "rastel_context.h"
#include "textures.h"
#include "world_render.h"

namespace {

// With M = toCamera, the normal becomes Mᵀn and the distance is shifted by the camera position,
// then both are scaled to unit length when the length is not 0. With an identity rotation and the
// camera at z = 100, the near plane becomes world z ≥ 107.
void SetPlane(ViewSetup& view, int index, const float camNormal[3], float camDistance) {
    // A camera-space plane n · p_cam ≥ d becomes (Mᵀn) · p ≥ d + (Mᵀn) · c.
    const float(*m)[3] = view.toCamera;
    float n[3];
    for (int i = 0; i < 3; ++i)
        n[i] = m[0][i] * camNormal[0] + m[1][i] * camNormal[1] + m[2][i] * camNormal[2];
    float d = camDistance + n[0] * view.camera[0] + n[1] * view.camera[1] + n[2] * view.camera[2];
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0.0f) {
        for (float& c : n)
            c /= len;
        d /= len;
    }
    float* p = view.planes[index];
    p[0] = n[0];
    p[1] = n[1];
    p[2] = n[2];
    p[3] = d;
}

// Camera space back to world space: c + Rᵀ · (tx · x, ty · y, z), for a
// rotation scaled to be orthonormal.
void CameraToWorld(const ViewSetup& view, float x, float y, float z, float out[3]) {
    // Multiplying by tx and ty undoes the division of toCamera's first two rows.
    const float cx = view.tx * x, cy = view.ty * y;
    for (int i = 0; i < 3; ++i)
        out[i] = view.camera[i] + view.rotation[0][i] * cx + view.rotation[1][i] * cy +
                 view.rotation[2][i] * z;
}

bool Finite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Clamping to ±2^20 keeps very large or infinite y values inside int.
inline int CeilRow(float y) {
    float c = std::ceil(y);
    return c < -1048576.0f ? -1048576 : c > 1048576.0f ? 1048576 : int(c);
}

// Byte interpolation rounded to the nearest integer.
inline uint8_t LerpByte(uint8_t a, uint8_t b, float t) {
    // With a = 10, b = 20 and t = 0.3, this gives 13.
    long r = lrintf(float(a) + (float(b) - float(a)) * t);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Signed distance inside the plane (positive inside); the inside test of
// each plane as the clippers use it.
inline float PlaneValue(const ViewSetup& view, const ClipVertex& v, uint32_t plane) {
    // The value is exactly 0 on the plane, with the same sign rule as Inside.
    switch (plane) {
    case kClipNear:
        return v.z - view.nearZ;
    case kClipFar:
        return view.farZ - v.z;
    case kClipLeft:
        return v.x + v.z;
    case kClipTop:
        return v.z - v.y;
    case kClipRight:
        return v.z - v.x;
    default:
        return v.y + v.z; // bottom
    }
}

// Near and far are inclusive but the four sides are strict, so a vertex exactly on a side counts
// as outside and is replaced by a crossing.
inline bool Inside(const ViewSetup& view, const ClipVertex& v, uint32_t plane) {
    switch (plane) {
    case kClipNear:
        return v.z >= view.nearZ;
    case kClipFar:
        return v.z <= view.farZ;
    case kClipLeft:
        return v.x > -v.z;
    case kClipTop:
        return v.y < v.z;
    case kClipRight:
        return v.x < v.z;
    default:
        return v.y > -v.z; // bottom
    }
}

// The vertex where the edge a → b crosses the plane, its plane coordinate
// set exactly.
ClipVertex Crossing(const ViewSetup& view, const ClipVertex& a, const ClipVertex& b,
                    uint32_t plane) {
    const float fa = PlaneValue(view, a, plane), fb = PlaneValue(view, b, plane);
    // t runs from a (0) to b (1); with near 7, a.z = 5 and b.z = 15, fa = −2 and fb = 8, so t =
    // 0.2 and z lands on 7.
    const float t = fa / (fa - fb);
    ClipVertex r{};
    r.x = a.x + (b.x - a.x) * t;
    r.y = a.y + (b.y - a.y) * t;
    r.z = a.z + (b.z - a.z) * t;
    r.u = a.u + (b.u - a.u) * t;
    r.v = a.v + (b.v - a.v) * t;
    // The crossing coordinate is set exactly, so rounding cannot leave the new vertex a hair
    // outside the plane it was clipped to.
    switch (plane) {
    case kClipNear:
        r.z = view.nearZ;
        break;
    case kClipFar:
        r.z = view.farZ;
        break;
    case kClipLeft:
        r.x = -r.z;
        break;
    case kClipTop:
        r.y = r.z;
        break;
    case kClipRight:
        r.x = r.z;
        break;
    default:
        r.y = -r.z;
        break;
    }
    // Colours and extra are interpolated linearly along the camera-space edge, each rounded and
    // clamped to a byte.
    r.blue = LerpByte(a.blue, b.blue, t);
    r.green = LerpByte(a.green, b.green, t);
    r.red = LerpByte(a.red, b.red, t);
    r.alpha = LerpByte(a.alpha, b.alpha, t);
    r.extra = LerpByte(a.extra, b.extra, t);
    return r;
}

} // namespace

void QuaternionMatrix(float x, float y, float z, float w, float r[3][3]) {
    const float len2 = x * x + y * y + z * z + w * w;
    // A zero quaternion gives s = 0, the identity.
    const float s = len2 > 0.0f ? 2.0f / len2 : 0.0f;
    // s = 2 / len² also handles quaternions that are not unit length; (0, 0, 0, 2) gives s = 0.5
    // and the identity.
    r[0][0] = 1.0f - s * (y * y + z * z);
    r[0][1] = s * (x * y - z * w);
    r[0][2] = s * (x * z + y * w);
    r[1][0] = s * (x * y + z * w);
    r[1][1] = 1.0f - s * (x * x + z * z);
    r[1][2] = s * (y * z - x * w);
    r[2][0] = s * (x * z - y * w);
    r[2][1] = s * (y * z + x * w);
    r[2][2] = 1.0f - s * (x * x + y * y);
}

void ObjectRotationMatrix(const float q[4], float r[3][3]) {
    bool usable = true;
    // Any component larger than kMaxObjectRotation gives the identity instead of a matrix with
    // huge entries.
    for (int i = 0; i < 4; ++i)
        usable = usable && std::fabs(q[i]) <= kMaxObjectRotation; // NaN fails too
    if (usable)
        QuaternionMatrix(q[0], q[1], q[2], q[3], r);
    else
        QuaternionMatrix(0.0f, 0.0f, 0.0f, 1.0f, r);
}

bool SetUpView(RastelContext& ctx, const SceneDescription* scene) {
    if (!scene) return false;
    if (!Finite(scene->cameraPos, 3) || !Finite(scene->cameraRot, 4) ||
        !std::isfinite(scene->fovX) || !std::isfinite(scene->fovY))
        return false;
    // A field of view outside (0, π) has no finite, positive tangent.
    if (!(scene->fovX > 0.0f && scene->fovX < 3.14159f && scene->fovY > 0.0f &&
          scene->fovY < 3.14159f))
        return false;
    const int32_t* rect = scene->viewRect;
    // An empty or inverted rectangle is rejected; (0, 0, 320, 200) passes.
    if (rect[2] <= rect[0] || rect[3] <= rect[1]) return false;

    SceneState& sc = ctx.scene;
    // The counter only rises for scenes that were accepted.
    ++sc.counter;
    sc.scene = scene;
    sc.frameCode = scene->frameCode;
    for (int i = 0; i < 6; ++i)
        sc.lightColours[i] = scene->lightColours[i];
    for (int i = 0; i < 3; ++i) {
        sc.colourScale[i] = scene->colourScale[i];
        float b = scene->colourScale[i] * 255.0f;
        // colourScale 0.6 gives byte 153; values of 1 or more give 255, and negative values give
        // 0.
        sc.colourScaleBytes[i] = uint8_t(b > 0.0f ? (b < 255.0f ? lrintf(b) : 255) : 0);
    }
    sc.fogLevel = 0;
    // Only kind 1 with a world sets up the world's visible set; any other scene clears it.
    if (scene->kind == 1 && scene->world)
        SetUpWorldView(ctx, scene);
    else
        ctx.view.visibleSet = nullptr;

    ViewSetup& v = ctx.view;
    v.target = FrameTarget(ctx);
    v.nearZ = 7.0f;
    float far = scene->farZ;
    // far is clamped to 3..50000, and NaN gives 3 because the comparison fails.
    v.farZ = !(far >= 3.0f) ? 3.0f : far > 50000.0f ? 50000.0f : far;
    v.tx = std::tan(scene->fovX * 0.5f);
    v.ty = std::tan(scene->fovY * 0.5f);
    v.left = float(rect[0]);
    v.top = float(rect[1]);
    // Each edge sits 0.1 inside its exclusive bound: for a rectangle 0..320, right is 319.9, hw is
    // 159.95 and cx is 159.95.
    v.right = float(rect[2]) - 0.1f;
    v.bottom = float(rect[3]) - 0.1f;
    v.hw = (v.right - v.left) / 2.0f;
    v.hh = (v.bottom - v.top) / 2.0f;
    v.cx = v.left + v.hw;
    v.cy = v.top + v.hh;
    v.projX = v.hw - 0.0001f;
    v.projY = v.hh - 0.0001f;
    // Depth is Q(1 − nearZ / z), which is 0 at nearZ and 1 at farZ; near 7 and far 7000 give Q ≈
    // 1.001.
    v.Q = v.farZ / (v.farZ - v.nearZ);

    const float* q = scene->cameraRot;
    QuaternionMatrix(q[0], q[1], q[2], q[3], v.rotation);
    const float(*r)[3] = v.rotation;
    for (int i = 0; i < 3; ++i) {
        v.camera[i] = scene->cameraPos[i];
        // Dividing the x and y rows by tan(fov / 2) puts the frustum sides at x = ±z and y = ±z.
        v.toCamera[0][i] = r[0][i] / v.tx;
        v.toCamera[1][i] = r[1][i] / v.ty;
        v.toCamera[2][i] = r[2][i];
    }

    // The planes and corners depend on the camera, rotation, near and far, so they are rebuilt
    // only once all of these are set.
    RefreshViewPlanes(v);
    // A new view starts with every plane active.
    v.clipMask = kClipAll;
    return true;
}

void RefreshViewPlanes(ViewSetup& v) {
    // Q is worked out again here, so this call alone brings the view up to date after near or far
    // changes.
    v.Q = v.farZ / (v.farZ - v.nearZ);
    // Camera-space planes, inside where n · p ≥ d.
    const float nearN[3] = {0, 0, 1}, farN[3] = {0, 0, -1}, leftN[3] = {1, 0, 1},
                topN[3] = {0, -1, 1}, rightN[3] = {-1, 0, 1}, bottomN[3] = {0, 1, 1};
    // Indices 0 to 5 hold near, far, left, top, right and bottom, as world-space planes with n · p
    // ≥ d inside.
    SetPlane(v, 0, nearN, v.nearZ);
    SetPlane(v, 1, farN, -v.farZ);
    SetPlane(v, 2, leftN, 0.0f);
    SetPlane(v, 3, topN, 0.0f);
    SetPlane(v, 4, rightN, 0.0f);
    SetPlane(v, 5, bottomN, 0.0f);
    // Corner 0 is the eye; corners 1 to 4 are the far-plane corners, going top-left, top-right,
    // bottom-right and bottom-left, since screen y grows as camera y falls.
    for (int i = 0; i < 3; ++i)
        v.corners[0][i] = v.camera[i];
    const float f = v.farZ;
    CameraToWorld(v, -f, f, f, v.corners[1]);
    CameraToWorld(v, f, f, f, v.corners[2]);
    CameraToWorld(v, f, -f, f, v.corners[3]);
    CameraToWorld(v, -f, -f, f, v.corners[4]);
}

void TransformVertex(const ViewSetup& view, ClipVertex* p) {
    const float dx = p->x - view.camera[0], dy = p->y - view.camera[1], dz = p->z - view.camera[2];
    const float(*m)[3] = view.toCamera;
    p->x = m[0][0] * dx + m[0][1] * dy + m[0][2] * dz;
    p->y = m[1][0] * dx + m[1][1] * dy + m[1][2] * dz;
    p->z = m[2][0] * dx + m[2][1] * dy + m[2][2] * dz;
}

void ProjectVertex(const ViewSetup& view, ClipVertex* p) {
    // z must be above 0, as it is after near clipping; w = 1/z is kept for perspective-correct
    // interpolation.
    const float w = 1.0f / p->z;
    p->w = w;
    p->x = view.cx + view.projX * p->x * w;
    p->y = view.cy - view.projY * p->y * w;
    p->z = view.Q * (1.0f - view.nearZ * w);
}

// Joins TransformVertex and ProjectVertex into one matrix, so unclipped polygons skip the
// camera-space step.
void TransformProjectVertices(const ViewSetup& view, ClipVertex* v, int count) {
    // Screen x · z, screen y · z and z as one 3 × 4 matrix of world position.
    const float(*m)[3] = view.toCamera;
    float c[3][4];
    for (int i = 0; i < 3; ++i) {
        const float sx = view.projX * m[0][i] + view.cx * m[2][i];
        const float sy = -view.projY * m[1][i] + view.cy * m[2][i];
        c[0][i] = sx;
        c[1][i] = sy;
        c[2][i] = m[2][i];
    }
    // The fourth column is −C · camera, which takes the camera translation into the matrix.
    for (int r = 0; r < 3; ++r)
        c[r][3] = -(c[r][0] * view.camera[0] + c[r][1] * view.camera[1] + c[r][2] * view.camera[2]);
    for (int i = 0; i < count; ++i) {
        ClipVertex& p = v[i];
        const float sx = c[0][0] * p.x + c[0][1] * p.y + c[0][2] * p.z + c[0][3];
        const float sy = c[1][0] * p.x + c[1][1] * p.y + c[1][2] * p.z + c[1][3];
        const float z = c[2][0] * p.x + c[2][1] * p.y + c[2][2] * p.z + c[2][3];
        const float w = 1.0f / z;
        p.x = sx * w;
        p.y = sy * w;
        p.z = view.Q * (1.0f - view.nearZ * w);
        p.w = w;
    }
}

// On no output, or on a polygon fully inside the plane, result stays the input and out is
// untouched. Overflowing capacity drops the whole polygon by returning 0.
int ClipPolygon(const ViewSetup& view, const ClipVertex* in, int count, ClipVertex* out,
                int capacity, uint32_t plane, const ClipVertex** result) {
    *result = in;
    if (count < 1) return 0;
    int inside = 0;
    for (int i = 0; i < count; ++i)
        inside += Inside(view, in[i], plane);
    if (inside == 0) return 0;
    if (inside == count) return count;
    int n = 0;
    // The previous vertex starts as the last one, so the closing edge is handled. Each step keeps
    // prev when it is inside and adds a crossing when the edge changes side; a triangle with one
    // vertex outside becomes four vertices.
    const ClipVertex* prev = &in[count - 1];
    bool prevIn = Inside(view, *prev, plane);
    for (int i = 0; i < count; ++i) {
        const ClipVertex* cur = &in[i];
        const bool curIn = Inside(view, *cur, plane);
        if (prevIn) {
            if (n == capacity) return 0;
            out[n++] = *prev;
        }
        if (prevIn != curIn) {
            if (n == capacity) return 0;
            out[n++] = Crossing(view, *prev, *cur, plane);
        }
        prev = cur;
        prevIn = curIn;
    }
    *result = out;
    return n;
}

int ClipToMask(RastelContext& ctx, const ViewSetup& view, ClipVertex** list, int count,
               uint32_t mask) {
    // The near plane goes first, so every later crossing is worked out on vertices with z ≥ nearZ.
    static const uint32_t kOrder[6] = {kClipNear,  kClipLeft,   kClipTop,
                                       kClipRight, kClipBottom, kClipFar};
    ClipVertex(*area)[kClipCapacity] = ctx.pipeline.clipArea;
    ClipVertex* current = *list;
    for (uint32_t plane : kOrder) {
        if (!(mask & plane)) continue;
        // Output alternates between the two areas, so after the first plane the caller's array is
        // only read, never written.
        ClipVertex* out = current == area[0] ? area[1] : area[0];
        const ClipVertex* result;
        count = ClipPolygon(view, current, count, out, kClipCapacity, plane, &result);
        if (count == 0) return 0;
        // When no vertex was outside, result is the current list itself and nothing is copied.
        current = const_cast<ClipVertex*>(result);
    }
    *list = current;
    return count;
}

void ApplyDynamicLights(ClipVertex* v, int count, const float plane[4],
                        const PolygonLightNode* lights) {
    for (const PolygonLightNode* node = lights; node; node = node->next) {
        const PolygonLight* l = node->light;
        if (!l || !(l->radius > 0.0f)) continue;
        // Only the low 8 bits of the weighted luminance are kept. Strength runs from −255 to 255,
        // so lights below 128 darken; white gives about 253, so strength 251.
        const int luminance =
            int(lrintf(0.2968f * l->red + 0.585f * l->green + 0.109f * l->blue)) & 255;
        const int strength = 2 * luminance - 255;
        const float planeDistance = plane[0] * l->position[0] + plane[1] * l->position[1] +
                                    plane[2] * l->position[2] - plane[3];
        // plane[3] is d in n · p = d; a light farther from the polygon's plane than its radius is
        // skipped.
        if (!(std::fabs(planeDistance) < l->radius)) continue;
        const float r2 = l->radius * l->radius;
        for (int i = 0; i < count; ++i) {
            const float dx = v[i].x - l->position[0], dy = v[i].y - l->position[1],
                        dz = v[i].z - l->position[2];
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (!(d2 < r2)) continue;
            const float d = std::sqrt(d2);
            // The fall-off is linear: at half the radius, strength 251 adds about 126 to the red
            // byte, which is then clamped to 0..255.
            const long red = long(v[i].red) + lrintf((1.0f - d / l->radius) * float(strength));
            v[i].red = uint8_t(red < 0 ? 0 : red > 255 ? 255 : red);
        }
    }
}

bool FitGradients(const RastelContext& ctx, const ClipVertex* v, int count, SpanGradients* g) {
    if (count < 3) return false;
    // The first three vertices; when they have (almost) no area, the widest
    // fan triangle from the first vertex instead, so that no plane is made
    // from a division by zero.
    int i1 = 1, i2 = 2;
    // The cross product of the screen edges from vertex 0 to vertices a and b, i.e. twice the
    // signed area.
    auto area = [&](int a, int b) {
        return (v[b].x - v[0].x) * (v[a].y - v[0].y) - (v[b].y - v[0].y) * (v[a].x - v[0].x);
    };
    float nz = area(1, 2);
    if (std::fabs(nz) < 1e-4f) {
        for (int k = 2; k + 1 < count; ++k) {
            const float a = area(k, k + 1);
            if (std::fabs(a) > std::fabs(nz)) {
                nz = a;
                i1 = k;
                i2 = k + 1;
            }
        }
        // When even the widest fan triangle is below 1e-6, the polygon is treated as having no
        // area and is not drawn.
        if (std::fabs(nz) < 1e-6f) return false;
    }
    const ClipVertex &p0 = v[0], &p1 = v[i1], &p2 = v[i2];
    const float dx1 = p1.x - p0.x, dy1 = p1.y - p0.y, dx2 = p2.x - p0.x, dy2 = p2.y - p0.y;
    // Fits f = gx·x + gy·y + origin through the three points. nx, ny and nz all have the opposite
    // sign to the plane's cross product, so the signs cancel. Values 0, 1 and 0 at (0,0), (1,0)
    // and (0,1) give nz = −1, nx = 1, gx = 1 and gy = 0.
    auto fit = [&](float f0, float f1, float f2, float* gx, float* gy, float* origin) {
        const float df1 = f1 - f0, df2 = f2 - f0;
        const float nx = df1 * dy2 - dy1 * df2;
        const float ny = dx1 * df2 - df1 * dx2;
        *gx = -nx / nz;
        *gy = -ny / nz;
        *origin = f0 - *gx * p0.x - *gy * p0.y;
    };
    const TextureBinding& binding = ctx.textures.binding;
    // u and v are scaled by the bound texture's scale and multiplied by w, so they can be
    // interpolated linearly in screen space and divided by w per pixel.
    const float s = binding.texture ? binding.scale : 1.0f;
    fit(p0.z, p1.z, p2.z, &g->depthX, &g->depthY, &g->depthOrigin);
    // The depth step per pixel in fixed point of 65536 × 65535, held to the int32 range.
    const float step = g->depthX * 65536.0f * 65535.0f;
    g->depthStep = step >= 2147483520.0f   ? INT32_MAX
                   : step > -2147483520.0f ? int32_t(lrintf(step))
                                           : INT32_MIN;
    fit(p0.w, p1.w, p2.w, &g->wX, &g->wY, &g->wOrigin);
    // Steps for 16 pixels at a time, for the span routines.
    g->wStep16 = 16.0f * g->wX;
    fit(p0.w * s * p0.u, p1.w * s * p1.u, p2.w * s * p2.u, &g->aX, &g->aY, &g->aOrigin);
    g->aStep16 = 16.0f * g->aX;
    fit(p0.w * s * p0.v, p1.w * s * p1.v, p2.w * s * p2.v, &g->bX, &g->bY, &g->bOrigin);
    g->bStep16 = 16.0f * g->bX;
    return true;
}

bool ScanConvert(RastelContext& ctx, const RasterTarget& target, const ClipVertex* v, int count,
                 int* first, int* end) {
    // The rows are capped at kMaxSpanRows, the size of spanRows.
    const int height = target.height < kMaxSpanRows ? target.height : kMaxSpanRows;
    const float maxX = float(target.width - 1);
    if (count < 3 || height <= 0 || target.width <= 0) return false;
    SpanRow* rows = ctx.pipeline.spanRows;
    int lo = INT_MAX, hi = INT_MIN;
    for (int i = 0; i < count; ++i) {
        const ClipVertex& prev = v[i == 0 ? count - 1 : i - 1];
        const ClipVertex& cur = v[i];
        // An edge covers the rows from ceil(top y) up to ceil(bottom y) − 1, so an edge within one
        // row is skipped.
        const int rowPrev = CeilRow(prev.y), rowCur = CeilRow(cur.y);
        if (rowPrev == rowCur) continue;
        // Downwards edges bound their rows on the right, upwards on the left.
        const bool down = rowPrev < rowCur;
        const ClipVertex& t = down ? prev : cur;
        const ClipVertex& b = down ? cur : prev;
        const int rowTop = down ? rowPrev : rowCur, rowEnd = down ? rowCur : rowPrev;
        const float dy = b.y - t.y;
        const float dxdy = (b.x - t.x) / dy;
        const float lightTop = float(VertexLight(t));
        const float dl = (float(VertexLight(b)) - lightTop) / dy;
        // x starts at the first row crossed, not at the vertex: with t.y = 2.3 the edge starts at
        // row 3, 0.7 × dxdy along.
        float x = t.x + (float(rowTop) - t.y) * dxdy;
        float light = lightTop;
        // The bounds are tracked before clamping; they are clamped to the target once all edges
        // are done.
        if (rowTop < lo) lo = rowTop;
        if (rowEnd > hi) hi = rowEnd;
        int r = rowTop;
        // Rows above the target are skipped by moving x and the light forward by the same number
        // of rows.
        if (r < 0) {
            x += float(-r) * dxdy;
            light += float(-r) * dl;
            r = 0;
        }
        const int stop = rowEnd < height ? rowEnd : height;
        for (; r < stop; ++r) {
            const float sx = x > 0.0f ? (x < maxX ? x : maxX) : 0.0f; // NaN gives 0
            SpanRow& row = rows[r];
            if (down) {
                row.rightX = sx;
                row.rightLight = light;
            } else {
                row.leftX = sx;
                row.leftLight = light;
            }
            x += dxdy;
            light += dl;
        }
    }
    *first = lo < 0 ? 0 : lo;
    *end = hi > height ? height : hi;
    // false when the polygon covers no row inside the target.
    return *end > *first;
}

bool DrawPolygon(RastelContext& ctx, const ViewSetup& view, const ClipVertex* v, int count,
                 uint32_t value, int alpha, int translucent, SpanRoutine routine) {
    if (!v || count < 3 || !routine) return false;
    // Any coordinate that is not finite rejects the polygon before gradients are fitted.
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y) || !std::isfinite(v[i].z) ||
            !std::isfinite(v[i].w) || !std::isfinite(v[i].u) || !std::isfinite(v[i].v))
            return false;
    PipelineScratch& p = ctx.pipeline;
    if (!FitGradients(ctx, v, count, &p.gradients)) return false;
    int first, end;
    if (!ScanConvert(ctx, view.target, v, count, &first, &end)) return false;
    // The routine fills rows from first up to end − 1, using the rows and gradients just written.
    routine(ctx, view.target, p.spanRows, first, end, value, alpha, translucent, &p.gradients);
    return true;
}

bool DrawWorldModelPolygon(RastelContext& ctx, const ViewSetup& view, ClipVertex* v, int count,
                           const float plane[4], const PolygonLightNode* lights, uint32_t clipMask,
                           uint16_t flatValue, SpanRoutine routine) {
    // Only polygons of 3 to 32 vertices are drawn.
    if (!v || count < 3 || count > 32) return false;
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y) || !std::isfinite(v[i].z))
            return false;
    // Lights work on world positions, so they are applied before the vertices are transformed.
    if (lights && plane) ApplyDynamicLights(v, count, plane, lights);
    ClipVertex* list = v;
    int n = count;
    // A zero mask means no plane needs clipping, so the joined transform and projection is used
    // and the caller's vertices are overwritten in place.
    if (clipMask == 0) {
        TransformProjectVertices(view, v, count);
    } else {
        for (int i = 0; i < count; ++i)
            TransformVertex(view, &v[i]);
        n = ClipToMask(ctx, view, &list, count, clipMask);
        if (n < 3) return false;
        for (int i = 0; i < n; ++i)
            ProjectVertex(view, &list[i]);
    }
    // The given routine is used only when a texture is bound and DrawFlat is off; translucency is
    // 0 on both paths.
    if (!ctx.cv.DrawFlat && ctx.textures.binding.texture)
        return DrawPolygon(ctx, view, list, n, 0, 255, 0, routine);
    // The flat fill gets flatValue as its colour.
    return DrawPolygon(ctx, view, list, n, flatValue, 255, 0, DrawSpansFlat);
}
