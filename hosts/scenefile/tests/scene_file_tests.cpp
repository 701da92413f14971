// Scene files written by the tests themselves, loaded into the in-memory
// scene and checked at frames: the hierarchy, the keys, the interpolation,
// skinning and morph targets, textures, and the files that cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gltf_writer.h"
#include "saa.h"
#include "scene_file.h"
#include "test_files.h"

using nlohmann::json;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A glTF document under construction with the few shapes the tests need.
struct Doc {
    GltfWriter w;
    json& j = w.Json();

    Doc() {
        j["scene"] = 0;
        j["scenes"] = json::array({json{{"nodes", json::array()}}});
        j["nodes"] = json::array();
        j["meshes"] = json::array();
    }
    int Node(json node, bool topLevel = false) {
        j["nodes"].push_back(std::move(node));
        int index = static_cast<int>(j["nodes"].size()) - 1;
        if (topLevel) j["scenes"][0]["nodes"].push_back(index);
        return index;
    }
    void Child(int parent, int child) { j["nodes"][parent]["children"].push_back(child); }
    json Primitive(const std::vector<float>& positions, const std::vector<uint32_t>& indices) {
        json prim;
        prim["attributes"]["POSITION"] = w.AddFloats(positions, "VEC3");
        prim["indices"] = w.AddIndices(indices);
        return prim;
    }
    int Mesh(const std::string& name, std::vector<json> primitives) {
        json mesh = {{"name", name}, {"primitives", primitives}};
        j["meshes"].push_back(mesh);
        return static_cast<int>(j["meshes"].size()) - 1;
    }
    // One animation with one channel per (node, path, times, values, interpolation).
    struct Channel {
        int node;
        const char* path;
        std::vector<float> times, values;
        const char* interpolation = "LINEAR";
    };
    void Animation(const std::string& name, const std::vector<Channel>& channels) {
        json anim = {{"name", name}, {"samplers", json::array()}, {"channels", json::array()}};
        for (const Channel& c : channels) {
            std::string path = c.path;
            const char* type = path == "rotation" ? "VEC4" : path == "weights" ? "SCALAR" : "VEC3";
            json sampler = {{"input", w.AddFloats(c.times, "SCALAR")},
                            {"output", w.AddFloats(c.values, type)},
                            {"interpolation", c.interpolation}};
            anim["samplers"].push_back(sampler);
            anim["channels"].push_back({{"sampler", anim["samplers"].size() - 1},
                                        {"target", {{"node", c.node}, {"path", c.path}}}});
        }
        j["animations"].push_back(anim);
    }
    std::string Save(const std::string& path) {
        std::string why;
        EXPECT_TRUE(w.Save(path, &why)) << why;
        return path;
    }
};

const std::vector<float> kQuad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<uint32_t> kQuadTris = {0, 1, 2, 0, 2, 3};

int ModelNamed(const SaaScene& s, const std::string& name) {
    for (size_t i = 0; i < s.models.size(); ++i)
        if (s.models[i].name == name) return static_cast<int>(i);
    ADD_FAILURE() << "no model " << name;
    return -1;
}

// A model's vertex in world space, through the chain of its models'
// rotations and translations, as the capture will see it.
std::vector<double> World(const SaaScene& s, int model, int vertex) {
    const SaaModel& m = s.models[model];
    std::vector<double> p(m.vertices.begin() + vertex * 4, m.vertices.begin() + vertex * 4 + 3);
    for (int i = model; i >= 0; i = s.models[i].parent) {
        double r[9], q[3];
        EulerXYZToRotation(s.models[i].rotation, r);
        for (int a = 0; a < 3; ++a)
            q[a] = r[a * 3] * p[0] + r[a * 3 + 1] * p[1] + r[a * 3 + 2] * p[2] +
                   s.models[i].translation[a];
        p.assign(q, q + 3);
    }
    return p;
}

void ExpectNear3(const std::vector<double>& got, std::vector<double> want, const char* what) {
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(got[a], want[a], 1e-5) << what << " axis " << a;
}

