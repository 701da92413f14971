// The sample pose set of the demo: a small figure of four meshes (body, head
// and two arms, each a box with texture coordinates) saved as 3DS files in
// three poses: figure_0.3ds standing, figure_1.3ds arms out, figure_2.3ds
// arms up with the head tilted. Meshport converts them in that order.
#pragma once

#include <string>
#include <vector>

// Writes the three files into dir (which must exist) through the 3DS toolkit
// and appends their paths, in pose order, to *files (when given). False when
// a file cannot be written completely.
bool WriteSamplePoseSet(const std::string& dir, std::vector<std::string>* files);
