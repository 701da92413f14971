/*
 * Turns the host's world into a render object and draws it each scene. PrepareWorld converts
 * vertex colours once and builds the sky cube. Per scene, SetUpWorldView advances the object's
 * stamp, resetting every polygon and leaf mark on first sight or wrap, and finds the viewer's leaf
 * and visible set. DrawWorld then uses them: MarkLeaves stamps in-view leaves and their polygons,
 * WalkNode descends the tree near side first adding stamped polygons to the span buffer, and the
 * sky and span rows follow. The stamp is the only link between marking and walking, so
 * SetUpWorldView must run before DrawWorld in each scene.
 */
#include "world_render.h"

#include <cmath>
#include <cstring>

#include "console_vars.h"
#include "frame_buffer.h"
#include "module_services.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "rastel_context.h"
#include "sky.h"
#include "span_buffer.h"
#include "textures.h"

namespace {

// The corners of each sky-box face, top-left, top-right, bottom-right,
// bottom-left as seen from inside (corner index: bit 0 x, bit 1 y, bit 2 z
// positive), in the order of the sky-box textures.
constexpr int kSkyFaceCorners[6][4] = {
    {6, 7, 5, 4}, // +Z front
    {7, 3, 1, 5}, // +X right
    {3, 2, 0, 1}, // −Z back
    {2, 6, 4, 0}, // −X left
    {2, 3, 7, 6}, // +Y up
    {4, 5, 1, 0}, // −Y down
};

// Nodes a walk may visit in all: far beyond any real level, small enough
// that a tree whose children loop back ends in good time.
constexpr uint32_t kMaxWorldVisits = 1u << 22;

template <typename Fn> void ForEachNode(RastelContext& ctx, WorldNode* root, Fn&& fn) {
    WorldWalkItem* stack = ctx.world.walkStack;
    int top = 0;
    uint32_t visits = 0;
    if (root) stack[top++] = {root, 0};
    while (top > 0 && visits < kMaxWorldVisits) {
        const WorldWalkItem item = stack[--top];
        ++visits;
        fn(item.node);
        if (item.node->flags & WORLD_NODE_LEAF || item.depth >= kMaxWorldDepth) continue;
        if (item.node->back) stack[top++] = {item.node->back, item.depth + 1};
        // Front is pushed last so that it is popped first.
        if (item.node->front) stack[top++] = {item.node->front, item.depth + 1};
    }
}

// Every polygon the world reaches: the nodes', the leaves' and the world
// models'. A polygon may be reached more than once.
template <typename Fn> void ForEachWorldPolygon(RastelContext& ctx, WorldData* data, Fn&& fn) {
    // A leaf node's polygon field is not read; leaf polygons are reached through the leaves array
    // below.
    ForEachNode(ctx, data->root, [&](WorldNode* node) {
        if (!(node->flags & WORLD_NODE_LEAF) && node->polygon) fn(node->polygon);
    });
    if (data->leaves)
        for (uint32_t i = 0; i < data->leafCount; ++i) {
            WorldLeaf& leaf = data->leaves[i];
            if (!leaf.polygons) continue;
            for (uint32_t k = 0; k < leaf.polygonCount; ++k)
                if (leaf.polygons[k]) fn(leaf.polygons[k]);
        }
    if (data->models)
        for (uint32_t m = 0; m < data->modelCount; ++m) {
            RenderWorldModel* model = data->models[m];
            if (!model || !model->polygons) continue;
            for (uint32_t k = 0; k < model->polygonCount; ++k)
                if (model->polygons[k]) fn(model->polygons[k]);
        }
}

// Marks no live stamp can equal: the stamps run 0..0xFFFE.
void ResetWorldMarks(RastelContext& ctx, WorldData* data) {
    // 0xFFFF is never a live stamp, so afterwards every polygon counts as unmarked until MarkLeaf
    // stamps it, and its clip mask starts empty.
    ForEachWorldPolygon(ctx, data, [](WorldPolygon* p) {
        p->sceneStamp = 0xFFFF;
        p->clipMask = 0;
    });
    if (data->leaves)
        for (uint32_t i = 0; i < data->leafCount; ++i)
            data->leaves[i].sceneStamp = 0xFFFF;
}

// Sphere against the planes in *mask: false when outside one; planes it
// lies wholly inside leave the mask.
bool SphereInView(const ViewSetup& view, const float sphere[4], uint32_t* mask) {
    // sphere holds centre x, y, z and radius; d is the signed distance of the centre from plane i
    // (normal · centre − p[3]). Example with radius 2: d = −3 lies wholly outside and fails. d = 5
    // lies wholly inside, so the bit is dropped and later tests and clipping skip that plane. d =
    // 1 straddles the plane and keeps the bit.
    for (int i = 0; i < 6; ++i) {
        const uint32_t bit = 1u << i;
        if (!(*mask & bit)) continue;
        const float* p = view.planes[i];
        const float d = p[0] * sphere[0] + p[1] * sphere[1] + p[2] * sphere[2] - p[3];
        if (d < -sphere[3]) return false;
        if (d > sphere[3]) *mask &= ~bit;
    }
    return true;
}

// Sky and invisible surfaces, and polygons without a surface, are never added by the walk; sky
// polygons are queued as sky portals in MarkLeaf instead.
bool SkippedSurface(const WorldSurface* s) {
    return !s || (s->flags & (WORLD_SURFACE_SKY | WORLD_SURFACE_INVISIBLE));
}

// A leaf whose sphere is outside the view stays unstamped, so WalkNode skips its polygons. A
// polygon listed by several leaves is stamped once, and each later leaf ORs its remaining planes
// into clipMask, so the polygon is clipped against every plane any of its leaves still straddles.
// The sky-portal queue runs only at the first stamping, so a shared sky polygon is queued once per
// scene, and not at all under DrawFlat.
void MarkLeaf(RastelContext& ctx, WorldLeaf& leaf, uint16_t stamp) {
    uint32_t mask = kClipAll;
    if (!SphereInView(ctx.view, leaf.sphere, &mask)) return;
    leaf.sceneStamp = stamp;
    if (!leaf.polygons) return;
    for (uint32_t k = 0; k < leaf.polygonCount; ++k) {
        WorldPolygon* p = leaf.polygons[k];
        if (!p) continue;
        if (p->sceneStamp == stamp) {
            p->clipMask |= mask;
            continue;
        }
        p->sceneStamp = stamp;
        p->clipMask = mask;
        if (p->surface && (p->surface->flags & WORLD_SURFACE_SKY) && !ctx.cv.DrawFlat)
            QueueSkyPortal(ctx, p);
    }
}

void MarkLeaves(RastelContext& ctx, WorldData* data, uint16_t stamp) {
    if (!data->leaves) return;
    // visibleSet holds one bit per leaf, leaf i at bit i & 7 of byte i >> 3, so leaf 10 is bit 2
    // of byte 1. A null set, a world without visibility, or DrawAll marks every leaf, leaving the
    // sphere test in MarkLeaf as the only cull.
    const uint8_t* set = static_cast<const uint8_t*>(ctx.view.visibleSet);
    const bool all = !set || !data->hasVisibility || ctx.cv.DrawAll;
    for (uint32_t i = 0; i < data->leafCount; ++i)
        if (all || (set[i >> 3] >> (i & 7) & 1)) MarkLeaf(ctx, data->leaves[i], stamp);
}

// State shared down the recursion: the scene's stamp and one visit count, capped by
// kMaxWorldVisits across the whole walk.
struct Walk {
    uint16_t stamp;
    uint32_t visits;
};

bool Draws(const WorldNode* node) {
    return node && (node->flags & WORLD_NODE_DRAWS);
}

// Recursion is bounded by kMaxWorldDepth and by the shared visit count. A mask of zero means an
// ancestor's sphere lay inside every plane, so the sphere test is skipped. Otherwise the planes
// this sphere clears are dropped for the subtree, and a sphere outside ends it.
void WalkNode(RastelContext& ctx, const WorldNode* node, uint32_t mask, int depth, Walk& walk) {
    if (!node || node->flags & WORLD_NODE_LEAF || depth > kMaxWorldDepth ||
        ++walk.visits > kMaxWorldVisits)
        return;
    if (mask && !SphereInView(ctx.view, node->sphere, &mask)) return;
    const WorldPlane* plane = node->plane;
    const float* c = ctx.view.camera;
    // The camera must be more than 0.001 in front of the plane to count as front. On or behind the
    // plane, the back child is the near one and the node's own polygon is not drawn.
    const bool front = plane && plane->normal[0] * c[0] + plane->normal[1] * c[1] +
                                        plane->normal[2] * c[2] - plane->distance >
                                    0.001f;
    const WorldNode* nearChild = front ? node->front : node->back;
    const WorldNode* farChild = front ? node->back : node->front;
    // Near subtree first, then this node's polygon, then the far subtree, which gives
    // front-to-back order; children without WORLD_NODE_DRAWS are not entered.
    if (Draws(nearChild)) WalkNode(ctx, nearChild, mask, depth + 1, walk);
    const WorldPolygon* p = node->polygon;
    // The polygon is added only when the camera is on its front side and MarkLeaf stamped it this
    // scene, that is, when some visible, in-view leaf lists it.
    if (front && p && p->sceneStamp == walk.stamp && !SkippedSurface(p->surface))
        AddWorldPolygon(ctx, ctx.view, p);
    if (Draws(farChild)) WalkNode(ctx, farChild, mask, depth + 1, walk);
}

} // namespace

