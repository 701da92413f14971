/*
 * Collects a scene's objects into per-kind queues and draws those queues in a fixed order after
 * the world pass. Queue nodes come from the context's pools: QueuePush takes a node and appends it
 * at the tail, and QueueEmpty gives every node back. Each object is queued at most once per scene
 * by stamping it with the scene's frame code. Either QueueWorldObjects, walking the leaves marked
 * with a stamp, or DrawObjectPasses itself does the queueing, and ctx.objectsQueued records which.
 * DrawSkyObjects uses the same drawing path with queues local to the call, emptied once drawn.
 */
#include "object_passes.h"

#include <cmath>

#include "dynamic_lights.h"
#include "mode_setup.h"
#include "model_draw.h"
#include "object_types.h"
#include "particles.h"
#include "poly_grids.h"
#include "poly_pipeline.h"
#include "rastel_context.h"
#include "sprites.h"
#include "world_render.h"

void ForgetObjectQueues(RastelContext& ctx) {
    // Nodes are dropped without being returned, which suits only the moments when the pools
    // themselves are being dropped.
    ctx.queues = ObjectQueues{};
    ForgetPolygonLights(ctx);
    ctx.objectsQueued = false;
}

void EmptyObjectQueues(RastelContext& ctx, ObjectQueues& queues) {
    ObjectPool* nodes = &ctx.pools.objectQueue;
    QueueEmpty(&queues.worldModels, nodes);
    QueueEmpty(&queues.sprites[0], nodes);
    QueueEmpty(&queues.sprites[1], nodes);
    QueueEmpty(&queues.particles, nodes);
    QueueEmpty(&queues.grids[0], nodes);
    QueueEmpty(&queues.grids[1], nodes);
    // The model queue's nodes come from a different pool, so each queue's nodes go back to the
    // pool they were taken from.
    QueueEmpty(&queues.models, &ctx.pools.queuedObject);
}

bool QueuePush(ObjectQueue* queue, ObjectPool* pool, RenderObject* object) {
    QueueNode* node = static_cast<QueueNode*>(PoolTake(pool));
    if (!node) return false;
    node->object = object;
    node->next = nullptr;
    // An empty queue has a null tail, so the first node also becomes the head.
    if (queue->tail)
        queue->tail->next = node;
    else
        queue->head = node;
    queue->tail = node;
    ++queue->count;
    return true;
}

void QueueEmpty(ObjectQueue* queue, ObjectPool* pool) {
    for (QueueNode* node = queue->head; node;) {
        QueueNode* next = node->next;
        PoolGive(pool, node);
        node = next;
    }
    *queue = ObjectQueue{};
}

void QueueWorldModel(RastelContext& ctx, const ViewSetup&, ObjectQueues& queues,
                     RenderObject* object) {
    // The result is ignored: when no node can be had, the object is simply left out this frame.
    QueuePush(&queues.worldModels, &ctx.pools.objectQueue, object);
}

bool SphereClipMask(const ViewSetup& view, const float centre[3], float radius, uint32_t* mask) {
    uint32_t m = view.clipMask;
    for (int i = 0; i < 6; ++i) {
        const uint32_t bit = 1u << i;
        if (!(m & bit)) continue;
        const float* p = view.planes[i];
        // Signed distance to the plane (normal · centre − w). With normal (0,0,1) and w 10: a
        // centre at z 4 gives d −6, which is outside for radius 5 but spans the plane for radius 7
        // and keeps the bit; a centre at z 20 gives d 10 > 5 and clears the bit.
        const float d = p[0] * centre[0] + p[1] * centre[1] + p[2] * centre[2] - p[3];
        // Returns before *mask is written, so the caller's value is left as it was.
        if (d < -radius) return false;
        if (d > radius) m &= ~bit;
    }
    *mask = m;
    return true;
}

void WorldToCameraUnscaled(const ViewSetup& view, const float p[3], float out[3]) {
    const float d[3] = {p[0] - view.camera[0], p[1] - view.camera[1], p[2] - view.camera[2]};
    // Translates to the camera, then rotates, with each rotation row giving one camera axis.
    for (int i = 0; i < 3; ++i)
        out[i] =
            view.rotation[i][0] * d[0] + view.rotation[i][1] * d[1] + view.rotation[i][2] * d[2];
}

bool AllFinite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void AddTicks(uint32_t* counter, const TickTimer* timer) {
    if (counter) *counter += TickElapsed(timer);
}

