// Small 3DS files for the conversion tests, written through the toolkit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

struct TestMesh {
    std::string name;
    std::vector<std::array<float, 3>> verts;
    std::vector<std::array<uint16_t, 3>> faces; // corners a, b, c
    std::vector<std::array<float, 2>> uvs;      // may be shorter than verts
    std::array<float, 9> axes = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// A mesh of n vertices (i, 2i, 3i) + offset and faces (0, 1, 2), (1, 2, 3), ...
TestMesh LineMesh(const std::string& name, uint16_t n, float offset = 0.0f);
// An 8-vertex, 12-face box from lo to hi, with a texture coordinate per vertex.
TestMesh BoxMesh(const std::string& name, const std::array<float, 3>& lo,
                 const std::array<float, 3>& hi);

// Saves the meshes, in order, as a 3DS file; false when the toolkit fails.
bool Write3ds(const std::string& path, const std::vector<TestMesh>& meshes);

using testkit::Exists;
using testkit::ListFolder;
using testkit::ReadBytes;
using testkit::WriteBytes;

// Each test works in its scratch folder.
class MeshportFiles : public ::testing::Test {
  protected:
    void SetUp() override;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes meshes to a file of the scratch folder and returns its path.
    std::string Make3ds(const std::string& name, const std::vector<TestMesh>& meshes);

    std::string dir_;
};