// The handle is read as a HostWorld whose data field gives the world; a null handle or world
// returns null without allocating.
void* PrepareWorld(RastelContext& ctx, void* hostWorld) {
    if (!hostWorld) return nullptr;
    WorldData* data = static_cast<HostWorld*>(hostWorld)->data;
    if (!data) return nullptr;
    auto* world =
        static_cast<WorldRenderObject*>(RenAllocZeroed(ctx.host, sizeof(WorldRenderObject)));
    if (!world) return nullptr;
    world->data = data;
    world->sceneStamp = 0xFFFF;

    // Each polygon once, however many leaves list it: mark them all, then
    // convert the marked ones and clear their mark. The first scene resets
    // the marks anyway.
    ForEachWorldPolygon(ctx, data, [](WorldPolygon* p) { p->sceneStamp = 0; });
    // Only a polygon's first visit still sees stamp 0; setting it to 1 makes later visits return.
    // Example: red 200, green 100, blue 50 gives lrintf(59.36 + 58.5 + 5.45) = 123 in red, while
    // green and blue keep their values. The weights sum below 1, so 255 in every channel gives 253
    // and the byte cannot overflow.
    ForEachWorldPolygon(ctx, data, [](WorldPolygon* p) {
        if (p->sceneStamp != 0) return;
        p->sceneStamp = 1;
        for (uint32_t i = 0; i < p->vertexCount; ++i) {
            WorldPolygonVertex& v = p->vertices[i];
            v.red = uint8_t(lrintf(0.2968f * v.red + 0.585f * v.green + 0.109f * v.blue));
        }
    });

    // Corner i has x = +1 when bit 0 is set, y with bit 1, z with bit 2; corner 5, for example, is
    // (1, −1, 1).
    for (int i = 0; i < 8; ++i) {
        world->skyCorners[i][0] = i & 1 ? 1.0f : -1.0f;
        world->skyCorners[i][1] = i & 2 ? 1.0f : -1.0f;
        world->skyCorners[i][2] = i & 4 ? 1.0f : -1.0f;
    }
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k) {
            WorldPolygonVertex& v = world->skyFaces[f].vertices[k];
            v.position = world->skyCorners[kSkyFaceCorners[f][k]];
            v.blue = v.green = v.red = v.alpha = 255;
        }
    return world;
}

