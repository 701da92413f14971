/*
 * Draws the world's sky as seen through its sky portals. During a world pass, QueueSkyPortal
 * collects the portal polygons, and ResetSkyPortals empties that list. DrawSky projects the
 * portals to a screen bounding box. When all six box textures exist, it adds the sky-box faces
 * into the span buffer, clipped to that box. Otherwise it passes the sky objects to the registered
 * object drawer, with a view and raster target cut down to the box. Both views keep the camera's
 * orientation but are placed at the world's sky origin.
 */
#include "sky.h"

#include <cmath>

#include "console_vars.h"
#include "frame_buffer.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "rastel_context.h"
#include "sky_box.h"
#include "span_buffer.h"
#include "textures.h"
#include "world_render.h"

namespace {

// The six textures' module objects when all are uploaded.
bool SkyBoxTextures(const RastelContext& ctx, SoftTexture* out[6]) {
    // One missing record or module texture makes the whole box unusable, even though out may
    // already be partly filled.
    HostTextureRecord* const* box = ctx.sky.boxTextures;
    for (int i = 0; i < 6; ++i) {
        out[i] = box[i] ? static_cast<SoftTexture*>(box[i]->moduleTexture) : nullptr;
        if (!out[i]) return false;
    }
    return true;
}

// The sky-box faces into the span buffer, seen from the sky camera (only the
// orientation matters: the box stands around it), clipped to the bounds.
void AddSkyBox(RastelContext& ctx, const ViewSetup& sky, WorldRenderObject* world,
               SoftTexture* const textures[6], const int bounds[4]) {
    for (int f = 0; f < 6; ++f) {
        SoftTexture* t = textures[f];
        // For a 256x256 level, u and v run from 0.5 to 255.5.
        const float w = float(t->levels[0].width), h = float(t->levels[0].height);
        // Texel centres from corner to corner, so that no edge wraps round.
        const float uv[4][2] = {
            {0.5f, 0.5f}, {w - 0.5f, 0.5f}, {w - 0.5f, h - 0.5f}, {0.5f, h - 0.5f}};
        SkyBoxFace& face = world->skyFaces[f];
        ClipVertex v[4] = {};
        for (int i = 0; i < 4; ++i) {
            // The texel coordinates are also written back into the world's face vertices, so each
            // face keeps the ones last used.
            face.vertices[i].u = uv[i][0];
            face.vertices[i].v = uv[i][1];
            const float* p = face.vertices[i].position;
            // Positions are offsets from the sky camera, so the box moves with the camera and only
            // the orientation changes what is seen.
            v[i].x = sky.camera[0] + p[0];
            v[i].y = sky.camera[1] + p[1];
            v[i].z = sky.camera[2] + p[2];
            v[i].u = uv[i][0];
            v[i].v = uv[i][1];
            v[i].red = face.vertices[i].red;
            TransformVertex(sky, &v[i]);
        }
        ClipVertex* list = v;
        // The far plane is left out of the mask, so box faces however distant are never cut by it.
        const int n = ClipToMask(ctx, sky, &list, 4, kClipAll & ~kClipFar);
        if (n < 3) continue;
        for (int i = 0; i < n; ++i)
            ProjectVertex(sky, &list[i]);
        // The bounds limit each face to the portals' screen area.
        AddFlatDepthPolygon(ctx, sky, list, n, t, 0, bounds);
    }
}

// The sky view made from the scene's: the camera's orientation at the sky's
// origin, near 0.01, every axis scaled by SkyScale when `scaled`.
ViewSetup SkyView(const RastelContext& ctx, const WorldData* data, bool scaled) {
    ViewSetup sky = ctx.view;
    for (int i = 0; i < 3; ++i)
        sky.camera[i] = data->skyOrigin[i];
    sky.nearZ = 0.01f;
    // Scaling every toCamera entry scales all camera-space coordinates, e.g. SkyScale 2 doubles
    // them, and RefreshViewPlanes then rebuilds the planes from the changed matrix.
    if (scaled)
        for (auto& row : sky.toCamera)
            for (float& c : row)
                c *= ctx.cv.SkyScale;
    RefreshViewPlanes(sky);
    return sky;
}

} // namespace

void ResetSkyPortals(RastelContext& ctx) {
    ctx.sky.portalCount = 0;
}

void QueueSkyPortal(RastelContext& ctx, const WorldPolygon* polygon) {
    SkyState& sky = ctx.sky;
    // Null portals and any beyond kMaxSkyPortals are dropped silently, and the bounds then leave
    // them out.
    if (polygon && sky.portalCount < kMaxSkyPortals) sky.portals[sky.portalCount++] = polygon;
}

