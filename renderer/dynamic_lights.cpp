/*
 * Keeps each frame's dynamic lights in two forms. One is a list of up to 40 copied lights, which
 * FrameLightsAt sums at a point. The other is a store of up to 256 lights that are handed to world
 * polygons by walking the world's node tree with each light's sphere. QueueDynamicLight feeds both
 * forms. AddLightToPolygon threads pool nodes onto a polygon's light list and records each lit
 * polygon once in litPolygons, so that ClearPolygonLights can give every node back to its pool.
 * ForgetPolygonLights drops those lists without walking them.
 */
#include "dynamic_lights.h"

#include <cmath>

#include "console_vars.h"
#include "mode_setup.h"
#include "object_passes.h"
#include "rastel_context.h"
#include "world_render.h"

void EmptyFrameLights(RastelContext& ctx) {
    ctx.lights.frame.count = 0;
}

namespace {

// Deep enough for any tree the host can build; a deeper one is cut short.
constexpr int kLightWalkStack = 1024;

// Only the first light a polygon gets links it into litPolygons, the list ClearPolygonLights
// walks. If the lit-node take fails, the polygon gets no list at all. If the list-node take fails,
// the light is skipped for this polygon.
void AddLightToPolygon(RastelContext& ctx, WorldPolygon* polygon, const PolygonLight* light) {
    if (!polygon->lights) {
        auto* lit = static_cast<LitPolygonNode*>(PoolTake(&ctx.pools.litPolygon));
        if (!lit) return;
        lit->polygon = polygon;
        lit->next = ctx.lights.litPolygons;
        ctx.lights.litPolygons = lit;
    }
    auto* node = static_cast<PolygonLightNode*>(PoolTake(&ctx.pools.lightList));
    if (!node) return;
    node->light = light;
    node->next = polygon->lights;
    polygon->lights = node;
}

} // namespace

void LightWorldPolygons(RastelContext& ctx, const RenderDynamicLight* light) {
    const SceneDescription* scene = ctx.scene.scene;
    DynamicLightState& lights = ctx.lights;
    // Only a scene of kind 1 that has a world carries the tree walked below.
    if (!scene || scene->kind != 1 || !scene->world) return;
    const WorldData* data = static_cast<const WorldRenderObject*>(scene->world)->data;
    if (!data || !data->root || lights.polygonLightCount >= kMaxPolygonLights) return;
    const RenderObject& o = light->object;
    const float* c = o.position;
    const float r = light->radius;
    // A zero, negative or NaN radius reaches no polygon, and it is rejected before a polygonLights
    // slot is spent.
    if (!(r > 0.0f)) return;
    // The polygons' list nodes point at this stored copy, not at the caller's object.
    PolygonLight* stored = &lights.polygonLights[lights.polygonLightCount++];
    *stored = PolygonLight{{c[0], c[1], c[2]}, r, o.red, o.green, o.blue};

    const WorldNode* stack[kLightWalkStack];
    int top = 0;
    stack[top++] = data->root;
    while (top > 0) {
        const WorldNode* node = stack[--top];
        if (!node || (node->flags & WORLD_NODE_LEAF) || !node->plane) continue;
        const WorldPlane* pl = node->plane;
        // Signed distance of the light's centre from the node's splitting plane. The sphere
        // straddles the plane when -r <= d <= r; for example, r = 10 and d = -4 tests this node's
        // polygon and pushes both children.
        const float d =
            pl->normal[0] * c[0] + pl->normal[1] * c[1] + pl->normal[2] * c[2] - pl->distance;
        WorldPolygon* polygon = node->polygon;
        if (polygon && d >= -r && d <= r) {
            bool touches = true;
            for (int a = 0; a < 3; ++a)
                if (c[a] < polygon->boxMin[a] - r || c[a] > polygon->boxMax[a] + r) touches = false;
            const WorldPlane& pp = polygon->plane;
            const float front =
                pp.normal[0] * c[0] + pp.normal[1] * c[1] + pp.normal[2] * c[2] - pp.distance;
            // A one-sided light reaches only polygons whose own plane has the centre at least 0.01
            // in front.
            if ((o.flags & RENDER_LIGHT_ONE_SIDED) && front < 0.01f) touches = false;
            if (touches) AddLightToPolygon(ctx, polygon, stored);
        }
        // When fewer than two stack slots remain, this node's children are dropped, which cuts the
        // walk short instead of overflowing the stack.
        if (top + 2 > kLightWalkStack) continue;
        // A sphere wholly behind the plane needs only the back subtree, and one wholly in front
        // only the front. When it straddles, both are pushed and the front is visited first.
        if (d < -r) {
            stack[top++] = node->back;
        } else if (d > r) {
            stack[top++] = node->front;
        } else {
            stack[top++] = node->back;
            stack[top++] = node->front;
        }
    }
}

