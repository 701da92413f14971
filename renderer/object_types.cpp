// The table of object types and their hooks.
#include "object_types.h"

#include "dynamic_lights.h"
#include "model_draw.h"
#include "object_passes.h"
#include "particles.h"
#include "poly_grids.h"
#include "rastel_context.h"
#include "sprites.h"

// Types 0, 5 and 8 have no hooks, so QueueObjectByType accepts their objects but queues nothing
// for them; types 2 and 9 share the world-model queue hook.
const ObjectTypeHooks kObjectTypeHooks[kObjectTypeCount] = {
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

void RunObjectTypeStartHooks(RastelContext& ctx) {
    // The queues are forgotten before any start hook runs, so each hook begins with empty queues.
    ForgetObjectQueues(ctx);
    for (ObjectTypeHooks& type : ctx.objectTypes) {
        if (type.start) type.start(ctx);
        // Every type is marked, with or without a start hook, so the next stop run visits each
        // type once.
        type.started = 1;
    }
}

void RunObjectTypeStopHooks(RastelContext& ctx) {
    for (ObjectTypeHooks& type : ctx.objectTypes) {
        // A stop run with no start run before it, or a second stop run, finds every flag clear and
        // calls no stop hook.
        if (!type.started) continue;
        if (type.stop) type.stop(ctx);
        type.started = 0;
    }
    // The queues are forgotten only after every stop hook has run.
    ForgetObjectQueues(ctx);
}

void RunObjectTypeFrameHooks(RastelContext& ctx) {
    for (ObjectTypeHooks& type : ctx.objectTypes)
        if (type.frame) type.frame(ctx);
}

void QueueObjectByType(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                       RenderObject* object) {
    // The type byte is checked before it indexes ctx.objectTypes, so an object of type 12 returns
    // here instead of reading past the table.
    if (!object || object->type >= kObjectTypeCount) return;
    const ObjectTypeHooks& type = ctx.objectTypes[object->type];
    if (type.queue) type.queue(ctx, view, queues, object);
}
