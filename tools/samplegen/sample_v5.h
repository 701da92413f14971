#pragma once
#include <string>

// Writes a small version-5 model (the older layout Uplevel upgrades): a
// three-node tree, two animations and a TriStrips section.
bool WriteSampleModelV5(const std::string& path);