void ClearPolygonLights(RastelContext& ctx) {
    DynamicLightState& lights = ctx.lights;
    for (LitPolygonNode* lit = lights.litPolygons; lit;) {
        LitPolygonNode* next = lit->next;
        // Each polygon's whole light list goes back to its pool before the polygon forgets it.
        for (PolygonLightNode* n = lit->polygon->lights; n;) {
            PolygonLightNode* nn = n->next;
            PoolGive(&ctx.pools.lightList, n);
            n = nn;
        }
        lit->polygon->lights = nullptr;
        PoolGive(&ctx.pools.litPolygon, lit);
        lit = next;
    }
    lights.litPolygons = nullptr;
    // The next frame fills polygonLights again from slot 0.
    lights.polygonLightCount = 0;
}

void ForgetPolygonLights(RastelContext& ctx) {
    // Only the heads are dropped: the nodes belong to pools that are gone, so walking them would
    // touch released memory.
    ctx.lights.litPolygons = nullptr;
    ctx.lights.polygonLightCount = 0;
}

void QueueDynamicLight(RastelContext& ctx, const ViewSetup&, ObjectQueues&, RenderObject* object) {
    if (!ctx.cv.DynamicLight || (object->flags & RENDER_LIGHT_OFF)) return;
    const RenderDynamicLight* light = reinterpret_cast<const RenderDynamicLight*>(object);
    if (!AllFinite(object->position, 3) || !std::isfinite(light->radius)) return;
    TickTimer timer;
    TickStart(&timer);
    FrameLightList& frame = ctx.lights.frame;
    // A not-listed light still reaches the world's polygons below; it only stays out of the frame
    // list that FrameLightsAt reads.
    if (!(object->flags & RENDER_LIGHT_NOT_LISTED) && frame.count < kMaxFrameLights) {
        PolygonLight& l = frame.lights[frame.count++];
        for (int i = 0; i < 3; ++i)
            l.position[i] = object->position[i];
        l.radius = light->radius;
        l.red = object->red;
        l.green = object->green;
        l.blue = object->blue;
    }
    LightWorldPolygons(ctx, light);
    // The time is charged only when a scene is set.
    if (ctx.scene.scene) AddTicks(ctx.scene.scene->lightTicks, &timer);
}

void FrameLightsAt(const RastelContext& ctx, const float position[3], float rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    const FrameLightList& frame = ctx.lights.frame;
    for (int i = 0; i < frame.count; ++i) {
        const PolygonLight& l = frame.lights[i];
        // This also keeps a zero radius out of the division on the attenuation line.
        if (!(l.radius > 0.0f)) continue;
        const float dx = position[0] - l.position[0], dy = position[1] - l.position[1],
                    dz = position[2] - l.position[2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!(d < l.radius)) continue;
        // Example: radius 100, distance 25 and red 255 give f = 0.75 × 0.7 = 0.525, which adds 255
        // × 0.525 ≈ 133.9 to red; red 0 subtracts the same amount.
        const float f = (1.0f - d / l.radius) * 0.7f;
        rgb[0] += (2.0f * l.red - 255.0f) * f;
        rgb[1] += (2.0f * l.green - 255.0f) * f;
        rgb[2] += (2.0f * l.blue - 255.0f) * f;
    }
}
