// The scene exporter plug-in: writes the current scene as an ABC model, or
// appends its animation to an existing one. The host loads scenecast.so and
// calls these two exports (see SaaPluginInit / SaaPluginCleanup).
#pragma once

// The answer of init when the export fails.
constexpr int kScenecastFailed = 124;

extern "C" {
// One export with the custom values "strOutput", "bAppendAnimInfo" and
// "strAnimation"; 0 on success, 124 on failure (after telling the user why).
int init(void* customValues);
// Nothing to release; answers 0.
int cleanup(void);
}
