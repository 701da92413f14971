/*
 * Queues poly-grid objects into an opaque or a translucent list and draws each one as a height
 * field. It is a gw × gh lattice whose height bytes pick the colour of each point; each cell is
 * split into two triangles, which are clipped, projected and filled through the shared polygon
 * pipeline. GridTypeStart and GridTypeStop bracket a scratch vertex buffer in ctx.grids that grows
 * to fit the largest grid and is reused by every grid drawn. GridTypeFrame empties both lists and
 * zeroes the stats before the visible-set pass queues grids, and DrawGridList draws one list per
 * call.
 */
#include "poly_grids.h"

#include <cmath>

#include "console_vars.h"
#include "mode_setup.h"
#include "model_draw.h"
#include "module_services.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "rastel_context.h"
#include "spans.h"
#include "textures.h"

namespace {

// Grids larger than this many points are not drawn.
constexpr uint32_t kMaxGridPoints = 1u << 20;

// The buffer only ever grows: a smaller grid reuses it. The old buffer is freed before the new
// allocation, so a failed allocation leaves capacity 0 and the next call tries again.
bool EnsureGridScratch(RastelContext& ctx, uint32_t points) {
    GridState& g = ctx.grids;
    if (points <= g.capacity) return true;
    RenFree(g.vertices);
    g.vertices = static_cast<ClipVertex*>(RenAlloc(ctx.host, sizeof(ClipVertex) * points));
    g.capacity = g.vertices ? points : 0;
    return g.vertices != nullptr;
}

// Rounds and clamps to 0..255; NaN fails v > 0 and gives 0.
inline uint8_t Byte(float v) {
    return uint8_t(v > 0.0f ? (v < 255.0f ? lrintf(v) : 255) : 0);
}

} // namespace

void GridTypeStart(RastelContext& ctx) {
    ctx.grids.vertices = nullptr;
    ctx.grids.capacity = 0;
}

void GridTypeStop(RastelContext& ctx) {
    RenFree(ctx.grids.vertices);
    ctx.grids.vertices = nullptr;
    ctx.grids.capacity = 0;
}

void GridTypeFrame(RastelContext& ctx) {
    QueueEmpty(&ctx.queues.grids[0], &ctx.pools.objectQueue);
    QueueEmpty(&ctx.queues.grids[1], &ctx.pools.objectQueue);
    ctx.grids.stats = GridDrawStats{};
}

void QueuePolyGrid(RastelContext& ctx, const ViewSetup&, ObjectQueues& queues,
                   RenderObject* object) {
    if (!ctx.cv.DrawPolyGrids) return;
    // No view test is made here; the sphere test happens when the grid is drawn.
    QueuePush(&queues.grids[object->alpha == 255 ? 0 : 1], &ctx.pools.objectQueue, object);
}

