// State shared by the scene-library calls and the host side.
#pragma once

#include <cstdint>

#include "saa_scene.h"

namespace saa {

// The installed scene and custom values; the generation changes with every
// new scene, so that element records of an earlier one stop being valid.
struct State {
    SaaScene* scene = nullptr;
    uint32_t generation = 1;
    SaaCustomValues* values = nullptr;
    bool initialised = false;
};

State& GetState();

} // namespace saa
