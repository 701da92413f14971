// The scene exporter plug-in: writes the current scene as an ABC model, or
// appends its animation to an existing one. The host loads scenecast.so and
// calls these two exports (see SaaPluginInit / SaaPluginCleanup).
#pragma once

// The answer of init when the export fails.
constexpr int kScenecastFailed = 124;

extern "C" {
// The two exports stay visible in a library built with hidden symbols.
#define SCENECAST_EXPORT __attribute__((visibility("default")))
// One export with the custom values "strOutput", "bAppendAnimInfo" and
// "strAnimation"; 0 on success, 124 on failure (after telling the user why).
SCENECAST_EXPORT int init(void* customValues);
// Nothing to release; answers 0.
SCENECAST_EXPORT int cleanup(void);
}
