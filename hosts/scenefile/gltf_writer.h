// A small writer of glTF 2.0 files: binary data is gathered into one buffer
// and the document is plain JSON the caller fills in (nodes, meshes,
// animations). The sample scene, the loader's tests and the benchmark make
// their scenes with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class GltfWriter {
  public:
    GltfWriter();

    // The document; "asset", "buffers", "bufferViews" and "accessors" are kept
    // by the writer, everything else is the caller's.
    nlohmann::json& Json() { return json_; }

    // Adds float data as one accessor of type ("SCALAR", "VEC2", "VEC3",
    // "VEC4", "MAT4"); VEC3 accessors get min and max. Returns its index.
    int AddFloats(const std::vector<float>& values, const char* type);
    // Adds triangle corner indices (unsigned int). Returns the accessor index.
    int AddIndices(const std::vector<uint32_t>& indices);
    // Adds skin joint indices, four unsigned shorts per vertex. Returns the accessor index.
    int AddJoints(const std::vector<uint16_t>& joints);
    // Adds raw bytes (an image) as a buffer view. Returns the view index.
    int AddBytes(const std::vector<uint8_t>& bytes);

    // Writes a .glb when path ends in ".glb", otherwise a .gltf with the
    // buffer embedded as base64. Written through a temporary file beside path;
    // false with the reason in *why (may be null) on failure.
    bool Save(const std::string& path, std::string* why) const;

  private:
    int AddView(const void* data, size_t size, int target);
    int AddAccessor(int view, int componentType, size_t count, const char* type);

    nlohmann::json json_;
    std::vector<uint8_t> bin_;
};

// The text of bytes in base64, as a data URI carries it.
std::string Base64(const std::vector<uint8_t>& bytes);
