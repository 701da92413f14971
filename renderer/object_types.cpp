// The registry of object types and their per-mode hooks.
#include "object_types.h"

namespace {
ObjectTypeHooks* g_types[kMaxObjectTypes];
int g_typeCount = 0;
} // namespace

int RegisterObjectType(ObjectTypeHooks* type) {
    if (!type || g_typeCount == kMaxObjectTypes) return 0;
    for (int i = 0; i < g_typeCount; ++i)
        if (g_types[i] == type) return 0;
    g_types[g_typeCount++] = type;
    return 1;
}

void UnregisterObjectType(ObjectTypeHooks* type) {
    for (int i = 0; i < g_typeCount; ++i)
        if (g_types[i] == type) {
            for (int j = i + 1; j < g_typeCount; ++j)
                g_types[j - 1] = g_types[j];
            --g_typeCount;
            return;
        }
}

void RunObjectTypeStartHooks(void) {
    for (int i = 0; i < g_typeCount; ++i) {
        if (g_types[i]->start) g_types[i]->start();
        g_types[i]->started = 1;
    }
}

void RunObjectTypeStopHooks(void) {
    for (int i = 0; i < g_typeCount; ++i) {
        if (!g_types[i]->started) continue;
        if (g_types[i]->stop) g_types[i]->stop();
        g_types[i]->started = 0;
    }
}