// The viewer state cached by SetUpWorldView is cleared when it belongs to this world. LockPVS then
// cannot keep a leaf and set of a world that is gone, nor match a later world that reuses the same
// address.
void FreeWorldData(RastelContext& ctx, void* world) {
    if (!world) return;
    WorldViewState& w = ctx.world;
    if (w.viewerWorld == static_cast<WorldRenderObject*>(world)->data) {
        w.viewerWorld = nullptr;
        w.viewerLeaf = nullptr;
        w.viewerSet = nullptr;
    }
    RenFree(world);
}

float SampleLightGrid(const WorldLightGrid* grid, const float position[3]) {
    if (!grid || !grid->samples || !grid->size[0] || !grid->size[1] || !grid->size[2])
        return 255.0f;
    int i0[3], i1[3];
    float t[3];
    for (int a = 0; a < 3; ++a) {
        float c = (position[a] - grid->origin[a]) / kWorldLightGridStep;
        const float top = float(grid->size[a] - 1);
        c = c > 0.0f ? (c < top ? c : top) : 0.0f; // NaN gives 0
        i0[a] = int(c);
        i1[a] = i0[a] + 1 < int(grid->size[a]) ? i0[a] + 1 : i0[a];
        t[a] = c - float(i0[a]);
    }
    // Samples are stored x fastest, then y, then z.
    auto at = [&](int x, int y, int z) {
        return float(grid->samples[(size_t(z) * grid->size[1] + size_t(y)) * grid->size[0] + x]);
    };
    auto lerp = [](float a, float b, float f) { return a + (b - a) * f; };
    // Four lerps along x, two along y and one along z: trilinear over the eight surrounding
    // samples.
    const float c00 = lerp(at(i0[0], i0[1], i0[2]), at(i1[0], i0[1], i0[2]), t[0]);
    const float c10 = lerp(at(i0[0], i1[1], i0[2]), at(i1[0], i1[1], i0[2]), t[0]);
    const float c01 = lerp(at(i0[0], i0[1], i1[2]), at(i1[0], i0[1], i1[2]), t[0]);
    const float c11 = lerp(at(i0[0], i1[1], i1[2]), at(i1[0], i1[1], i1[2]), t[0]);
    return lerp(lerp(c00, c10, t[1]), lerp(c01, c11, t[1]), t[2]);
}

