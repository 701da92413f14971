// A small sample world for the demo and the tests: compressed, a few boxes
// with textured faces and a node tree holding every property type.
#pragma once

#include <string>

// Writes the sample world to the path (replacing it only after a complete
// write). Returns false when it could not be written.
bool WriteSampleWorld(const std::string& path);