TEST(EulerXYZ, RebuildsEveryRotationItWasTakenFrom) {
    const double cases[][3] = {{0, 0, 0},       {0.3, -0.2, 1.1},   {kPi / 2, 0, 0},
                               {0, kPi / 2, 0}, {0.4, -kPi / 2, 1}, {kPi, 0.1, -2.5},
                               {-3, 1.2, 3},    {1e-9, 0, -1e-9}};
    for (const auto& c : cases) {
        double r[9], angles[3], back[9];
        EulerXYZToRotation(c, r);
        RotationToEulerXYZ(r, angles);
        EulerXYZToRotation(angles, back);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(back[i], r[i], 1e-9)
                << c[0] << " " << c[1] << " " << c[2] << " [" << i << "]";
    }
    // X first, then Y, then Z: a quarter turn about X then about Z takes y to x... to z.
    double angles[3] = {kPi / 2, 0, kPi / 2}, r[9];
    EulerXYZToRotation(angles, r);
    EXPECT_NEAR(r[0 * 3 + 1], 0, 1e-12);
    EXPECT_NEAR(r[2 * 3 + 1], 1, 1e-12); // y -> z by X; Z leaves z alone
}

// The scene library rebuilds the capture's matrix from the angles the loader
// gives: row-vector form, so its matrix is the transpose of ours.
TEST(EulerXYZ, TheSceneLibraryRebuildsTheSameRotation) {
    const double cases[][3] = {{0.3, -0.2, 1.1}, {0.4, -kPi / 2, 1}, {kPi, 0.1, -2.5}};
    for (const auto& c : cases) {
        double r[9], angles[3];
        EulerXYZToRotation(c, r);
        RotationToEulerXYZ(r, angles);
        float m[16];
        ASSERT_EQ(SAA_matrixCreateXYZRotation(angles[0], angles[1], angles[2], m), 0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(m[j * 4 + i], r[i * 3 + j], 1e-6);
    }
}

// body (translation keys at 0, 1, 2 s) with arm below it (a quarter turn
// about z over the first second).
std::string WriteHierarchy(const char* interpolation, const std::string& path = "h.gltf") {
    Doc d;
    int mesh = d.Mesh("quad", {d.Primitive(kQuad, kQuadTris)});
    int body = d.Node({{"name", "body"}, {"mesh", mesh}}, true);
    int arm = d.Node({{"name", "arm"}, {"mesh", mesh}, {"translation", {2, 0, 0}}});
    d.Child(body, arm);
    float s = std::sin(kPi / 4), c = std::cos(kPi / 4);
    d.Animation("Walk",
                {{body, "translation", {0, 1, 2}, {0, 0, 0, 4, 0, 0, 4, 2, 0}, interpolation},
                 {arm, "rotation", {0, 1}, {0, 0, 0, 1, 0, 0, s, c}, interpolation}});
    return d.Save(path);
}

TEST(SceneFile, HierarchyKeysAndLinearInterpolation) {
    SaaScene s;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(WriteHierarchy("LINEAR"), {}, s, &err)) << err.text;
    ASSERT_EQ(s.models.size(), 2u);
    EXPECT_EQ(s.models[0].name, "body");
    EXPECT_EQ(s.models[0].parent, -1);
    EXPECT_EQ(s.models[0].children, std::vector<int>{1});
    EXPECT_EQ(s.models[1].name, "arm");
    EXPECT_EQ(s.models[1].type, kSaaTypeMesh);
    EXPECT_EQ(s.models[1].corners.size(), 6u);
    EXPECT_EQ(s.models[1].vertices.size(), 16u);
    EXPECT_EQ(s.models[1].vertices[3], 1.0); // w
    EXPECT_TRUE(s.models[1].cornerU.empty());
    EXPECT_EQ(s.models[1].texture, -1);

    EXPECT_EQ(s.framesPerSecond, 30);
    EXPECT_EQ(s.startFrame, 0);
    EXPECT_EQ(s.endFrame, 60);
    EXPECT_EQ(s.currentFrame, 0);
    const SaaModel& body = s.models[0];
    const SaaModel& arm = s.models[1];
    EXPECT_TRUE(body.fcurves[kSaaTransX].valid);
    EXPECT_EQ(body.fcurves[kSaaTransZ].keySeconds, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(arm.fcurves[kSaaRotZ].keySeconds, (std::vector<double>{0, 1}));
    EXPECT_FALSE(arm.fcurves[kSaaShape].valid);
    EXPECT_EQ(arm.translation[0], 2);

    ASSERT_TRUE(s.evaluate);
    s.evaluate(s, 15);
    EXPECT_NEAR(s.models[0].translation[0], 2, 1e-6);
    EXPECT_NEAR(s.models[1].rotation[2], kPi / 4, 1e-6); // slerp half way
    EXPECT_NEAR(s.models[1].translation[0], 2, 1e-6);    // local to body
    s.evaluate(s, 45);
    EXPECT_NEAR(s.models[0].translation[0], 4, 1e-6);
    EXPECT_NEAR(s.models[0].translation[1], 1, 1e-6);
    EXPECT_NEAR(s.models[1].rotation[2], kPi / 2, 1e-6);
    // The arm's corner (1, 0, 0) turned a quarter and carried along.
    ExpectNear3(World(s, 1, 1), {4 + 2, 1 + 1, 0}, "arm corner");
}

TEST(SceneFile, StepSamplersHoldTheirKeys) {
    SaaScene s;
    ASSERT_TRUE(LoadSceneFile(WriteHierarchy("STEP", "step.glb"), {}, s));
    s.evaluate(s, 29);
    EXPECT_NEAR(s.models[0].translation[0], 0, 1e-9);
    EXPECT_NEAR(s.models[1].rotation[2], 0, 1e-9);
    s.evaluate(s, 30);
    EXPECT_NEAR(s.models[0].translation[0], 4, 1e-6);
    EXPECT_NEAR(s.models[1].rotation[2], kPi / 2, 1e-6);
}

TEST(SceneFile, ScaleMultipliesPositions) {
    SaaScene s;
    SceneFileOptions opt;
    opt.scale = 2.5;
    ASSERT_TRUE(LoadSceneFile(WriteHierarchy("LINEAR"), opt, s));
    EXPECT_EQ(s.models[1].translation[0], 5);
    EXPECT_EQ(s.models[1].vertices[4], 2.5); // vertex 1 is (1, 0, 0)
    s.evaluate(s, 30);
    EXPECT_NEAR(s.models[0].translation[0], 10, 1e-6);
}

// Armature with hip at the origin and bone one up; skin's vertices follow
// hip, bone, and both half and half. The bone turns a quarter about z.
TEST(SceneFile, SkinnedMeshDeformsWithItsJoints) {
    Doc d;
    json prim = d.Primitive({0, 0, 0, 0, 2, 0, 1, 1, 0}, {0, 1, 2});
    prim["attributes"]["JOINTS_0"] = d.w.AddJoints({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0});
    prim["attributes"]["WEIGHTS_0"] =
        d.w.AddFloats({1, 0, 0, 0, 1, 0, 0, 0, 0.5, 0.5, 0, 0}, "VEC4");
    int mesh = d.Mesh("skin", {prim});
    int armature = d.Node({{"name", "Armature"}}, true);
    int hip = d.Node({{"name", "hip"}});
    int bone = d.Node({{"name", "bone"}, {"translation", {0, 1, 0}}});
    int skin = d.Node({{"name", "skin"}, {"mesh", mesh}, {"skin", 0}});
    d.Child(armature, hip);
    d.Child(hip, bone);
    d.Child(armature, skin);
    std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0,  0, 1,
                              1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
    d.j["skins"] = {{{"joints", {hip, bone}}, {"inverseBindMatrices", d.w.AddFloats(ibm, "MAT4")}}};
    float sn = std::sin(kPi / 4), cs = std::cos(kPi / 4);
    d.Animation("Bend", {{bone, "rotation", {0, 1}, {0, 0, 0, 1, 0, 0, sn, cs}}});

    SaaScene s;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(d.Save("skin.gltf"), {}, s, &err)) << err.text;
    int m = ModelNamed(s, "D_skin");
    ASSERT_GE(m, 0);
    EXPECT_EQ(s.models[m].type, kSaaTypeMesh);
    EXPECT_EQ(s.models[ModelNamed(s, "bone")].type, kSaaTypeNull);
    // The joints' keys mark the mesh's frames, since the joints themselves hold no mesh.
    EXPECT_EQ(s.models[m].fcurves[kSaaShape].keySeconds, (std::vector<double>{0, 1}));

    ExpectNear3(World(s, m, 1), {0, 2, 0}, "rest");
    s.evaluate(s, 30);
    ExpectNear3(World(s, m, 0), {0, 0, 0}, "hip's vertex");
    ExpectNear3(World(s, m, 1), {-1, 1, 0}, "bone's vertex");
    ExpectNear3(World(s, m, 2), {0.5, 1.5, 0}, "shared vertex");
    s.evaluate(s, 15);
    ExpectNear3(World(s, m, 1), {-std::sin(kPi / 4), 1 + std::cos(kPi / 4), 0}, "half way");
    s.evaluate(s, 0);
    ExpectNear3(World(s, m, 2), {1, 1, 0}, "back at rest");
}