bool SkyPortalBounds(RastelContext& ctx, int bounds[4]) {
    const ViewSetup& view = ctx.view;
    // The extremes start inverted, so if no finite vertex survives, the test after the loop
    // returns false.
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    ClipVertex v[kMaxSpanPolygonVertices];
    for (int k = 0; k < ctx.sky.portalCount; ++k) {
        const WorldPolygon* p = ctx.sky.portals[k];
        const int count = p->vertexCount;
        // Polygons outside 3..kMaxSpanPolygonVertices are skipped because v holds only that many
        // vertices.
        if (count < 3 || count > kMaxSpanPolygonVertices) continue;
        for (int i = 0; i < count; ++i) {
            v[i] = ClipVertex{};
            v[i].x = p->vertices[i].position[0];
            v[i].y = p->vertices[i].position[1];
            v[i].z = p->vertices[i].position[2];
            TransformVertex(view, &v[i]);
        }
        ClipVertex* list = v;
        const int n = ClipToMask(ctx, view, &list, count, p->clipMask);
        for (int i = 0; i < n; ++i) {
            ProjectVertex(view, &list[i]);
            // A non-finite projected vertex is ignored rather than stretching the bounds.
            if (!std::isfinite(list[i].x) || !std::isfinite(list[i].y)) continue;
            minX = std::fmin(minX, list[i].x);
            maxX = std::fmax(maxX, list[i].x);
            minY = std::fmin(minY, list[i].y);
            maxY = std::fmax(maxY, list[i].y);
        }
    }
    if (!(minX <= maxX && minY <= maxY)) return false;
    // Floor on the minima and ceil on the maxima take in partly covered pixels. For example, x
    // from 12.3 to 99.2 gives 12 and 100, and then each value is clamped to 0..hi.
    auto limit = [](float f, int hi) { return f < 0.0f ? 0 : f > float(hi) ? hi : int(f); };
    const RasterTarget& target = view.target;
    bounds[0] = limit(std::floor(minX), target.width);
    bounds[1] = limit(std::floor(minY), target.height);
    bounds[2] = limit(std::ceil(maxX), target.width);
    bounds[3] = limit(std::ceil(maxY), target.height);
    // An area that clamping makes empty, such as a portal wholly left of the screen where both x
    // bounds become 0, counts as no sky.
    return bounds[2] > bounds[0] && bounds[3] > bounds[1];
}

void DrawSky(RastelContext& ctx, WorldRenderObject* world) {
    if (!ctx.cv.DrawSky || ctx.sky.portalCount == 0 || !world || !world->data) return;
    const WorldData* data = world->data;
    // A world without sky objects has no sky, whatever the box holds.
    if (!data->skyObjects || data->skyObjectCount == 0) return;
    SoftTexture* textures[6];
    const bool box = SkyBoxTextures(ctx, textures);
    // Without a full box and without an object drawer there is nothing to draw the sky with.
    if (!box && !ctx.sky.objectDrawer) return;
    int bounds[4];
    if (!SkyPortalBounds(ctx, bounds)) return;

    // A complete box is drawn instead of the sky objects, even when an object drawer is set.
    if (box) {
        AddSkyBox(ctx, SkyView(ctx, data, false), world, textures, bounds);
        return;
    }
    // The objects see a target that is only the sky bounds.
    ViewSetup sky = SkyView(ctx, data, true);
    RasterTarget& t = sky.target;
    // The pixel and depth pointers move to the top-left corner of the bounds, and cx, cy and the
    // view edges shift by the same amount. Projection therefore stays the same while the target
    // starts at that corner; bounds {100, 50, 300, 200} give a 200x150 target starting at row 50,
    // column 100.
    t.pixels += size_t(bounds[1]) * t.pitchPixels + bounds[0];
    t.depth += size_t(bounds[1]) * t.depthPitchWords + bounds[0];
    t.width = bounds[2] - bounds[0];
    // widthFixed keeps the width in 16.16 fixed point, in step with the new width.
    t.widthFixed = t.width << 16;
    t.height = bounds[3] - bounds[1];
    sky.cx -= float(bounds[0]);
    sky.cy -= float(bounds[1]);
    sky.left -= float(bounds[0]);
    sky.right -= float(bounds[0]);
    sky.top -= float(bounds[1]);
    sky.bottom -= float(bounds[1]);
    // Only the depth words inside the bounds are filled with all bits set before the objects draw;
    // depth outside them is left as it was.
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            t.depth[size_t(y) * t.depthPitchWords + x] = 0xFFFFFFFFu;
    ctx.sky.objectDrawer(ctx, sky, data->skyObjects, data->skyObjectCount);
}
