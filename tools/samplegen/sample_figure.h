// The skinned sample model of the viewer: the pose set of sample_poses.h
// converted by Meshport's conversion into figure.abc (the first pose gives
// the geometry, the other two the keyframes of animation "Wave" at 0 and
// 100 ms: arms out, then arms up), with a KRT skin beside it.
#pragma once

#include <string>

// Writes the model to path: the pose set goes into a temporary folder beside
// it and is removed again. False when a file cannot be written or converted.
bool WriteSampleFigure(const std::string& path);
// Writes the skin, a 64 x 64 KRT texture of 4 levels without alpha, painted
// for the figure's texture coordinates (the front of the figure at rest
// spans the square): bands of colour from the feet to the head with a fine
// check over them. False on failure.
bool WriteSampleFigureSkin(const std::string& path);
