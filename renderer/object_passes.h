// The object passes of a scene: the queues the type hooks fill, the
// visible-set pass over an object-list scene, and the drawing of the queues
// in their fixed order after the world pass.
#pragma once

#include <cstdint>

#include "module_services.h"
#include "rastel_host.h"

struct RastelContext;
struct ViewSetup;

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

// Every queue of a frame. The nodes live in the context's pools, so the
// queues are forgotten (not walked) when a mode ends and its pools go. A
// nested view (the sky's) queues into queues of its own.
struct ObjectQueues {
    ObjectQueue worldModels; // types 2 and 9, drawn by the world code
    ObjectQueue sprites[2];
    ObjectQueue models;
    ObjectQueue particles;
    ObjectQueue grids[2]; // opaque, translucent
};
// Empties the frame's queues without touching their nodes (start and end of
// a mode).
void ForgetObjectQueues(RastelContext& ctx);
// Gives every node of every queue back to its pool.
void EmptyObjectQueues(RastelContext& ctx, ObjectQueues& queues);

// The queue hook of types 2 and 9: drawn first after the world pass by the
// world code; the list is emptied at the start of every frame.
void QueueWorldModel(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                     RenderObject* object);

// Tests a world-space sphere against the view's frustum planes. False when it
// lies wholly outside one of them; else *mask is the view's clip mask without
// the planes the sphere lies wholly inside.
bool SphereClipMask(const ViewSetup& view, const float centre[3], float radius, uint32_t* mask);
// World position to camera space without the field-of-view scale (x right,
// y up, z forward, in world units).
void WorldToCameraUnscaled(const ViewSetup& view, const float p[3], float out[3]);
// Every component finite.
bool AllFinite(const float* v, int n);
// Adds the ticks since `timer` started to *counter when the counter is given.
void AddTicks(uint32_t* counter, const TickTimer* timer);

// The start of a frame: the frame hooks of every type, the frame light list
// and the world-model list emptied.
void BeginObjectFrame(RastelContext& ctx);
// Scene kind 2: every listed object that is visible, drawn and not yet
// queued in this scene (frame code) gets the scene's frame code and goes to
// the queue hook of its type, into the frame's queues.
void QueueListedObjects(RastelContext& ctx, const SceneDescription* scene);
// The queues in order, drawn in `view`: world models, first sprite list,
// models, opaque poly grids, second sprite list, particle systems,
// translucent poly grids.
void DrawObjectQueues(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                      const SceneDescription* scene);
// The visible-set pass of a world scene, run by the world pass once its
// leaves are marked and before its polygons are added (so that dynamic
// lights reach them): BeginObjectFrame, then the objects standing in every
// leaf marked with `stamp` (but those excluded from the pass, 0x1000) and
// the scene's own list, each queued once by its frame code.
void QueueWorldObjects(RastelContext& ctx, const SceneDescription* scene, const WorldData* data,
                       uint16_t stamp);
// The object passes of a scene after its world pass, in the scene's view:
// the queueing (unless the world pass did it), DrawObjectQueues, and the
// polygons' light lists emptied at the end.
void DrawObjectPasses(RastelContext& ctx, const SceneDescription* scene);
// Draws objects seen through the sky in the sky's view: queued into queues
// of their own and drawn, the frame's queues left as they are.
void DrawSkyObjects(RastelContext& ctx, const ViewSetup& skyView, RenderObject* const* objects,
                    uint32_t count);
