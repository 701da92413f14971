// The sample picture of the demo: a 128 x 128 RGB PNG with soft shading and
// thousands of colours, like a painted texture, for `krt frompng`.
#pragma once

#include <string>

// Writes the sample to path (through a temporary file beside it); false on failure.
bool WriteSamplePng(const std::string& path);
