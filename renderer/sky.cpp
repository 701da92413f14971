#include "sky.h"

#include <cmath>

#include "console_vars.h"
#include "frame_buffer.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "sky_box.h"
#include "span_buffer.h"
#include "textures.h"
#include "world_render.h"

SkyObjectDrawer g_skyObjectDrawer = DrawSkyObjects;

namespace {

constexpr int kMaxSkyPortals = 1024;
const WorldPolygon* g_portals[kMaxSkyPortals];
int g_portalCount = 0;

// The six textures' module objects when all are uploaded.
bool SkyBoxTextures(SoftTexture* out[6]) {
    for (int i = 0; i < 6; ++i) {
        out[i] = g_skyBoxTextures[i] ? static_cast<SoftTexture*>(g_skyBoxTextures[i]->moduleTexture)
                                     : nullptr;
        if (!out[i]) return false;
    }
    return true;
}

// The sky-box faces into the span buffer, seen from the sky camera (only the
// orientation matters: the box stands around it), clipped to the bounds.
void AddSkyBox(WorldRenderObject* world, SoftTexture* const textures[6], const int bounds[4]) {
    for (int f = 0; f < 6; ++f) {
        SoftTexture* t = textures[f];
        const float w = float(t->levels[0].width), h = float(t->levels[0].height);
        // Texel centres from corner to corner, so that no edge wraps round.
        const float uv[4][2] = {
            {0.5f, 0.5f}, {w - 0.5f, 0.5f}, {w - 0.5f, h - 0.5f}, {0.5f, h - 0.5f}};
        SkyBoxFace& face = world->skyFaces[f];
        ClipVertex v[4] = {};
        for (int i = 0; i < 4; ++i) {
            face.vertices[i].u = uv[i][0];
            face.vertices[i].v = uv[i][1];
            const float* p = face.vertices[i].position;
            v[i].x = g_view.camera[0] + p[0];
            v[i].y = g_view.camera[1] + p[1];
            v[i].z = g_view.camera[2] + p[2];
            v[i].u = uv[i][0];
            v[i].v = uv[i][1];
            v[i].red = face.vertices[i].red;
            TransformVertex(&v[i]);
        }
        ClipVertex* list = v;
        const int n = ClipToMask(&list, 4, kClipAll & ~kClipFar);
        if (n < 3) continue;
        for (int i = 0; i < n; ++i)
            ProjectVertex(&list[i]);
        AddFlatDepthPolygon(list, n, t, 0, bounds);
    }
}

// The sky view: the camera's orientation at the sky's origin, near 0.01,
// every axis scaled by SkyScale.
void SetUpSkyView(const WorldData* data, bool scaled) {
    for (int i = 0; i < 3; ++i)
        g_view.camera[i] = data->skyOrigin[i];
    g_view.nearZ = 0.01f;
    if (scaled)
        for (auto& row : g_view.toCamera)
            for (float& c : row)
                c *= g_cv.SkyScale;
    RefreshViewPlanes();
}

} // namespace

void ResetSkyPortals(void) {
    g_portalCount = 0;
}

void QueueSkyPortal(const WorldPolygon* polygon) {
    if (polygon && g_portalCount < kMaxSkyPortals) g_portals[g_portalCount++] = polygon;
}

bool SkyPortalBounds(int bounds[4]) {
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    ClipVertex v[kMaxSpanPolygonVertices];
    for (int k = 0; k < g_portalCount; ++k) {
        const WorldPolygon* p = g_portals[k];
        const int count = p->vertexCount;
        if (count < 3 || count > kMaxSpanPolygonVertices) continue;
        for (int i = 0; i < count; ++i) {
            v[i] = ClipVertex{};
            v[i].x = p->vertices[i].position[0];
            v[i].y = p->vertices[i].position[1];
            v[i].z = p->vertices[i].position[2];
            TransformVertex(&v[i]);
        }
        ClipVertex* list = v;
        const int n = ClipToMask(&list, count, p->clipMask);
        for (int i = 0; i < n; ++i) {
            ProjectVertex(&list[i]);
            if (!std::isfinite(list[i].x) || !std::isfinite(list[i].y)) continue;
            minX = std::fmin(minX, list[i].x);
            maxX = std::fmax(maxX, list[i].x);
            minY = std::fmin(minY, list[i].y);
            maxY = std::fmax(maxY, list[i].y);
        }
    }
    if (!(minX <= maxX && minY <= maxY)) return false;
    auto limit = [](float f, int hi) { return f < 0.0f ? 0 : f > float(hi) ? hi : int(f); };
    bounds[0] = limit(std::floor(minX), g_raster.width);
    bounds[1] = limit(std::floor(minY), g_raster.height);
    bounds[2] = limit(std::ceil(maxX), g_raster.width);
    bounds[3] = limit(std::ceil(maxY), g_raster.height);
    return bounds[2] > bounds[0] && bounds[3] > bounds[1];
}

void DrawSky(WorldRenderObject* world) {
    if (!g_cv.DrawSky || g_portalCount == 0 || !world || !world->data) return;
    const WorldData* data = world->data;
    // A world without sky objects has no sky, whatever the box holds.
    if (!data->skyObjects || data->skyObjectCount == 0) return;
    SoftTexture* textures[6];
    const bool box = SkyBoxTextures(textures);
    if (!box && !g_skyObjectDrawer) return;
    int bounds[4];
    if (!SkyPortalBounds(bounds)) return;

    const ViewSetup saved = g_view;
    if (box) {
        SetUpSkyView(data, false);
        AddSkyBox(world, textures, bounds);
    } else {
        SetUpSkyView(data, true);
        // The objects see a target that is only the sky bounds.
        const RasterTarget full = g_raster;
        g_raster.pixels += size_t(bounds[1]) * full.pitchPixels + bounds[0];
        g_raster.depth += size_t(bounds[1]) * full.depthPitchWords + bounds[0];
        g_raster.width = bounds[2] - bounds[0];
        g_raster.widthFixed = g_raster.width << 16;
        g_raster.height = bounds[3] - bounds[1];
        g_view.cx -= float(bounds[0]);
        g_view.cy -= float(bounds[1]);
        g_view.left -= float(bounds[0]);
        g_view.right -= float(bounds[0]);
        g_view.top -= float(bounds[1]);
        g_view.bottom -= float(bounds[1]);
        for (int y = 0; y < g_raster.height; ++y)
            for (int x = 0; x < g_raster.width; ++x)
                g_raster.depth[size_t(y) * g_raster.depthPitchWords + x] = 0xFFFFFFFFu;
        g_skyObjectDrawer(data->skyObjects, data->skyObjectCount);
        g_raster = full;
    }
    g_view = saved;
}