TEST(SceneFile, MorphTargetsBlendByTheirWeights) {
    Doc d;
    json prim = d.Primitive(kQuad, kQuadTris);
    prim["targets"] = {{{"POSITION", d.w.AddFloats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3")}}};
    int mesh = d.Mesh("face", {prim});
    d.j["meshes"][mesh]["weights"] = {0.0};
    int face = d.Node({{"name", "d_face"}, {"mesh", mesh}, {"translation", {0, 0, 5}}}, true);
    d.Animation("Smile", {{face, "weights", {0, 1}, {0, 1}}});

    SaaScene s;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(d.Save("morph.gltf"), {}, s, &err)) << err.text;
    ASSERT_EQ(s.models.size(), 1u);
    EXPECT_EQ(s.models[0].name, "d_face"); // already prefixed: kept as it is
    EXPECT_EQ(s.models[0].fcurves[kSaaShape].keySeconds, (std::vector<double>{0, 1}));
    EXPECT_EQ(s.models[0].vertices[2], 0);
    s.evaluate(s, 15);
    EXPECT_NEAR(s.models[0].vertices[2], 0.5, 1e-6);
    ExpectNear3(World(s, 0, 2), {1, 1, 5.5}, "half smile");
    s.evaluate(s, 30);
    EXPECT_NEAR(s.models[0].vertices[4 * 3 + 2], 1, 1e-6);
}

TEST(SceneFile, SeveralTopLevelNodesGoUnderOneNamedAfterTheScene) {
    Doc d;
    int one = d.Mesh("one", {d.Primitive(kQuad, kQuadTris)});
    int two = d.Mesh("both", {d.Primitive(kQuad, kQuadTris), d.Primitive(kQuad, {0, 1, 2})});
    d.j["cameras"] = {{{"type", "perspective"},
                       {"perspective", {{"yfov", 0.8}, {"znear", 0.1}, {"aspectRatio", 1.0}}}}};
    d.Node({{"name", "thing"}, {"mesh", one}}, true);
    d.Node({{"name", "cam"}, {"camera", 0}}, true);
    d.Node({{"name", "pair"}, {"mesh", two}}, true);
    d.j["extensionsUsed"] = {"KHR_lights_punctual"};
    d.j["extensions"]["KHR_lights_punctual"]["lights"] = {{{"type", "point"}}};
    d.Node({{"name", "lamp"}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}}, true);

    SaaScene s;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(d.Save("stage.gltf"), {}, s, &err)) << err.text;
    ASSERT_EQ(s.models.size(), 7u);
    EXPECT_EQ(s.name, "stage");
    EXPECT_EQ(s.models[0].name, "stage");
    EXPECT_EQ(s.models[0].parent, -1);
    EXPECT_EQ(s.models[0].children.size(), 4u);
    EXPECT_EQ(s.models[ModelNamed(s, "cam")].type, kSaaTypeCamera);
    EXPECT_EQ(s.models[ModelNamed(s, "lamp")].type, kSaaTypeLight);
    // Two meshes on one node: a mesh model for each under the node's own.
    int pair = ModelNamed(s, "pair");
    EXPECT_EQ(s.models[pair].type, kSaaTypeNull);
    ASSERT_EQ(s.models[pair].children.size(), 2u);
    const SaaModel& second = s.models[s.models[pair].children[1]];
    EXPECT_EQ(second.type, kSaaTypeMesh);
    EXPECT_EQ(second.corners.size(), 3u);
    EXPECT_FALSE(s.evaluate); // nothing moves
    EXPECT_EQ(s.startFrame, 0);
    EXPECT_EQ(s.endFrame, 0);
}

