/*
 * Sprites are queued per frame into one of two lists, and each list is later drawn by building a
 * four-corner quad per sprite, clipping it to the frustum planes it touches, projecting it and
 * passing it to the polygon pipeline. SpriteTypeFrame empties both lists and clears the stats
 * before queuing starts. QueueSprite chooses the list from a flag. DrawSpriteList walks one list
 * and calls DrawSprite for each node. DrawSprite binds a texture level chosen by distance, and
 * draws flat when binding fails.
 */
#include "sprites.h"

#include <cmath>

#include "console_vars.h"
#include "dynamic_lights.h"
#include "mode_setup.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "rastel_context.h"
#include "spans.h"
#include "textures.h"

namespace {

inline float Clamp255(float v) {
    return v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
}

// The sprite's colour, 0..255 a component.
void SpriteColour(const RastelContext& ctx, const RenderSprite* sprite, float rgb[3]) {
    const RenderObject& o = sprite->object;
    const SceneState& sc = ctx.scene;
    const uint8_t colour[3] = {o.red, o.green, o.blue};
    // Scene-coloured sprites take only their own colour times the scene scale, with no world or
    // dynamic light.
    if (o.flags & RENDER_OBJECT_SCENE_COLOUR) {
        for (int i = 0; i < 3; ++i)
            rgb[i] = Clamp255(float(colour[i]) * sc.colourScale[i]);
        return;
    }
    float world[3] = {0.0f, 0.0f, 0.0f}, lights[3];
    uint8_t alpha = 255;
    const SceneDescription* scene = sc.scene;
    // World light is added only when the scene supplies a lookup callback; otherwise it stays
    // zero.
    if (scene && scene->lightAt) scene->lightAt(scene->lightAtUser, o.position, world, &alpha);
    FrameLightsAt(ctx, o.position, lights);
    // Each term is clamped on its own and the sum is clamped again, so 200 + 100 + 0 gives 255.
    for (int i = 0; i < 3; ++i)
        rgb[i] = Clamp255(Clamp255(world[i]) + Clamp255(lights[i]) +
                          Clamp255(float(colour[i]) * sc.colourScale[i]));
}

} // namespace

void SpriteTypeFrame(RastelContext& ctx) {
    QueueEmpty(&ctx.queues.sprites[0], &ctx.pools.objectQueue);
    QueueEmpty(&ctx.queues.sprites[1], &ctx.pools.objectQueue);
    ctx.spriteStats = SpriteDrawStats{};
}

void QueueSprite(RastelContext& ctx, const ViewSetup&, ObjectQueues& queues, RenderObject* object) {
    QueuePush(&queues.sprites[(object->flags & RENDER_SPRITE_FIRST_LIST) ? 0 : 1],
              &ctx.pools.objectQueue, object);
}

