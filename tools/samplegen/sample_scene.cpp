/*
 * Builds a glTF scene in memory and saves it. CheckerPng encodes a texture with libpng, and AddBox
 * and Arm fill MeshData arrays. Primitive hands those arrays to GltfWriter, which returns the
 * accessor indices stored in the JSON. WriteSampleScene then fills the images, materials, meshes,
 * nodes, skin and scene, and samples two animations through AxisAngle into Channel lists that
 * Animation turns into samplers and channels. The enum of node indices must follow the order of
 * the "nodes" array, because children, skin joints and channel targets all refer to nodes by
 * position.
 */
#include "sample_scene.h"

#include <cmath>
#include <cstdint>
#include <png.h>
#include <vector>

#include "gltf_writer.h"

using nlohmann::json;

namespace {

constexpr float kPi = 3.14159265f;

// Flat arrays laid out as glTF attributes expect them: three floats per position, two per UV, and
// four joint indices and four weights per vertex. Joints and weights stay empty for rigid meshes,
// and Primitive then leaves out JOINTS_0 and WEIGHTS_0.
struct MeshData {
    std::vector<float> positions, uvs, weights;
    std::vector<uint16_t> joints;
    std::vector<uint32_t> indices;
};

// A box of 24 vertices (each face its own four, with the whole texture on it).
void AddBox(MeshData& m, const float c[3], const float size[3]) {
    // Each row is one face as four corners of ±1 per axis, scaled by half the size around c. The
    // corner order, with the index pattern below, sets the winding of the face's two triangles.
    static const int kFaces[6][4][3] = {
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},
        {{-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}},
        {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
        {{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}},
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
        {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},
    };
    // kUV[k] belongs to corner k of every face, so each face shows the whole texture once.
    static const float kUV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& face : kFaces) {
        // base is the number of vertices written so far, which is the index of this face's first
        // vertex: 4 for the second face, 20 for the last.
        uint32_t base = static_cast<uint32_t>(m.positions.size() / 3);
        for (int k = 0; k < 4; ++k) {
            for (int a = 0; a < 3; ++a)
                m.positions.push_back(c[a] + face[k][a] * size[a] * 0.5f);
            m.uvs.push_back(kUV[k][0]);
            m.uvs.push_back(kUV[k][1]);
        }
        // Two triangles per quad, (0,1,2) and (0,2,3), so six faces give 36 indices.
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            m.indices.push_back(base + i);
    }
}

// The arm: a square bar along +x from x0, in rings, weighted from the
// shoulder (joint 0) to the elbow (joint 1) around elbowX.
MeshData Arm(float x0, float y, float length, float elbowX) {
    MeshData m;
    // 13 rings of four corners give 52 vertices and 12 segments between the rings.
    const int rings = 13;
    const float half = 0.12f;
    const float corner[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    for (int r = 0; r < rings; ++r) {
        // x steps evenly from x0 to x0 + length. With the 0.9 length used below, each step is
        // 0.075.
        float x = x0 + length * r / (rings - 1);
        // w rises linearly from 0 at elbowX − 0.2 to 1 at elbowX + 0.2 and is clamped outside that
        // span. With x0 0.4 and elbowX 0.85, ring 6 sits at x 0.85 and gets w 0.5, half shoulder
        // and half elbow.
        float w = std::clamp((x - (elbowX - 0.2f)) / 0.4f, 0.0f, 1.0f);
        for (const auto& c : corner) {
            m.positions.insert(m.positions.end(), {x, y + c[0], c[1]});
            // Only joints 0 and 1 are used. The last two slots weigh 0, and each vertex's weights
            // sum to 1.
            m.joints.insert(m.joints.end(), {0, 1, 0, 0});
            m.weights.insert(m.weights.end(), {1 - w, w, 0, 0});
        }
    }
    for (uint32_t r = 0; r + 1 < rings; ++r)
        for (uint32_t k = 0; k < 4; ++k) {
            // a and b are neighbouring corners of ring r, and c and d are the same corners of ring
            // r+1. (k+1)%4 wraps corner 3 back to 0, so the four side quads close the tube.
            uint32_t a = r * 4 + k, b = r * 4 + (k + 1) % 4, c = a + 4, d = b + 4;
            m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
        }
    // last is the first vertex of the final ring, 48. The start cap and the end cap list their
    // corners in opposite turns, since the two ends face opposite ways.
    uint32_t last = (rings - 1) * 4;
    m.indices.insert(m.indices.end(),
                     {0, 2, 1, 0, 3, 2, last, last + 1, last + 2, last, last + 2, last + 3});
    return m;
}

// Makes a 64×64 RGB checker of 8-pixel squares. A pixel is dark when its square column plus square
// row is odd: (8,0) is dark and (8,8) is light. Returns the PNG bytes, or an empty vector when
// libpng fails.
std::vector<uint8_t> CheckerPng() {
    const int size = 64;
    std::vector<uint8_t> rgb(size * size * 3);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            bool dark = ((x / 8) + (y / 8)) % 2;
            uint8_t* p = &rgb[(y * size + x) * 3];
            p[0] = dark ? 40 : 230;
            p[1] = dark ? 60 : 200;
            p[2] = dark ? 120 : 90;
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = size;
    image.height = size;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t bytes = 0;
    // The first call, with a null buffer, only sets bytes to the size needed. The second call
    // encodes into a buffer of that size. A row stride of 0 lets libpng derive it from the width
    // and format.
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rgb.data(), 0, nullptr)) return {};
    std::vector<uint8_t> out(bytes);
    if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, rgb.data(), 0, nullptr))
        return {};
    // The second call leaves bytes at the count actually written, and the vector is trimmed to it.
    out.resize(bytes);
    return out;
}