void SetUpWorldView(RastelContext& ctx, const SceneDescription* scene) {
    auto* world = static_cast<WorldRenderObject*>(scene->world);
    ctx.view.visibleSet = nullptr;
    WorldData* data = world ? world->data : nullptr;
    if (!data) return;
    const uint16_t stamp = world->sceneStamp;
    uint16_t next = uint16_t(stamp + 1);
    // Stamp trace: 0xFFFF (a new object) resets and starts at 0, and 5 becomes 6. 0xFFFE would
    // become 0xFFFF, which is the reset marker, so it resets and restarts at 0 instead. Live
    // stamps therefore never equal 0xFFFF, and no old mark can match a reused stamp.
    if (stamp == 0xFFFF || next == 0xFFFF) {
        // First sight, or the stamps went round: no old mark may match.
        ResetWorldMarks(ctx, data);
        next = 0;
    }
    world->sceneStamp = next;

    if (ctx.cv.CoolFog) {
        const int value = int(SampleLightGrid(&data->lightGrid, scene->cameraPos));
        // Less light gives more fog: a value of 255 gives level 0, a value of 0 gives 63 (integer
        // division).
        ctx.scene.fogLevel = (255 - value) / 4;
    }

    WorldViewState& w = ctx.world;
    // Under LockPVS the previous leaf and set are kept while the world stays the same; otherwise
    // the camera descends from the root.
    if (!(ctx.cv.LockPVS && w.viewerWorld == data)) {
        const uint8_t* set = nullptr;
        const WorldNode* node = data->root;
        const float* c = scene->cameraPos;
        for (int depth = 0; node && !(node->flags & WORLD_NODE_LEAF); ++depth) {
            // A path deeper than kMaxWorldDepth, or a node without a plane, ends with no leaf
            // (null) but keeps any set already found.
            if (depth > kMaxWorldDepth || !node->plane) {
                node = nullptr;
                break;
            }
            // The set of the deepest node on the path that has one is kept, so a leaf uses its
            // nearest ancestor's set.
            if (node->visibility) set = node->visibility;
            const WorldPlane* p = node->plane;
            const float d =
                p->normal[0] * c[0] + p->normal[1] * c[1] + p->normal[2] * c[2] - p->distance;
            // A camera up to 0.0001 behind the plane still goes front.
            node = d >= -0.0001f ? node->front : node->back;
        }
        w.viewerWorld = data;
        w.viewerLeaf = node;
        w.viewerSet = set;
    }
    // Without visibility the set is left null, which MarkLeaves treats as every leaf visible.
    ctx.view.visibleSet = data->hasVisibility ? w.viewerSet : nullptr;
}