TEST(SceneFile, TexturesTakeTheirImageSize) {
    Doc d;
    json prim = d.Primitive(kQuad, kQuadTris);
    prim["attributes"]["TEXCOORD_0"] = d.w.AddFloats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2");
    prim["material"] = 0;
    int mesh = d.Mesh("quad", {prim});
    d.Node({{"name", "board"}, {"mesh", mesh}}, true);
    d.j["materials"] = {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}};
    d.j["textures"] = {{{"source", 0}}};
    d.j["images"] = {{{"uri", "wood.png"}}};
    std::string path = d.Save("board.gltf");

    // The header is all that is read of the image.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                'I',  'H', 'D', 'R', 0,    0,    0,    64,   0, 0, 0, 32};
    const struct {
        bool image;
        int w, h;
    } cases[] = {{true, 64, 32}, {false, 256, 256}};
    for (const auto& c : cases) {
        if (c.image)
            testkit::WriteBytes("wood.png", png);
        else
            remove("wood.png");
        SaaScene s;
        LoadError err;
        ASSERT_TRUE(LoadSceneFile(path, {}, s, &err)) << err.text;
        ASSERT_EQ(s.textures.size(), 1u);
        EXPECT_EQ(s.textures[0].name, "wood.png");
        EXPECT_EQ(s.textures[0].width, c.w);
        EXPECT_EQ(s.textures[0].height, c.h);
        EXPECT_EQ(s.textures[0].cropUMin, 0);
        EXPECT_EQ(s.textures[0].cropUMax, c.w - 1);
        EXPECT_EQ(s.textures[0].cropVMax, c.h - 1);
        const SaaModel& m = s.models[0];
        EXPECT_EQ(m.texture, 0);
        ASSERT_EQ(m.cornerU.size(), 6u);
        ASSERT_EQ(m.cornerV.size(), 6u);
        EXPECT_EQ(m.cornerU[1], 1); // corner 1 is vertex 1, u = 1
    }
}