bool DrawSprite(RastelContext& ctx, const ViewSetup& view, RenderSprite* sprite) {
    const RenderObject& o = sprite->object;
    if (!sprite->texture) return false;
    if (!AllFinite(o.position, 3) || !AllFinite(o.scale, 2)) return false;
    // 1. Frustum.
    const float radius = std::fmax(o.scale[0], o.scale[1]) * 362.0387f;
    uint32_t mask;
    // A negative scale gives a zero radius rather than a negative one; the mask records which
    // planes the quad must be clipped against.
    if (!SphereClipMask(view, o.position, radius > 0.0f ? radius : 0.0f, &mask)) return false;
    // 2. Camera-space depth.
    float cam[3];
    WorldToCameraUnscaled(view, o.position, cam);
    // Sprites at depth 7 or nearer are dropped.
    if (!(cam[2] > 7.0f)) return false;
    // 3. Level by distance.
    const float distance = std::sqrt(cam[0] * cam[0] + cam[1] * cam[1] + cam[2] * cam[2]);
    // For example, a distance of 1500 selects level 2.
    const int level = distance > 1800.0f ? 3 : distance > 1300.0f ? 2 : distance > 800.0f ? 1 : 0;
    SoftTexture* texture = static_cast<SoftTexture*>(sprite->texture->moduleTexture);
    if (!texture) return false; // never uploaded: no size to draw at
    const bool bound = BindTexture(ctx, texture, level) != 0;
    // On a failed bind the current binding is released, and step 7 then draws flat.
    if (!bound) UnbindTexture(ctx);
    // 4. Half-size.
    const float texW = float(texture->levels[0].width);
    const float texH = float(texture->levels[0].height);
    float halfW = texW * o.scale[0], halfH = texH * o.scale[1];
    if (o.flags & RENDER_SPRITE_GROWS) {
        const float t = (cam[2] - 10.0f) / 490.0f;
        // The factor ramps from 0.1 at depth 10 to 2.0 at depth 500; at depth 255, t = 0.5 and the
        // factor is 1.05.
        const float factor = (t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f) * 1.9f + 0.1f;
        halfW *= factor;
        halfH *= factor;
    }
    // 5. Colour.
    float rgb[3];
    SpriteColour(ctx, sprite, rgb);
    // 6. The quad in camera space.
    static const float kCorner[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    // A 64-texel-wide texture maps across u 0..62.
    const float uMax = texW > 2.0f ? texW - 2.0f : 0.0f, vMax = texH > 2.0f ? texH - 2.0f : 0.0f;
    ClipVertex quad[4] = {};
    float rot[3][3] = {};
    const bool rotatable = (o.flags & RENDER_SPRITE_ROTATABLE) != 0;
    if (rotatable) ObjectRotationMatrix(o.rotation, rot);
    for (int k = 0; k < 4; ++k) {
        ClipVertex& v = quad[k];
        float c[3];
        if (rotatable) {
            const float lx = kCorner[k][0] * halfW, ly = kCorner[k][1] * halfH;
            float world[3];
            for (int i = 0; i < 3; ++i)
                world[i] = o.position[i] + rot[i][0] * lx + rot[i][1] * ly;
            WorldToCameraUnscaled(view, world, c);
        } else {
            c[0] = cam[0] + kCorner[k][0] * halfW;
            c[1] = cam[1] + kCorner[k][1] * halfH;
            c[2] = cam[2];
        }
        v.x = c[0] / view.tx;
        v.y = c[1] / view.ty;
        v.z = c[2];
        // Left corners take u 0 and top corners take v 0, so the top-left corner is the texel
        // origin.
        v.u = kCorner[k][0] < 0 ? 0.0f : uMax;
        v.v = kCorner[k][1] > 0 ? 0.0f : vMax;
        v.red = uint8_t(rgb[0]);
        v.green = uint8_t(rgb[1]);
        v.blue = uint8_t(rgb[2]);
        v.alpha = o.alpha;
    }
    ClipVertex* list = quad;
    // ClipToMask may point list at new clipped vertices; fewer than three means nothing is
    // visible.
    const int n = ClipToMask(ctx, view, &list, 4, mask);
    if (n < 3) return false;
    for (int k = 0; k < n; ++k) {
        // The camera depth is read before projection so the nearer flag can rebuild depth from it.
        const float z = list[k].z;
        ProjectVertex(view, &list[k]);
        if (o.flags & RENDER_SPRITE_NEARER) {
            // Depth is pulled 20 nearer but never below 7; a depth of 20 gives 7.
            const float nearer = z - 20.0f > 7.0f ? z - 20.0f : 7.0f;
            list[k].z = view.Q * (1.0f - view.nearZ / nearer);
        }
    }
    // 7. Drawn colour-keyed, or flat in the sprite's own colour.
    bool drawn;
    if (ctx.cv.DrawFlat || !bound)
        drawn =
            DrawPolygon(ctx, view, list, n, uint32_t(reinterpret_cast<uintptr_t>(sprite) & 0x7FFF),
                        o.alpha, 1, DrawSpansFlat);
    else
        drawn = DrawPolygon(ctx, view, list, n, 0, o.alpha, 1, DrawSpansKeyed);
    SpriteDrawStats& stats = ctx.spriteStats;
    if (drawn) ++stats.drawn;
    // Level and size are recorded even when nothing was drawn, so the stats hold the last sprite's
    // values.
    stats.level = level;
    stats.halfWidth = halfW;
    stats.halfHeight = halfH;
    return drawn;
}

void DrawSpriteList(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                    const SceneDescription* scene, int list) {
    // Nothing is drawn when sprites are disabled or the list index is not 0 or 1.
    if (!ctx.cv.DrawSprites || list < 0 || list > 1) return;
    TickTimer timer;
    TickStart(&timer);
    for (QueueNode* node = queues.sprites[list].head; node; node = node->next)
        DrawSprite(ctx, view, reinterpret_cast<RenderSprite*>(node->object));
    // The last sprite's binding is released once the whole list is drawn.
    UnbindTexture(ctx);
    AddTicks(scene->spriteTicks, &timer);
}