const WorldNode* ViewerLeaf(const RastelContext& ctx) {
    return ctx.world.viewerLeaf;
}

// Stages run in this order: buffers reset, leaves stamped, objects queued, walk, sky, then the
// span rows resolved into ctx.view.target. walkTicks covers marking through sky, and spanTicks
// covers the resolve. The texture is unbound at the end so that nothing bound during the walk
// outlives the pass.
void DrawWorld(RastelContext& ctx, const SceneDescription* scene) {
    auto* world = static_cast<WorldRenderObject*>(scene->world);
    if (!world || !world->data || !EnsureSpanBuffer(ctx)) return;
    WorldData* data = world->data;
    SpanBufferStats& stats = ctx.spanBuffer.stats;
    TickTimer timer;
    TickStart(&timer);
    ResetSpanBuffer(ctx);
    ResetSkyPortals(ctx);
    MarkLeaves(ctx, data, world->sceneStamp);
    // The objects of the marked leaves are queued now, so that the dynamic
    // lights among them reach the polygons the walk adds.
    QueueWorldObjects(ctx, scene, data, world->sceneStamp);
    Walk walk{world->sceneStamp, 0};
    WalkNode(ctx, data->root, kClipAll, 0, walk);
    DrawSky(ctx, world);
    stats.walkTicks = TickElapsed(&timer);
    TickStart(&timer);
    ProcessSpanBuffer(ctx, ctx.view.target);
    stats.spanTicks = TickElapsed(&timer);
    UnbindTexture(ctx);
}