TEST(SceneFile, AnimIndexPicksTheAnimation) {
    Doc d;
    int mesh = d.Mesh("quad", {d.Primitive(kQuad, kQuadTris)});
    int n = d.Node({{"name", "box"}, {"mesh", mesh}}, true);
    d.Animation("Short", {{n, "translation", {0, 1}, {0, 0, 0, 1, 0, 0}}});
    d.Animation("Long", {{n, "translation", {0, 0.5, 4}, {0, 0, 0, 0, 3, 0, 0, 0, 0}}});
    std::string path = d.Save("two.gltf");
    SaaScene s;
    SceneFileOptions opt;
    opt.animIndex = 1;
    ASSERT_TRUE(LoadSceneFile(path, opt, s));
    EXPECT_EQ(s.endFrame, 120);
    EXPECT_EQ(s.models[0].fcurves[kSaaTransY].keySeconds, (std::vector<double>{0, 0.5, 4}));
    s.evaluate(s, 15);
    EXPECT_NEAR(s.models[0].translation[1], 3, 1e-6);

    opt.animIndex = 2;
    LoadError err;
    EXPECT_FALSE(LoadSceneFile(path, opt, s, &err));
    EXPECT_EQ(err.code, LOAD_BAD_VALUE);
    EXPECT_EQ(err.text, "no animation 2: the file has 2");
    EXPECT_TRUE(s.models.empty());
}

TEST(SceneFile, KeysOffTheCommonRatesStillGetFrames) {
    Doc d;
    int mesh = d.Mesh("quad", {d.Primitive(kQuad, kQuadTris)});
    int n = d.Node({{"name", "box"}, {"mesh", mesh}}, true);
    d.Animation("Odd", {{n, "translation", {0, 1.0f / 24, 0.5f}, {0, 0, 0, 1, 0, 0, 2, 0, 0}}});
    SaaScene s;
    ASSERT_TRUE(LoadSceneFile(d.Save("odd.gltf"), {}, s));
    EXPECT_EQ(s.framesPerSecond, 24);
    EXPECT_EQ(s.endFrame, 12);
}

