// The sample KRT texture of the demo: 64 x 64 pixels, 4 levels, extra
// blocks and one section.
#pragma once

#include <string>

// Writes the sample to path (through a temporary file beside it); false on failure.
bool WriteSampleKrt(const std::string& path);
