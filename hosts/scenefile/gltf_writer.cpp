/*
 * Builds a glTF 2.0 document in memory. Each Add call appends raw bytes to one growing binary blob
 * as a new buffer view, padded to start on a four-byte boundary, and most also describe that view
 * with an accessor. The returned indices let the caller refer to the data from the nodes, meshes
 * and animations it writes into the JSON itself. Save adds the single "buffers" entry only at the
 * end. It writes either a GLB container (a header, a JSON chunk, then a binary chunk) or JSON text
 * with the blob inlined as a base64 data URI, and hands the bytes to ReplaceFile.
 */
#include "gltf_writer.h"

#include <cstring>

#include "safe_file.h"

namespace {

// glTF's numeric codes for component types and buffer-view targets, as the format defines them.
constexpr int kFloat = 5126, kUnsignedInt = 5125, kUnsignedShort = 5123;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;

// Components per element of an accessor type; any name not listed here is counted as a MAT4's 16.
int Components(const std::string& type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4") return 4;
    return 16; // MAT4
}

// Appends v little-endian, low byte first, as GLB headers are laid out: 2 becomes the bytes 02 00
// 00 00.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

// Reads up to three bytes into a 24-bit number n and emits four 6-bit digits per group. A short
// last group gets one '=' per missing byte, so two input bytes give three digits and one '='. The
// output length is always (size + 2) / 3 * 4, which the reserve uses.
std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        out.push_back(kDigits[(n >> 18) & 63]);
        out.push_back(kDigits[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kDigits[n & 63] : '=');
    }
    return out;
}

// The two arrays exist from the start so the Add calls can push_back into them; "buffers" is left
// for Save to fill in.
GltfWriter::GltfWriter() {
    json_["asset"] = {{"version", "2.0"}, {"generator", "Talverin"}};
    json_["bufferViews"] = nlohmann::json::array();
    json_["accessors"] = nlohmann::json::array();
}

// Zero-pads bin_ so the new view's byteOffset is a multiple of 4: after 6 bytes, two zeros go in
// and the view starts at 8. byteLength is the unpadded size, and a target of 0 leaves the field
// out.
int GltfWriter::AddView(const void* data, size_t size, int target) {
    while (bin_.size() % 4)
        bin_.push_back(0); // every view starts aligned
    nlohmann::json view = {{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", size}};
    if (target) view["target"] = target;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bin_.insert(bin_.end(), p, p + size);
    json_["bufferViews"].push_back(view);
    return static_cast<int>(json_["bufferViews"].size()) - 1;
}

int GltfWriter::AddAccessor(int view, int componentType, size_t count, const char* type) {
    json_["accessors"].push_back(
        {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}});
    return static_cast<int>(json_["accessors"].size()) - 1;
}

int GltfWriter::AddFloats(const std::vector<float>& values, const char* type) {
    size_t n = Components(type);
    // Animation inputs and skin matrices are not vertex attributes: no target.
    bool vertexData = std::string(type) != "MAT4" && std::string(type) != "SCALAR";
    int view = AddView(values.data(), values.size() * sizeof(float), vertexData ? kArrayBuffer : 0);
    // count is in elements, not floats: 12 floats of type VEC3 give a count of 4, and a trailing
    // partial element is not counted.
    int acc = AddAccessor(view, kFloat, values.size() / n, type);
    nlohmann::json& a = json_["accessors"][acc];
    // Every non-empty VEC3 accessor gets per-axis bounds, as glTF expects on vertex positions, and
    // every non-empty SCALAR accessor gets them too.
    if (n == 3 && !values.empty()) {
        std::vector<float> lo(values.begin(), values.begin() + 3), hi = lo;
        for (size_t i = 0; i + 2 < values.size(); i += 3)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], values[i + k]);
                hi[k] = std::max(hi[k], values[i + k]);
            }
        a["min"] = lo;
        a["max"] = hi;
    } else if (n == 1 && !values.empty()) {
        float lo = values[0], hi = values[0];
        for (float v : values)
            lo = std::min(lo, v), hi = std::max(hi, v);
        a["min"] = {lo};
        a["max"] = {hi};
    }
    return acc;
}

int GltfWriter::AddIndices(const std::vector<uint32_t>& indices) {
    // Indices are stored as 4-byte unsigned ints under the element-array target, one SCALAR per
    // index.
    int view = AddView(indices.data(), indices.size() * 4, kElementArrayBuffer);
    return AddAccessor(view, kUnsignedInt, indices.size(), "SCALAR");
}

int GltfWriter::AddJoints(const std::vector<uint16_t>& joints) {
    int view = AddView(joints.data(), joints.size() * 2, kArrayBuffer);
    // Four 2-byte joint indices per vertex, so the count is size / 4 VEC4 elements.
    return AddAccessor(view, kUnsignedShort, joints.size() / 4, "VEC4");
}

int GltfWriter::AddBytes(const std::vector<uint8_t>& bytes) {
    // No accessor is made for raw bytes; an image refers to them through the returned view index.
    return AddView(bytes.data(), bytes.size(), 0);
}

bool GltfWriter::Save(const std::string& path, std::string* why) const {
    // Only a lowercase ".glb" suffix selects the binary container.
    bool glb = path.size() >= 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
    // Works on a copy so that Save stays const and json_ never gains a "buffers" entry.
    nlohmann::json doc = json_;
    std::string out;
    if (glb) {
        doc["buffers"] = {{{"byteLength", bin_.size()}}};
        std::string text = doc.dump();
        // JSON is padded with spaces and the binary data with zeros, so each chunk's length is a
        // multiple of 4 as GLB requires.
        while (text.size() % 4)
            text.push_back(' ');
        std::string bin(bin_.begin(), bin_.end());
        while (bin.size() % 4)
            bin.push_back('\0');
        PutU32(out, 0x46546C67); // "glTF"
        PutU32(out, 2);
        // The total length counts the 12-byte header, two 8-byte chunk headers and both padded
        // chunks.
        PutU32(out, static_cast<uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
        PutU32(out, static_cast<uint32_t>(text.size()));
        PutU32(out, 0x4E4F534A); // "JSON"
        out += text;
        PutU32(out, static_cast<uint32_t>(bin.size()));
        PutU32(out, 0x004E4942); // "BIN\0"
        out += bin;
    } else {
        doc["buffers"] = {{{"byteLength", bin_.size()},
                           {"uri", "data:application/octet-stream;base64," + Base64(bin_)}}};
        out = doc.dump(1);
        out.push_back('\n');
    }
    // The callback reports failure when fwrite writes fewer bytes than asked; ReplaceFile does the
    // temporary-file step and fills *why.
    return ReplaceFile(path, FileWriter([&out](FILE* f, std::string*) {
                           return fwrite(out.data(), 1, out.size(), f) == out.size();
                       }),
                       why);
}