void BeginObjectFrame(RastelContext& ctx) {
    RunObjectTypeFrameHooks(ctx);
    EmptyFrameLights(ctx);
    // Only the world-model list is emptied directly here.
    QueueEmpty(&ctx.queues.worldModels, &ctx.pools.objectQueue);
}

namespace {

// Queues an object once per scene: visible, drawn, not yet stamped.
void QueueOnce(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
               RenderObject* object) {
    if (!object) return;
    if (!(object->flags & RENDER_OBJECT_VISIBLE) || (object->flags & RENDER_OBJECT_NOT_DRAWN))
        return;
    // An object that stands in several leaves and is also listed is queued once. Stamping happens
    // before the type hook, so an object whose queueing fails is not retried in this scene.
    if (object->frameCode == ctx.scene.frameCode) return;
    object->frameCode = ctx.scene.frameCode;
    QueueObjectByType(ctx, view, queues, object);
}

} // namespace

void QueueListedObjects(RastelContext& ctx, const SceneDescription* scene) {
    if (!scene->objects || scene->objectCount <= 0) return;
    for (int32_t i = 0; i < scene->objectCount; ++i)
        QueueOnce(ctx, ctx.view, ctx.queues, scene->objects[i]);
}

void QueueWorldObjects(RastelContext& ctx, const SceneDescription* scene, const WorldData* data,
                       uint16_t stamp) {
    BeginObjectFrame(ctx);
    // Set before queueing, so DrawObjectPasses does not run BeginObjectFrame again and empty the
    // world-model list just filled.
    ctx.objectsQueued = true;
    if (data && data->leaves) {
        for (uint32_t i = 0; i < data->leafCount; ++i) {
            const WorldLeaf& leaf = data->leaves[i];
            // Only leaves marked by this pass's stamp contribute; leaves left from other passes
            // are skipped.
            if (leaf.sceneStamp != stamp || !leaf.objects) continue;
            for (uint32_t k = 0; k < leaf.objectCount; ++k) {
                RenderObject* object = leaf.objects[k];
                // Objects excluded from the leaf walk can still arrive through the scene's own
                // list below.
                if (object && !(object->flags & RENDER_OBJECT_NO_PVS))
                    QueueOnce(ctx, ctx.view, ctx.queues, object);
            }
        }
    }
    QueueListedObjects(ctx, scene);
}

void DrawObjectQueues(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                      const SceneDescription* scene) {
    for (QueueNode* node = queues.worldModels.head; node; node = node->next)
        DrawWorldModel(ctx, view, reinterpret_cast<const RenderWorldModel*>(node->object));
    DrawSpriteList(ctx, view, queues, scene, 0);
    DrawQueuedModels(ctx, view, queues, scene);
    DrawGridList(ctx, view, queues, scene, 0);
    DrawSpriteList(ctx, view, queues, scene, 1);
    DrawParticleSystems(ctx, view, queues, scene);
    DrawGridList(ctx, view, queues, scene, 1);
}

void DrawObjectPasses(RastelContext& ctx, const SceneDescription* scene) {
    if (!ctx.objectsQueued) {
        BeginObjectFrame(ctx);
        // A world scene whose world pass did not run still draws its list.
        if (scene->kind == 1 || scene->kind == 2) QueueListedObjects(ctx, scene);
    }
    // Cleared so that the next scene queues again unless its own world pass sets the flag.
    ctx.objectsQueued = false;
    DrawObjectQueues(ctx, ctx.view, ctx.queues, scene);
    // Polygon light lists were built for this scene's drawing and are emptied only after every
    // queue is drawn.
    ClearPolygonLights(ctx);
}

void DrawSkyObjects(RastelContext& ctx, const ViewSetup& skyView, RenderObject* const* objects,
                    uint32_t count) {
    const SceneDescription* scene = ctx.scene.scene;
    if (!scene || !objects) return;
    // The frame's lights (queued by the world pass) stay; the sky's objects
    // have queues of their own.
    ObjectQueues sky{};
    // The stamp is still the scene's frame code, so an object already queued by the main pass in
    // this scene is skipped here, and the reverse.
    for (uint32_t i = 0; i < count; ++i)
        QueueOnce(ctx, skyView, sky, objects[i]);
    DrawObjectQueues(ctx, skyView, sky, scene);
    // The local queues' nodes go back to the context's pools once drawn.
    EmptyObjectQueues(ctx, sky);
}
