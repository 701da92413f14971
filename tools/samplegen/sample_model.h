// A small ABC model built in code, for the demo: three nodes (one deforming),
// one animation with two keyframes.
#pragma once

#include <string>

// Builds the model and saves it as a version-6 ABC file; false when the file
// cannot be written completely.
bool WriteSampleModel(const std::string& path);