void DrawWorldModel(RastelContext& ctx, const ViewSetup& view, const RenderWorldModel* model) {
    if (!model || !model->polygons || model->polygonCount == 0) return;
    const RenderObject& o = model->object;
    float r[3][3];
    ObjectRotationMatrix(o.rotation, r);
    // World position of a point of the model.
    auto place = [&](const float* p, float out[3]) {
        const float s[3] = {p[0] * o.scale[0], p[1] * o.scale[1], p[2] * o.scale[2]};
        for (int i = 0; i < 3; ++i)
            out[i] = o.position[i] + r[i][0] * s[0] + r[i][1] * s[1] + r[i][2] * s[2];
    };

    // The sphere around the polygons' boxes, for the frustum test.
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    // The frustum sphere is built in model space from the polygons' boxes and then placed. Its
    // radius is half the box diagonal times the largest absolute scale, plus 1. Example: a box
    // from (0,0,0) to (2,2,1) with scale 2 gives 0.5 × 3 × 2 + 1 = 4.
    for (uint32_t k = 0; k < model->polygonCount; ++k) {
        const WorldPolygon* p = model->polygons[k];
        if (!p) continue;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::fmin(lo[a], p->boxMin[a]);
            hi[a] = std::fmax(hi[a], p->boxMax[a]);
        }
    }
    // With no polygon, lo is still infinite; with a NaN bound the comparison is false. Either way
    // nothing is drawn.
    if (!(lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2])) return;
    const float mid[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const float half =
        0.5f * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                         (hi[2] - lo[2]) * (hi[2] - lo[2]));
    const float scale =
        std::fmax(std::fabs(o.scale[0]), std::fmax(std::fabs(o.scale[1]), std::fabs(o.scale[2])));
    float sphere[4];
    place(mid, sphere);
    sphere[3] = half * scale + 1.0f;
    uint32_t mask = kClipAll;
    if (!SphereInView(view, sphere, &mask)) return;

    ClipVertex v[kMaxSpanPolygonVertices];
    for (uint32_t k = 0; k < model->polygonCount; ++k) {
        const WorldPolygon* p = model->polygons[k];
        // Polygons with fewer than 3 or more than kMaxSpanPolygonVertices vertices are skipped, so
        // every drawn one fits in v.
        if (!p || p->vertexCount < 3 || p->vertexCount > kMaxSpanPolygonVertices ||
            SkippedSurface(p->surface))
            continue;
        const int n = p->vertexCount;
        float first[3];
        place(p->vertices[0].position, first);
        // The plane placed with the model: its normal rotated (and scaled
        // inversely, then normalised) through the first vertex.
        float nm[3] = {p->plane.normal[0] / (o.scale[0] != 0.0f ? o.scale[0] : 1.0f),
                       p->plane.normal[1] / (o.scale[1] != 0.0f ? o.scale[1] : 1.0f),
                       p->plane.normal[2] / (o.scale[2] != 0.0f ? o.scale[2] : 1.0f)};
        float plane[4];
        for (int i = 0; i < 3; ++i)
            plane[i] = r[i][0] * nm[0] + r[i][1] * nm[1] + r[i][2] * nm[2];
        const float len =
            std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        // A zero normal stays zero instead of being divided by zero.
        if (len > 0.0f)
            for (int i = 0; i < 3; ++i)
                plane[i] /= len;
        // plane[3] is the offset through the first placed vertex, so plane · x − plane[3] is zero
        // on the polygon.
        plane[3] = plane[0] * first[0] + plane[1] * first[1] + plane[2] * first[2];
        const float* c = view.camera;
        // With the camera behind the plane, the vertices are taken in reverse order so that the
        // polygon is drawn from the side facing the camera.
        const bool back = plane[0] * c[0] + plane[1] * c[1] + plane[2] * c[2] - plane[3] < 0.0f;
        float nearestZ = INFINITY;
        for (int i = 0; i < n; ++i) {
            const WorldPolygonVertex& s = p->vertices[back ? n - 1 - i : i];
            float w[3];
            place(s.position, w);
            v[i] = WorldClipVertex(s, w);
            const float* m = view.toCamera[2];
            // z is the vertex's depth along the camera's third axis. Only positive depths count;
            // with none, the level is chosen for w = 1 / view.nearZ.
            const float z = m[0] * (w[0] - c[0]) + m[1] * (w[1] - c[1]) + m[2] * (w[2] - c[2]);
            if (z > 0.0f && z < nearestZ) nearestZ = z;
        }
        SoftTexture* texture = p->surface->texture
                                   ? static_cast<SoftTexture*>(p->surface->texture->moduleTexture)
                                   : nullptr;
        const float nearestW = std::isfinite(nearestZ) ? 1.0f / nearestZ : 1.0f / view.nearZ;
        // Without a texture, or when BindTexture returns 0, the polygon is drawn with nothing
        // bound.
        if (!texture || !BindTexture(ctx, texture, WorldTextureLevel(ctx, nearestW)))
            UnbindTexture(ctx);
        // ShowSplits colours each polygon by its own identity; otherwise it takes its surface's
        // identity.
        const uint16_t flat = uint16_t(ctx.cv.ShowSplits ? p->identity : p->surface->identity);
        DrawWorldModelPolygon(ctx, view, v, n, plane, p->lights, mask, flat, DrawSpansOpaque);
    }
    UnbindTexture(ctx);
}
