// The sample scene of the demo, as an artist's package would save it: a glTF
// 2.0 file with a walking robot (a rigid body and head, and an arm skinned to
// a two-joint rig, named D_Arm so that it deforms), a checker texture, and
// two animations: Walk (3 s) and Wave (2 s).
#pragma once

#include <string>

// Writes the sample to path (.gltf with everything embedded, or .glb);
// false on failure.
bool WriteSampleScene(const std::string& path);
