// The object types of a scene: a table of hooks for each type byte 0..9.
// InitMode runs the start hooks, TermMode the stop hooks of started types,
// every frame begins with the frame hooks, and the visible-set pass hands
// each visible object to the queue hook of its type.
#pragma once

#include "rastel_host.h"

struct ObjectTypeHooks {
    void (*start)(void);                 // may be null
    void (*stop)(void);                  // may be null
    int started;                         // set by the start run, cleared by the stop run
    void (*frame)(void);                 // may be null
    void (*queue)(RenderObject* object); // may be null
};

constexpr int kObjectTypeCount = RENDER_TYPE_COUNT;

// Entry t holds the hooks of type byte t.
extern ObjectTypeHooks g_objectTypeHooks[kObjectTypeCount];

// InitMode: each type's start hook, then the type marked started.
void RunObjectTypeStartHooks(void);
// TermMode: the stop hook of every started type, then the type marked stopped.
void RunObjectTypeStopHooks(void);
// The start of a frame: every type's frame hook.
void RunObjectTypeFrameHooks(void);
// Calls the queue hook of the object's type; types outside 0..9 are ignored.
void QueueObjectByType(RenderObject* object);