// A parent scaled unevenly: the scale is baked into the vertices and the
// world positions stay where the file puts them.
TEST(SceneFile, ScaledNodesKeepTheirWorldPositions) {
    Doc d;
    int mesh = d.Mesh("quad", {d.Primitive(kQuad, kQuadTris)});
    int top = d.Node({{"name", "top"}, {"scale", {2, 3, 1}}, {"translation", {1, 0, 0}}}, true);
    float s45 = std::sin(kPi / 8), c45 = std::cos(kPi / 8);
    int leaf = d.Node({{"name", "leaf"},
                       {"mesh", mesh},
                       {"translation", {0, 1, 0}},
                       {"rotation", {0, 0, s45, c45}}});
    d.Child(top, leaf);
    SaaScene s;
    ASSERT_TRUE(LoadSceneFile(d.Save("scaled.gltf"), {}, s));
    int m = ModelNamed(s, "leaf");
    // (1, 0, 0) turned 45 degrees, moved up one, then scaled (2, 3, 1) and moved right one.
    double r = std::sqrt(0.5);
    ExpectNear3(World(s, m, 1), {1 + 2 * r, 3 * (1 + r), 0}, "scaled corner");
}

// A mirroring scale is baked into the vertices too; the corners swap so the
// faces still point the way they do in the file.
TEST(SceneFile, MirroredNodesKeepTheirFacesOutward) {
    Doc d;
    int mesh = d.Mesh("quad", {d.Primitive(kQuad, kQuadTris)});
    d.Node({{"name", "mirror"}, {"mesh", mesh}, {"scale", {-1, 1, 1}}}, true);
    SaaScene s;
    ASSERT_TRUE(LoadSceneFile(d.Save("mirror.gltf"), {}, s));
    const SaaModel& m = s.models[0];
    EXPECT_EQ(m.corners, (std::vector<int>{0, 2, 1, 0, 3, 2}));
    ExpectNear3(World(s, 0, 1), {-1, 0, 0}, "mirrored corner");
    // The face's normal through the world positions still points along +z.
    std::vector<double> p0 = World(s, 0, m.corners[0]), p1 = World(s, 0, m.corners[1]),
                        p2 = World(s, 0, m.corners[2]);
    double nz = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
    EXPECT_GT(nz, 0);
}

// The lowest and highest world position of a model's vertices.
std::pair<std::vector<double>, std::vector<double>> WorldBox(const SaaScene& s, int model) {
    std::vector<double> lo(3, 1e300), hi(3, -1e300);
    for (size_t v = 0; v < s.models[model].vertices.size() / 4; ++v) {
        std::vector<double> p = World(s, model, static_cast<int>(v));
        for (int a = 0; a < 3; ++a)
            lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
    return {lo, hi};
}

// Scale or shear that changes with time cannot ride on a rigid node's move
// and turn: such meshes become deforming, with a note; a scale that stays
// does not.
TEST(SceneFile, MeshesWhoseScaleOrShearMovesBecomeDeforming) {
    Doc d;
    int mesh = d.Mesh("quad", {d.Primitive(kQuad, kQuadTris)});
    int pulse = d.Node({{"name", "Pulse"}, {"mesh", mesh}}, true);
    int wide = d.Node({{"name", "Wide"}, {"scale", {2, 1, 1}}, {"translation", {5, 0, 0}}}, true);
    int turner = d.Node({{"name", "Sheared"}, {"mesh", mesh}});
    d.Child(wide, turner);
    int still = d.Node({{"name", "Still"}, {"mesh", mesh}, {"scale", {3, 1, 1}}}, true);
    float s45 = std::sin(kPi / 8), c45 = std::cos(kPi / 8);
    d.Animation("Go", {{pulse, "scale", {0, 0.5f, 1}, {1, 1, 1, 2, 2, 2, 1, 1, 1}},
                       {turner, "rotation", {0, 1}, {0, 0, 0, 1, 0, 0, s45, c45}},
                       {still, "rotation", {0, 1}, {0, 0, 0, 1, 0, 0, s45, c45}}});
    SaaScene s;
    std::vector<std::string> notes;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(d.Save("pulse.gltf"), {}, s, &err, &notes)) << err.text;
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "node Pulse: scaled in the animation, exported as a deforming node",
                         "node Sheared: scaled in the animation, exported as a deforming node"}));
    struct Case {
        const char* name;
        bool deforming;
    } cases[] = {{"D_Pulse", true}, {"D_Sheared", true}, {"Still", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int m = ModelNamed(s, c.name);
        ASSERT_GE(m, 0);
        EXPECT_EQ(s.models[m].fcurves[kSaaShape].valid, c.deforming);
    }
    // At the top of the pulse the quad is twice as large, where the file puts it.
    s.evaluate(s, 15);
    int p = ModelNamed(s, "D_Pulse");
    ExpectNear3(World(s, p, 2), {2, 2, 0}, "pulsing corner");
    // The sheared quad's corner (1, 0, 0) turned 45 degrees, then doubled along x.
    s.evaluate(s, 30);
    int q = ModelNamed(s, "D_Sheared");
    double r = std::sqrt(0.5);
    ExpectNear3(World(s, q, 1), {5 + 2 * r, r, 0}, "sheared corner");
}

