#include "poly_grids.h"

#include <cmath>

#include "console_vars.h"
#include "mode_setup.h"
#include "model_draw.h"
#include "module_services.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "spans.h"
#include "textures.h"

GridDrawStats g_gridStats;

namespace {

ClipVertex* g_gridVertices;
uint32_t g_gridCapacity;

// Grids larger than this many points are not drawn.
constexpr uint32_t kMaxGridPoints = 1u << 20;

bool EnsureGridScratch(uint32_t points) {
    if (points <= g_gridCapacity) return true;
    RenFree(g_gridVertices);
    g_gridVertices = static_cast<ClipVertex*>(RenAlloc(sizeof(ClipVertex) * points));
    g_gridCapacity = g_gridVertices ? points : 0;
    return g_gridVertices != nullptr;
}

inline uint8_t Byte(float v) {
    return uint8_t(v > 0.0f ? (v < 255.0f ? lrintf(v) : 255) : 0);
}

} // namespace

void GridTypeStart(void) {
    g_gridVertices = nullptr;
    g_gridCapacity = 0;
}

void GridTypeStop(void) {
    RenFree(g_gridVertices);
    g_gridVertices = nullptr;
    g_gridCapacity = 0;
}

void GridTypeFrame(void) {
    QueueEmpty(&g_queues.grids[0], &g_objectQueuePool);
    QueueEmpty(&g_queues.grids[1], &g_objectQueuePool);
    g_gridStats = GridDrawStats{};
}

void QueuePolyGrid(RenderObject* object) {
    if (!g_cv.DrawPolyGrids) return;
    QueuePush(&g_queues.grids[object->alpha == 255 ? 0 : 1], &g_objectQueuePool, object);
}

void DrawPolyGrid(const RenderPolyGrid* grid) {
    const RenderObject& o = grid->object;
    const uint32_t gw = grid->width, gh = grid->height;
    if (!grid->heights || !grid->colours || gw < 2 || gh < 2) return;
    if (uint64_t(gw) * gh > kMaxGridPoints) return;
    if (!AllFinite(o.position, 3) || !AllFinite(o.scale, 3)) return;

    // The grid's space: position, rotation, scale.
    float x = o.rotation[0], y = o.rotation[1], z = o.rotation[2], w = o.rotation[3];
    if (!AllFinite(o.rotation, 4)) x = y = z = 0.0f, w = 1.0f;
    float r[3][3];
    QuaternionMatrix(x, y, z, w, r);
    auto toWorld = [&](float lx, float ly, float lz, float out[3]) {
        const float p[3] = {lx * o.scale[0], ly * o.scale[1], lz * o.scale[2]};
        for (int i = 0; i < 3; ++i)
            out[i] = o.position[i] + r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2];
    };

    // 1. Frustum test with the bounding sphere.
    const float ex = float(gw - 1), ez = float(gh - 1);
    const float maxScale =
        std::fmax(std::fabs(o.scale[0]), std::fmax(std::fabs(o.scale[1]), std::fabs(o.scale[2])));
    const float radius = 0.5f * std::sqrt(ex * ex + 256.0f * 256.0f + ez * ez) * maxScale + 1.0f;
    float centre[3];
    toWorld(ex * 0.5f, 0.0f, ez * 0.5f, centre);
    uint32_t mask;
    if (!SphereClipMask(centre, radius, &mask)) return;
    if (!EnsureGridScratch(gw * gh)) return;

    // 2. Texture.
    SoftTexture* texture =
        grid->texture ? static_cast<SoftTexture*>(grid->texture->moduleTexture) : nullptr;
    const bool bound = texture && BindTexture(texture, 0);
    if (!bound) UnbindTexture();
    float su = 0.0f, sv = 0.0f;
    if (bound) {
        const float w0 = float(texture->levels[0].width), h0 = float(texture->levels[0].height);
        su = (grid->textureWidth ? w0 / float(grid->textureWidth) : 1.0f) * grid->textureScaleU;
        sv = (grid->textureHeight ? h0 / float(grid->textureHeight) : 1.0f) * grid->textureScaleV;
    }

    // 3. Vertices in camera space.
    const bool lowered = (o.flags & RENDER_GRID_LOWERED) != 0;
    for (uint32_t j = 0; j < gh; ++j)
        for (uint32_t i = 0; i < gw; ++i) {
            const int h = grid->heights[j * gw + i];
            float world[3];
            toWorld(float(i), float(lowered ? h - 128 : h), float(j), world);
            ClipVertex& v = g_gridVertices[j * gw + i];
            v = ClipVertex{};
            v.x = world[0];
            v.y = world[1];
            v.z = world[2];
            TransformVertex(&v);
            v.u = (float(i) + grid->panU) * su;
            v.v = (float(j) + grid->panV) * sv;
            const RenderGridColour& c = grid->colours[h + 128];
            v.red = Byte(c.red);
            v.green = Byte(c.green);
            v.blue = Byte(c.blue);
            v.alpha = Byte(c.alpha * float(o.alpha) / 255.0f);
        }

    // 4. Two triangles a cell.
    const bool flat = g_cv.DrawFlat || !bound;
    for (uint32_t j = 0; j + 1 < gh; ++j)
        for (uint32_t i = 0; i + 1 < gw; ++i) {
            const uint32_t a = j * gw + i, b = a + 1, c = a + gw, d = c + 1;
            const uint32_t tris[2][3] = {{a, c, b}, {b, c, d}};
            for (const auto& t : tris) {
                ClipVertex v[3] = {g_gridVertices[t[0]], g_gridVertices[t[1]],
                                   g_gridVertices[t[2]]};
                ClipVertex* list = v;
                const int n = ClipToMask(&list, 3, mask);
                if (n < 3) continue;
                for (int k = 0; k < n; ++k)
                    ProjectVertex(&list[k]);
                const bool drawn =
                    flat ? DrawPolygon(list, n, Pack555(v[0].red, v[0].green, v[0].blue), 255, 1,
                                       DrawSpansFlat)
                         : DrawPolygon(list, n, 0, 255, 1, DrawSpansOpaque);
                if (drawn) ++g_gridStats.triangles;
            }
        }
    ++g_gridStats.grids;
}

void DrawGridList(const SceneDescription*, int list) {
    if (!g_cv.DrawPolyGrids || list < 0 || list > 1) return;
    for (QueueNode* node = g_queues.grids[list].head; node; node = node->next)
        DrawPolyGrid(reinterpret_cast<const RenderPolyGrid*>(node->object));
    UnbindTexture();
}
