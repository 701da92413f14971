// The object passes of a scene: the queues the type hooks fill, the
// visible-set pass over an object-list scene, and the drawing of the queues
// in their fixed order after the world pass.
#pragma once

#include <cstdint>

#include "module_services.h"
#include "rastel_host.h"

// A queued object; nodes come from a pool and are given back when the list
// is emptied.
struct QueueNode {
    RenderObject* object;
    QueueNode* next;
};
struct ObjectQueue {
    QueueNode* head;
    QueueNode* tail;
    uint32_t count;
};

// Appends an object (drawing keeps the order of queueing). False when the
// pool has no node left: the object is not drawn this frame.
bool QueuePush(ObjectQueue* queue, ObjectPool* pool, RenderObject* object);
// Gives every node back to the pool; the queue is empty afterwards.
void QueueEmpty(ObjectQueue* queue, ObjectPool* pool);

// Every queue of a frame. The nodes live in the module's pools, so the
// queues are forgotten (not walked) when a mode ends and its pools go.
struct ObjectQueues {
    ObjectQueue worldModels; // types 2 and 9, drawn by the world code
    ObjectQueue sprites[2];
    ObjectQueue models;
    ObjectQueue particles;
    ObjectQueue grids[2]; // opaque, translucent
};
extern ObjectQueues g_queues;
// Empties every queue without touching its nodes (start and end of a mode).
void ForgetObjectQueues(void);

// The queue hook of types 2 and 9: drawn first after the world pass by the
// world code; the list is emptied at the start of every frame.
void QueueWorldModel(RenderObject* object);

// Tests a world-space sphere against the view's frustum planes. False when it
// lies wholly outside one of them; else *mask is the view's clip mask without
// the planes the sphere lies wholly inside.
bool SphereClipMask(const float centre[3], float radius, uint32_t* mask);
// World position to camera space without the field-of-view scale (x right,
// y up, z forward, in world units).
void WorldToCameraUnscaled(const float p[3], float out[3]);
// Every component finite.
bool AllFinite(const float* v, int n);
// Adds the ticks since `timer` started to *counter when the counter is given.
void AddTicks(uint32_t* counter, const TickTimer* timer);

// The start of a frame: the frame hooks of every type, the frame light list
// and the world-model list emptied.
void BeginObjectFrame(void);
// Scene kind 2: every listed object that is visible, drawn and not yet
// queued in this scene (frame code) gets the scene's frame code and goes to
// the queue hook of its type.
void QueueListedObjects(const SceneDescription* scene);
// The queues in order: world models, first sprite list, models, opaque
// poly grids, second sprite list, particle systems, translucent poly grids.
void DrawObjectQueues(const SceneDescription* scene);
// The visible-set pass of a world scene, run by the world pass once its
// leaves are marked and before its polygons are added (so that dynamic
// lights reach them): BeginObjectFrame, then the objects standing in every
// leaf marked with `stamp` (but those excluded from the pass, 0x1000) and
// the scene's own list, each queued once by its frame code.
void QueueWorldObjects(const SceneDescription* scene, const WorldData* data, uint16_t stamp);
// The object passes of a scene after its world pass: the queueing (unless
// the world pass did it), DrawObjectQueues, and the polygons' light lists
// emptied at the end.
void DrawObjectPasses(const SceneDescription* scene);
// Draws objects seen through the sky (the sky view is set up): queued and
// drawn on their own, the frame's queues emptied before and after.
void DrawSkyObjects(RenderObject* const* objects, uint32_t count);
