// The sample level for walking through with the renderer: two rooms joined
// by a corridor, made of brushes, with a pillar, a sliding door (a movable
// part), a sky over the second room (a sky object naming the dusk sky box),
// two lights, a start position and a model placement naming sample.abc
// (written beside it by samplegen).
#pragma once

#include <string>

// Writes the level (a plain world file) to path and its textures (KRT files)
// into a folder "textures" beside it, the sky box's six in "textures/sky". False when something
// could not be written.
bool WriteSampleLevel(const std::string& path);
