// A new context.
#include "rastel_context.h"

// Sets console defaults, empties the lookup and texture lists, copies each object type's hooks,
// and sets the sky's object drawer.
RastelContext::RastelContext() {
    ResetConsoleDefaults(cv);
    lookups.lastBrightness = 1.0f;
    ResetLookupList(*this);
    textures.binding.scale = 1.0f;
    ResetTextureList(*this);
    for (int t = 0; t < kObjectTypeCount; ++t)
        objectTypes[t] = kObjectTypeHooks[t];
    sky.objectDrawer = DrawSkyObjects;
}