// Texture coordinates without an image: kept, on an image of the default size.
TEST(SceneFile, CoordinatesWithoutATextureAreKept) {
    Doc d;
    json prim = d.Primitive(kQuad, kQuadTris);
    prim["attributes"]["TEXCOORD_0"] = d.w.AddFloats({0, 0, 0.5f, 0, 0.5f, 1, 0, 1}, "VEC2");
    d.j["materials"] = {
        {{"name", "plain"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}}}};
    prim["material"] = 0;
    d.Node({{"name", "board"}, {"mesh", d.Mesh("quad", {prim})}}, true);
    SaaScene s;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(d.Save("plain.gltf"), {}, s, &err)) << err.text;
    const SaaModel& m = s.models[0];
    ASSERT_GE(m.texture, 0);
    EXPECT_EQ(s.textures[m.texture].width, 256);
    EXPECT_EQ(s.textures[m.texture].height, 256);
    ASSERT_EQ(m.cornerU.size(), 6u);
    EXPECT_EQ(m.cornerU[1], 0.5f);
    // v counts from the image's other edge, as with a texture.
    EXPECT_EQ(m.cornerV[0], 1.0f);
}

// A cubic-spline channel plays its curve, and frames are added where the
// straight line between keys would leave it.
TEST(SceneFile, CubicSplinesAreFollowedNotTakenAsStraightLines) {
    Doc d;
    int mesh = d.Mesh("quad", {d.Primitive(kQuad, kQuadTris)});
    int n = d.Node({{"name", "box"}, {"mesh", mesh}}, true);
    // x from 0 to 0 over two seconds, leaving with slope 3 and coming back
    // with slope 3: a bump up to 3 * 2 * 4 / 27 = 0.889 at a third.
    d.Animation("Bump", {{n,
                          "translation",
                          {0, 2},
                          {0, 0, 0, 0, 0, 0, 3, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0},
                          "CUBICSPLINE"}});
    SaaScene s;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(d.Save("bump.glb"), {}, s, &err)) << err.text;
    ASSERT_EQ(s.framesPerSecond, 30);
    s.evaluate(s, 20); // u = 1/3: h10 * 2 * 3 + h11 * 2 * 3 = (4/27 - 2/27) * 6
    EXPECT_NEAR(s.models[0].translation[0], 6 * (4.0 / 27 - 2.0 / 27), 1e-6);
    const std::vector<double>& keys = s.models[0].fcurves[kSaaTransX].keySeconds;
    ASSERT_GT(keys.size(), 4u);
    // Straight lines between the keyed frames stay near the curve at every frame.
    std::vector<std::pair<int, double>> kept;
    for (double t : keys) {
        int f = static_cast<int>(std::lround(t * 30));
        s.evaluate(s, f);
        kept.push_back({f, s.models[0].translation[0]});
    }
    for (size_t k = 0; k + 1 < kept.size(); ++k)
        for (int f = kept[k].first; f <= kept[k + 1].first; ++f) {
            s.evaluate(s, f);
            double u = double(f - kept[k].first) / (kept[k + 1].first - kept[k].first);
            double line = kept[k].second + (kept[k + 1].second - kept[k].second) * u;
            EXPECT_NEAR(s.models[0].translation[0], line, 0.002) << "frame " << f;
        }
}

