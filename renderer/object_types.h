// The object types of a scene: a table of hooks for each type byte 0..9.
// InitMode runs the start hooks, TermMode the stop hooks of started types,
// every frame begins with the frame hooks, and the visible-set pass hands
// each visible object to the queue hook of its type.
#pragma once

#include "rastel_host.h"

struct RastelContext;
struct ViewSetup;
struct ObjectQueues;

struct ObjectTypeHooks {
    void (*start)(RastelContext& ctx); // may be null
    void (*stop)(RastelContext& ctx);  // may be null
    int started;                       // set by the start run, cleared by the stop run
    void (*frame)(RastelContext& ctx); // may be null
    // Queues the object for drawing in `view` into `queues`; may be null.
    void (*queue)(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                  RenderObject* object);
};

constexpr int kObjectTypeCount = RENDER_TYPE_COUNT;

// Entry t holds the hooks of type byte t, none started; each context starts
// with a copy.
extern const ObjectTypeHooks kObjectTypeHooks[kObjectTypeCount];

// InitMode: each type's start hook, then the type marked started.
void RunObjectTypeStartHooks(RastelContext& ctx);
// TermMode: the stop hook of every started type, then the type marked stopped.
void RunObjectTypeStopHooks(RastelContext& ctx);
// The start of a frame: every type's frame hook.
void RunObjectTypeFrameHooks(RastelContext& ctx);
// Calls the queue hook of the object's type; types outside 0..9 are ignored.
void QueueObjectByType(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                       RenderObject* object);