// A rotation about an axis as a glTF quaternion (x, y, z, w).
void AxisAngle(std::vector<float>& out, int axis, float degrees) {
    // A quaternion uses half the angle: degrees·π/360 is that half in radians. For 90 degrees h is
    // π/4, so the axis component and w are both about 0.707.
    float h = degrees * kPi / 360;
    float q[4] = {0, 0, 0, std::cos(h)};
    // axis 0, 1 or 2 selects x, y or z. The other two components stay 0, so the result has unit
    // length.
    q[axis] = std::sin(h);
    out.insert(out.end(), q, q + 4);
}

// One animated property. node is a position in the nodes array and path is a glTF target path.
// values holds three floats per time for translation and four for rotation.
struct Channel {
    int node;
    const char* path;
    std::vector<float> times, values;
};

json Animation(GltfWriter& w, const char* name, const std::vector<Channel>& channels) {
    json anim = {{"name", name}, {"samplers", json::array()}, {"channels", json::array()}};
    for (const Channel& c : channels) {
        // Only rotation is written as VEC4; every other path is written as VEC3.
        const char* type = std::string(c.path) == "rotation" ? "VEC4" : "VEC3";
        anim["samplers"].push_back({{"input", w.AddFloats(c.times, "SCALAR")},
                                    {"output", w.AddFloats(c.values, type)},
                                    {"interpolation", "LINEAR"}});
        // Each channel refers to the sampler pushed just before it, so sampler and channel indices
        // pair one to one.
        anim["channels"].push_back({{"sampler", anim["samplers"].size() - 1},
                                    {"target", {{"node", c.node}, {"path", c.path}}}});
    }
    return anim;
}

// A negative material leaves the primitive without one, as for the arm.
json Primitive(GltfWriter& w, const MeshData& m, int material) {
    json p;
    p["attributes"]["POSITION"] = w.AddFloats(m.positions, "VEC3");
    if (!m.uvs.empty()) p["attributes"]["TEXCOORD_0"] = w.AddFloats(m.uvs, "VEC2");
    if (!m.joints.empty()) {
        p["attributes"]["JOINTS_0"] = w.AddJoints(m.joints);
        p["attributes"]["WEIGHTS_0"] = w.AddFloats(m.weights, "VEC4");
    }
    p["indices"] = w.AddIndices(m.indices);
    if (material >= 0) p["material"] = material;
    return p;
}

} // namespace

