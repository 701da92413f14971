// The object types the renderer draws (models, sprites, particle systems,
// poly grids, ...) may each need set-up per mode: a start hook that InitMode
// runs and a stop hook that TermMode runs for every started type.
#pragma once

struct ObjectTypeHooks {
    const char* name;
    void (*start)(void); // may be null
    void (*stop)(void);  // may be null
    int started;         // set by the start run, cleared by the stop run
};

constexpr int kMaxObjectTypes = 16;

// Adds a type to the registry (kept by address, in registration order).
// Returns 0 when the registry is full or the type is already in it.
int RegisterObjectType(ObjectTypeHooks* type);
// Removes a type (tests); unknown types are ignored.
void UnregisterObjectType(ObjectTypeHooks* type);
// InitMode: each registered type's start hook, then the type marked started.
void RunObjectTypeStartHooks(void);
// TermMode: the stop hook of every started type, then the type marked stopped.
void RunObjectTypeStopHooks(void);