void DrawPolyGrid(RastelContext& ctx, const ViewSetup& view, const RenderPolyGrid* grid) {
    const RenderObject& o = grid->object;
    const uint32_t gw = grid->width, gh = grid->height;
    // A grid needs at least 2 × 2 points to make one cell.
    if (!grid->heights || !grid->colours || gw < 2 || gh < 2) return;
    // The 64-bit product cannot wrap, and it keeps gw × gh, used in 32 bits below, within range;
    // 1024 × 1024 = 2^20 passes, but 1025 × 1024 is rejected.
    if (uint64_t(gw) * gh > kMaxGridPoints) return;
    if (!AllFinite(o.position, 3) || !AllFinite(o.scale, 3)) return;

    // The grid's space: position, rotation, scale.
    float r[3][3];
    ObjectRotationMatrix(o.rotation, r);
    auto toWorld = [&](float lx, float ly, float lz, float out[3]) {
        const float p[3] = {lx * o.scale[0], ly * o.scale[1], lz * o.scale[2]};
        for (int i = 0; i < 3; ++i)
            out[i] = o.position[i] + r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2];
    };

    // 1. Frustum test with the bounding sphere.
    const float ex = float(gw - 1), ez = float(gh - 1);
    const float maxScale =
        std::fmax(std::fabs(o.scale[0]), std::fmax(std::fabs(o.scale[1]), std::fabs(o.scale[2])));
    // Half the diagonal of a box that spans the grid in x and z and 256 units in height, plus a
    // margin of 1; a 9 × 9 grid at scale 1 gives 0.5 × √65664 + 1 ≈ 129.1.
    const float radius = 0.5f * std::sqrt(ex * ex + 256.0f * 256.0f + ez * ez) * maxScale + 1.0f;
    float centre[3];
    toWorld(ex * 0.5f, 0.0f, ez * 0.5f, centre);
    uint32_t mask;
    // The mask keeps only the planes the sphere crosses, so the triangles are clipped against
    // those planes alone.
    if (!SphereClipMask(view, centre, radius, &mask)) return;
    if (!EnsureGridScratch(ctx, gw * gh)) return;
    ClipVertex* points = ctx.grids.vertices;

    // 2. Texture.
    SoftTexture* texture =
        grid->texture ? static_cast<SoftTexture*>(grid->texture->moduleTexture) : nullptr;
    const bool bound = texture && BindTexture(ctx, texture, 0);
    // With no texture, or a bind that fails, nothing stays bound and the grid is drawn flat.
    if (!bound) UnbindTexture(ctx);
    float su = 0.0f, sv = 0.0f;
    if (bound) {
        const float w0 = float(texture->levels[0].width), h0 = float(texture->levels[0].height);
        // The level-0 size over the grid's texture size gives texels per grid step; width 64
        // against textureWidth 32 gives 2 before textureScaleU. A zero textureWidth counts as a
        // factor of 1.
        su = (grid->textureWidth ? w0 / float(grid->textureWidth) : 1.0f) * grid->textureScaleU;
        sv = (grid->textureHeight ? h0 / float(grid->textureHeight) : 1.0f) * grid->textureScaleV;
    }

    // 3. Vertices in camera space.
    const bool lowered = (o.flags & RENDER_GRID_LOWERED) != 0;
    for (uint32_t j = 0; j < gh; ++j)
        for (uint32_t i = 0; i < gw; ++i) {
            const int h = grid->heights[j * gw + i];
            float world[3];
            // A lowered grid moves every height down by 128.
            toWorld(float(i), float(lowered ? h - 128 : h), float(j), world);
            ClipVertex& v = points[j * gw + i];
            // Every field is zeroed first, so the fields set neither here nor by TransformVertex
            // start at 0.
            v = ClipVertex{};
            v.x = world[0];
            v.y = world[1];
            v.z = world[2];
            TransformVertex(view, &v);
            v.u = (float(i) + grid->panU) * su;
            v.v = (float(j) + grid->panV) * sv;
            // The colour is chosen by the point's height plus 128, so points of equal height share
            // a colour.
            const RenderGridColour& c = grid->colours[h + 128];
            v.red = Byte(c.red);
            v.green = Byte(c.green);
            v.blue = Byte(c.blue);
            // The object's alpha scales the table's alpha: 128 in the table and object alpha 128
            // give 64.
            v.alpha = Byte(c.alpha * float(o.alpha) / 255.0f);
        }

    // 4. Two triangles a cell.
    const bool flat = ctx.cv.DrawFlat || !bound;
    // The grid is drawn flat under DrawFlat or when no texture is bound.
    for (uint32_t j = 0; j + 1 < gh; ++j)
        for (uint32_t i = 0; i + 1 < gw; ++i) {
            const uint32_t a = j * gw + i, b = a + 1, c = a + gw, d = c + 1;
            // Both triangles of a cell share the diagonal b–c and have the same winding.
            const uint32_t tris[2][3] = {{a, c, b}, {b, c, d}};
            for (const auto& t : tris) {
                // Copies are clipped and projected, because the shared points must stay in camera
                // space for the cells next to this one.
                ClipVertex v[3] = {points[t[0]], points[t[1]], points[t[2]]};
                ClipVertex* list = v;
                const int n = ClipToMask(ctx, view, &list, 3, mask);
                if (n < 3) continue;
                for (int k = 0; k < n; ++k)
                    ProjectVertex(view, &list[k]);
                // The flat colour comes from the triangle's first vertex before clipping, so a
                // whole triangle is one colour.
                const bool drawn =
                    flat ? DrawPolygon(ctx, view, list, n, Pack555(v[0].red, v[0].green, v[0].blue),
                                       255, 1, DrawSpansFlat)
                         : DrawPolygon(ctx, view, list, n, 0, 255, 1, DrawSpansOpaque);
                // Only triangles that DrawPolygon reports as drawn are counted; triangles clipped
                // away or degenerate are not.
                if (drawn) ++ctx.grids.stats.triangles;
            }
        }
    ++ctx.grids.stats.grids;
}

void DrawGridList(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                  const SceneDescription*, int list) {
    if (!ctx.cv.DrawPolyGrids || list < 0 || list > 1) return;
    for (QueueNode* node = queues.grids[list].head; node; node = node->next)
        DrawPolyGrid(ctx, view, reinterpret_cast<const RenderPolyGrid*>(node->object));
    // Unbinding after the list means no later pass inherits the last grid's texture.
    UnbindTexture(ctx);
}
