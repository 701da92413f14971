// The table of object types and their hooks.
#include "object_types.h"

#include "dynamic_lights.h"
#include "model_draw.h"
#include "object_passes.h"
#include "particles.h"
#include "poly_grids.h"
#include "sprites.h"

ObjectTypeHooks g_objectTypeHooks[kObjectTypeCount] = {
    {nullptr, nullptr, 0, nullptr, nullptr},                        // 0 plain object
    {ModelTypeStart, ModelTypeStop, 0, ModelTypeFrame, QueueModel}, // 1 model
    {nullptr, nullptr, 0, nullptr, QueueWorldModel},                // 2 world model
    {nullptr, nullptr, 0, SpriteTypeFrame, QueueSprite},            // 3 sprite
    {nullptr, nullptr, 0, nullptr, QueueDynamicLight},              // 4 dynamic light
    {nullptr, nullptr, 0, nullptr, nullptr},                        // 5
    {nullptr, nullptr, 0, ParticleTypeFrame, QueueParticleSystem},  // 6 particle system
    {GridTypeStart, GridTypeStop, 0, GridTypeFrame, QueuePolyGrid}, // 7 poly grid
    {nullptr, nullptr, 0, nullptr, nullptr},                        // 8
    {nullptr, nullptr, 0, nullptr, QueueWorldModel},                // 9 world model
};

void RunObjectTypeStartHooks(void) {
    ForgetObjectQueues();
    for (ObjectTypeHooks& type : g_objectTypeHooks) {
        if (type.start) type.start();
        type.started = 1;
    }
}

void RunObjectTypeStopHooks(void) {
    for (ObjectTypeHooks& type : g_objectTypeHooks) {
        if (!type.started) continue;
        if (type.stop) type.stop();
        type.started = 0;
    }
    ForgetObjectQueues();
}

void RunObjectTypeFrameHooks(void) {
    for (ObjectTypeHooks& type : g_objectTypeHooks)
        if (type.frame) type.frame();
}

void QueueObjectByType(RenderObject* object) {
    if (!object || object->type >= kObjectTypeCount) return;
    if (g_objectTypeHooks[object->type].queue) g_objectTypeHooks[object->type].queue(object);
}