bool WriteSampleScene(const std::string& path) {
    GltfWriter w;
    json& j = w.Json();
    std::vector<uint8_t> png = CheckerPng();
    // An empty PNG means encoding failed, and nothing is saved.
    if (png.empty()) return false;
    // The image, the texture and the material each refer to index 0 of the array before them, so
    // each of these arrays must keep this entry first.
    j["images"] = {
        {{"name", "checker.png"}, {"bufferView", w.AddBytes(png)}, {"mimeType", "image/png"}}};
    j["textures"] = {{{"source", 0}}};
    j["materials"] = {
        {{"name", "Paint"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}};

    MeshData body, head;
    const float bodyAt[3] = {0, 0.9f, 0}, bodySize[3] = {0.8f, 1.0f, 0.5f};
    // The head box spans local y 0 to 0.4. The Head node's translation of 1.4 sets it on top of
    // the body, which spans y 0.4 to 1.4.
    const float headAt[3] = {0, 0.2f, 0}, headSize[3] = {0.4f, 0.4f, 0.4f};
    AddBox(body, bodyAt, bodySize);
    AddBox(head, headAt, headSize);
    // The arm hangs from the right shoulder: mesh space is the bind pose's world.
    const float shoulder[3] = {0.4f, 1.25f, 0};
    // The elbow sits at x 0.85, halfway along the 0.9-long arm. This matches the Elbow node's 0.45
    // offset from Shoulder.
    MeshData arm = Arm(shoulder[0], shoulder[1], 0.9f, shoulder[0] + 0.45f);
    j["meshes"] = {{{"name", "Body"}, {"primitives", {Primitive(w, body, 0)}}},
                   {{"name", "Head"}, {"primitives", {Primitive(w, head, 0)}}},
                   {{"name", "D_Arm"}, {"primitives", {Primitive(w, arm, -1)}}}};

    // ArmRig holds the skinned D_Arm next to the joint chain, not under it. D_Arm has no
    // translation of its own.
    enum { kRobot, kHead, kRig, kShoulder, kElbow, kArm };
    j["nodes"] = {
        {{"name", "Robot"}, {"mesh", 0}, {"children", {kHead, kRig}}},
        {{"name", "Head"}, {"mesh", 1}, {"translation", {0, 1.4f, 0}}},
        {{"name", "ArmRig"}, {"children", {kShoulder, kArm}}},
        {{"name", "Shoulder"},
         {"translation", {shoulder[0], shoulder[1], 0}},
         {"children", {kElbow}}},
        {{"name", "Elbow"}, {"translation", {0.45f, 0, 0}}},
        {{"name", "D_Arm"}, {"mesh", 2}, {"skin", 0}},
    };
    // Column-major inverse bind matrices, each a translation by minus the joint's bind position:
    // (−0.4, −1.25, 0) for Shoulder and (−0.85, −1.25, 0) for Elbow. Robot and ArmRig carry no
    // transform, so these are the world positions.
    std::vector<float> ibm = {
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -shoulder[0],         -shoulder[1], 0, 1,
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -shoulder[0] - 0.45f, -shoulder[1], 0, 1};
    j["skins"] = {{{"name", "ArmSkin"},
                   {"joints", {kShoulder, kElbow}},
                   {"inverseBindMatrices", w.AddFloats(ibm, "MAT4")}}};
    j["scene"] = 0;
    j["scenes"] = {{{"name", "Robot"}, {"nodes", {kRobot}}}};

    // Walk: the robot strides forward, looks about and swings its arm.
    std::vector<float> walkTimes = {0, 0.5f, 1, 1.5f, 2, 2.5f, 3};
    std::vector<float> stride, look, swing, bend;
    // For each key k, the robot advances 0.8 per second in z and rises 0.05 on odd keys (key 3: t
    // 1.5, z 1.2, y 0.05). The head turns +30 at keys 1 and 5 and −30 at key 3. The shoulder
    // swings ±25 about y, and the elbow bends between 10 and 40 about z.
    for (size_t k = 0; k < walkTimes.size(); ++k) {
        float t = walkTimes[k];
        stride.insert(stride.end(), {0, k % 2 ? 0.05f : 0.0f, t * 0.8f});
        AxisAngle(look, 1, k % 4 == 1 ? 30.0f : k % 4 == 3 ? -30.0f : 0.0f);
        AxisAngle(swing, 1, k % 2 ? 25.0f : -25.0f);
        AxisAngle(bend, 2, k % 2 ? 40.0f : 10.0f);
    }
    // Wave: the arm goes up, the forearm waves, the arm comes down.
    std::vector<float> waveTimes = {0, 0.5f, 0.8f, 1.1f, 1.4f, 2};
    std::vector<float> raise, wave;
    // One entry per wave time. The arm stays raised 70 degrees about z for the middle four keys
    // while the forearm alternates between 50 and 10.
    const float raiseDeg[] = {0, 70, 70, 70, 70, 0}, waveDeg[] = {0, 50, 10, 50, 10, 0};
    for (size_t k = 0; k < waveTimes.size(); ++k) {
        AxisAngle(raise, 2, raiseDeg[k]);
        AxisAngle(wave, 2, waveDeg[k]);
    }
    // Each channel needs one group of values per time: the 7 walk times give 21 floats for the
    // stride and 28 for each rotation.
    j["animations"] = {Animation(w, "Walk",
                                 {{kRobot, "translation", walkTimes, stride},
                                  {kHead, "rotation", walkTimes, look},
                                  {kShoulder, "rotation", walkTimes, swing},
                                  {kElbow, "rotation", walkTimes, bend}}),
                       Animation(w, "Wave",
                                 {{kShoulder, "rotation", waveTimes, raise},
                                  {kElbow, "rotation", waveTimes, wave}})};
    // Save writes the collected JSON and buffers to path, and its result is returned as is.
    return w.Save(path, nullptr);
}
