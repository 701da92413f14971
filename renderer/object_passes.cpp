#include "object_passes.h"

#include <cmath>

#include "dynamic_lights.h"
#include "mode_setup.h"
#include "model_draw.h"
#include "object_types.h"
#include "particles.h"
#include "poly_grids.h"
#include "poly_pipeline.h"
#include "sprites.h"
#include "world_render.h"

ObjectQueues g_queues;

namespace {
// Set when the world pass queued this scene's objects.
bool g_objectsQueued = false;
} // namespace

void ForgetObjectQueues(void) {
    g_queues = ObjectQueues{};
    ForgetPolygonLights();
    g_objectsQueued = false;
}

bool QueuePush(ObjectQueue* queue, ObjectPool* pool, RenderObject* object) {
    QueueNode* node = static_cast<QueueNode*>(PoolTake(pool));
    if (!node) return false;
    node->object = object;
    node->next = nullptr;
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

void QueueWorldModel(RenderObject* object) {
    QueuePush(&g_queues.worldModels, &g_objectQueuePool, object);
}

bool SphereClipMask(const float centre[3], float radius, uint32_t* mask) {
    uint32_t m = g_view.clipMask;
    for (int i = 0; i < 6; ++i) {
        const uint32_t bit = 1u << i;
        if (!(m & bit)) continue;
        const float* p = g_view.planes[i];
        const float d = p[0] * centre[0] + p[1] * centre[1] + p[2] * centre[2] - p[3];
        if (d < -radius) return false;
        if (d > radius) m &= ~bit;
    }
    *mask = m;
    return true;
}

void WorldToCameraUnscaled(const float p[3], float out[3]) {
    const float d[3] = {p[0] - g_view.camera[0], p[1] - g_view.camera[1], p[2] - g_view.camera[2]};
    for (int i = 0; i < 3; ++i)
        out[i] = g_view.rotation[i][0] * d[0] + g_view.rotation[i][1] * d[1] +
                 g_view.rotation[i][2] * d[2];
}

bool AllFinite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void AddTicks(uint32_t* counter, const TickTimer* timer) {
    if (counter) *counter += TickElapsed(timer);
}

void BeginObjectFrame(void) {
    RunObjectTypeFrameHooks();
    EmptyFrameLights();
    QueueEmpty(&g_queues.worldModels, &g_objectQueuePool);
}

namespace {

// Queues an object once per scene: visible, drawn, not yet stamped.
void QueueOnce(RenderObject* object) {
    if (!object) return;
    if (!(object->flags & RENDER_OBJECT_VISIBLE) || (object->flags & RENDER_OBJECT_NOT_DRAWN))
        return;
    if (object->frameCode == g_scene.frameCode) return;
    object->frameCode = g_scene.frameCode;
    QueueObjectByType(object);
}

} // namespace

void QueueListedObjects(const SceneDescription* scene) {
    if (!scene->objects || scene->objectCount <= 0) return;
    for (int32_t i = 0; i < scene->objectCount; ++i)
        QueueOnce(scene->objects[i]);
}

void QueueWorldObjects(const SceneDescription* scene, const WorldData* data, uint16_t stamp) {
    BeginObjectFrame();
    g_objectsQueued = true;
    if (data && data->leaves) {
        for (uint32_t i = 0; i < data->leafCount; ++i) {
            const WorldLeaf& leaf = data->leaves[i];
            if (leaf.sceneStamp != stamp || !leaf.objects) continue;
            for (uint32_t k = 0; k < leaf.objectCount; ++k) {
                RenderObject* object = leaf.objects[k];
                if (object && !(object->flags & RENDER_OBJECT_NO_PVS)) QueueOnce(object);
            }
        }
    }
    QueueListedObjects(scene);
}

void DrawObjectQueues(const SceneDescription* scene) {
    for (QueueNode* node = g_queues.worldModels.head; node; node = node->next)
        DrawWorldModel(reinterpret_cast<const RenderWorldModel*>(node->object));
    DrawSpriteList(scene, 0);
    DrawQueuedModels(scene);
    DrawGridList(scene, 0);
    DrawSpriteList(scene, 1);
    DrawParticleSystems(scene);
    DrawGridList(scene, 1);
}

void DrawObjectPasses(const SceneDescription* scene) {
    if (!g_objectsQueued) {
        BeginObjectFrame();
        // A world scene whose world pass did not run still draws its list.
        if (scene->kind == 1 || scene->kind == 2) QueueListedObjects(scene);
    }
    g_objectsQueued = false;
    DrawObjectQueues(scene);
    ClearPolygonLights();
}

void DrawSkyObjects(RenderObject* const* objects, uint32_t count) {
    const SceneDescription* scene = g_scene.scene;
    if (!scene || !objects) return;
    // The frame's lights (queued by the world pass) stay; only the queues
    // are the sky's for a moment.
    ObjectQueues saved = g_queues;
    g_queues = ObjectQueues{};
    for (uint32_t i = 0; i < count; ++i)
        QueueOnce(objects[i]);
    DrawObjectQueues(scene);
    QueueEmpty(&g_queues.worldModels, &g_objectQueuePool);
    QueueEmpty(&g_queues.sprites[0], &g_objectQueuePool);
    QueueEmpty(&g_queues.sprites[1], &g_objectQueuePool);
    QueueEmpty(&g_queues.particles, &g_objectQueuePool);
    QueueEmpty(&g_queues.grids[0], &g_objectQueuePool);
    QueueEmpty(&g_queues.grids[1], &g_objectQueuePool);
    QueueEmpty(&g_queues.models, &g_queuedObjectPool);
    g_queues = saved;
}
