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

ObjectQueues g_queues;

void ForgetObjectQueues(void) {
    g_queues = ObjectQueues{};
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

void QueueListedObjects(const SceneDescription* scene) {
    if (!scene->objects || scene->objectCount <= 0) return;
    const uint16_t code = g_scene.frameCode;
    for (int32_t i = 0; i < scene->objectCount; ++i) {
        RenderObject* object = scene->objects[i];
        if (!object) continue;
        if (!(object->flags & RENDER_OBJECT_VISIBLE) || (object->flags & RENDER_OBJECT_NOT_DRAWN))
            continue;
        if (object->frameCode == code) continue;
        object->frameCode = code;
        QueueObjectByType(object);
    }
}

void DrawObjectQueues(const SceneDescription* scene) {
    // World models belong to the world pass's data; there is nothing of theirs
    // to draw until scenes carry a world.
    DrawSpriteList(scene, 0);
    DrawQueuedModels(scene);
    DrawGridList(scene, 0);
    DrawSpriteList(scene, 1);
    DrawParticleSystems(scene);
    DrawGridList(scene, 1);
}

void DrawObjectPasses(const SceneDescription* scene) {
    BeginObjectFrame();
    if (scene->kind == 2) QueueListedObjects(scene);
    DrawObjectQueues(scene);
}
