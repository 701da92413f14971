// Scene files (glTF 2.0 first, and whatever else assimp reads with nodes and
// animation) loaded into the in-memory scene the scene-library stand-in
// answers from: the node hierarchy as models, meshes with their triangles and
// texture coordinates, the animation as function-curve keys and a per-frame
// evaluation of every model's transform and of the deforming meshes.
#pragma once

#include <string>
#include <vector>

#include "load_error.h"
#include "saa_scene.h"

struct SceneFileOptions {
    int animIndex = 0;  // the file's animation that drives the play range and the pose
    double scale = 1.0; // multiplies every position (translations and vertices)
};

// Replaces scene with the scene file at path, posed at the start of the
// chosen animation. False with the reason in *err (may be null) when the file
// cannot be read or holds something unusable; scene is then left empty.
// notes (may be null) receives a line for each change the user should hear
// of (a mesh made deforming because its scale moves).
bool LoadSceneFile(const std::string& path, const SceneFileOptions& options, SaaScene& scene,
                   LoadError* err = nullptr, std::vector<std::string>* notes = nullptr);

// The XYZ Euler angles (radians) of rotation matrix r, rows first, for column
// vectors: r = Rz(angles[2]) * Ry(angles[1]) * Rx(angles[0]). Never fails; at
// gimbal lock the z angle is 0.
void RotationToEulerXYZ(const double r[9], double angles[3]);

// The rotation matrix (rows first, column vectors) of XYZ Euler angles in radians.
void EulerXYZToRotation(const double angles[3], double r[9]);