// Vertices split for per-corner data are one vertex again; copies that move
// differently (another morph target position) stay apart.
TEST(SceneFile, CopiesOfAVertexAreJoinedUnlessTheyMoveApart) {
    std::vector<float> split = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    std::vector<uint32_t> tris = {0, 1, 2, 3, 4, 5};
    struct Case {
        const char* what;
        bool morph;
        size_t verts;
    } cases[] = {{"split corners", false, 4}, {"a morph moves one copy", true, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Doc d;
        json prim = d.Primitive(split, tris);
        if (c.morph) {
            std::vector<float> delta(18, 0);
            delta[3 * 3 + 2] = 1; // vertex 3, a copy of vertex 0, rises
            prim["targets"] = {{{"POSITION", d.w.AddFloats(delta, "VEC3")}}};
        }
        int mesh = d.Mesh("quad", {prim});
        if (c.morph) d.j["meshes"][mesh]["weights"] = {0.5};
        d.Node({{"name", "q"}, {"mesh", mesh}}, true);
        SaaScene s;
        LoadError err;
        ASSERT_TRUE(LoadSceneFile(d.Save("split.gltf"), {}, s, &err)) << err.text;
        EXPECT_EQ(s.models[0].vertices.size() / 4, c.verts);
        ASSERT_EQ(s.models[0].corners.size(), 6u);
        EXPECT_EQ(s.models[0].corners[0] == s.models[0].corners[3], !c.morph);
    }
}

// Blender's FBX counts in centimetres; the loaded scene is in metres, as the
// same scene from glTF is. The box is 2 x 1 x 0.5 at (1, 2, 3) in Blender,
// whose z is the file's y and whose y is the file's -z.
TEST(SceneFile, FbxUnitsAreMetres) {
    const char* source = getenv("TALV_SOURCE_DIR");
    std::string fixture =
        std::string(source ? source : ".") + "/hosts/scenefile/tests/fixtures/blender_box.fbx";
    if (!testkit::Exists(fixture)) GTEST_SKIP() << "no FBX fixture at " << fixture;
    SaaScene s;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(fixture, {}, s, &err)) << err.text;
    int box = ModelNamed(s, "Box");
    ASSERT_GE(box, 0);
    auto [lo, hi] = WorldBox(s, box);
    ExpectNear3(lo, {0, 2.75, -2.5}, "low corner");
    ExpectNear3(hi, {2, 3.25, -1.5}, "high corner");
}

// Nodes without a name take their mesh's name, or the file's at the top.
TEST(SceneFile, NamesTheImporterInventsAreReplaced) {
    Doc d;
    int mesh = d.Mesh("Hull", {d.Primitive(kQuad, kQuadTris)});
    int top = d.Node(json::object(), true);
    int hull = d.Node({{"mesh", mesh}});
    int named = d.Node({{"name", "Sail"}, {"mesh", mesh}});
    d.Child(top, hull);
    d.Child(top, named);
    SaaScene s;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(d.Save("boat.gltf"), {}, s, &err)) << err.text;
    std::vector<std::string> names;
    for (const SaaModel& m : s.models)
        names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"boat", "Hull", "Sail"}));
}

TEST(SceneFile, FilesThatCannotBeUsedSayWhy) {
    testkit::WriteText("notes.gltf", "{ this is not json");
    testkit::WriteText("plain.txt", "hello\n");
    const struct {
        const char* path;
        LoadErrorCode code;
        const char* text; // the start of the reason
    } cases[] = {
        {"missing.gltf", LOAD_CANNOT_OPEN, "No such file or directory"},
        {".", LOAD_CANNOT_OPEN, "is a folder"},
        {"notes.gltf", LOAD_NOT_THIS_KIND, ""},
        {"plain.txt", LOAD_NOT_THIS_KIND, ""},
    };
    for (const auto& c : cases) {
        SaaScene s;
        s.models.resize(3);
        LoadError err;
        EXPECT_FALSE(LoadSceneFile(c.path, {}, s, &err)) << c.path;
        EXPECT_EQ(err.code, c.code) << c.path << ": " << err.text;
        EXPECT_EQ(err.text.rfind(c.text, 0), 0u) << c.path << ": " << err.text;
        EXPECT_FALSE(err.text.empty()) << c.path;
        EXPECT_TRUE(s.models.empty()) << c.path;
    }
    SaaScene s;
    SceneFileOptions opt;
    opt.scale = 0;
    LoadError err;
    EXPECT_FALSE(LoadSceneFile(WriteHierarchy("LINEAR"), opt, s, &err));
    EXPECT_EQ(err.text, "the scale must be a positive number");
}

} // namespace
