// The scenecast program run as users run it: scenes written by the tests and
// the sample scene exported and appended to, the model read back and checked
// against the scene evaluated at each keyframe's frame, the plug-in's
// questions answered from the command line, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "gltf_writer.h"
#include "model.h"
#include "run_program.h"
#include "sample_scene.h"
#include "scene_file.h"
#include "test_files.h"

namespace {

using P3 = std::array<double, 3>;

// Every mesh vertex of the scene in world space, through its models' chain.
std::vector<P3> SceneWorld(const SaaScene& s) {
    std::vector<P3> out;
    for (size_t mi = 0; mi < s.models.size(); ++mi) {
        const SaaModel& m = s.models[mi];
        // Each vertex takes four values, of which the first three are its position; the bound
        // needs only those three to be in range, so a trailing vertex with no fourth value is
        // still read (seven values give vertices at 0 and 4, six give only the one at 0).
        for (size_t v = 0; v + 3 < m.vertices.size() + 1; v += 4) {
            P3 p = {m.vertices[v], m.vertices[v + 1], m.vertices[v + 2]};
            // Walks from the vertex's own model up the parent indices until one is negative,
            // applying each model's rotation and then its translation, so a model's own transform
            // is applied before its parents'.
            for (int i = static_cast<int>(mi); i >= 0; i = s.models[i].parent) {
                double r[9];
                // The nine values are used as a row-major 3 x 3 matrix: row a is r[a*3] to
                // r[a*3+2].
                EulerXYZToRotation(s.models[i].rotation, r);
                P3 q;
                for (int a = 0; a < 3; ++a)
                    q[a] = r[a * 3] * p[0] + r[a * 3 + 1] * p[1] + r[a * 3 + 2] * p[2] +
                           s.models[i].translation[a];
                p = q;
            }
            out.push_back(p);
        }
    }
    return out;
}

// Whether every point of a lies within tol (per axis) of a point of b.
bool Covered(const std::vector<P3>& a, const std::vector<P3>& b, const P3& tol, P3* missing) {
    // The check runs one way and pairs points by nearness only, so an empty a passes, a non-empty
    // a against an empty b fails, and duplicates are not counted; callers run it both ways to
    // compare the two sets. Each point of a is tried against all of b.
    for (const P3& p : a) {
        bool near = std::any_of(b.begin(), b.end(), [&](const P3& q) {
            for (int k = 0; k < 3; ++k)
                if (std::fabs(p[k] - q[k]) > tol[k]) return false;
            return true;
        });
        if (!near) {
            *missing = p;
            return false;
        }
    }
    return true;
}

// Checks animation anim of the model file against the scene file read with
// animation sceneAnim: one keyframe per keyed frame, at its millisecond time,
// and every vertex where the scene puts one at that frame, within one
// quantization step of the deforming nodes.
void ExpectMatchesScene(const std::string& abc, uint32_t anim, const std::string& scenePath,
                        int sceneAnim, const char* animName) {
    SCOPED_TRACE(abc + " animation " + animName);
    SaaScene s;
    SceneFileOptions opt;
    opt.animIndex = sceneAnim;
    LoadError err;
    ASSERT_TRUE(LoadSceneFile(scenePath, opt, s, &err)) << err.text;
    // err carries the loader's message into the assertion if the model file cannot be read.
    CModel* m = LoadModelFile(abc.c_str(), 6, &err);
    ASSERT_TRUE(m) << err.text;
    ASSERT_LT(anim, m->m_nAnims);
    CModelAnim* a = &m->m_pAnims[anim];
    EXPECT_STREQ(a->m_pName, animName);

    // Collects the distinct scene frames that any curve of any model has a key on; keys shared by
    // several curves count once because the set drops duplicates, and the set keeps them in
    // ascending order for the walk below.
    std::set<int> frames;
    for (const SaaModel& model : s.models)
        for (const SaaFcurve& c : model.fcurves)
            for (double t : c.keySeconds)
                frames.insert(std::clamp(static_cast<int>(std::floor(t * s.framesPerSecond + 0.5)),
                                         s.startFrame, s.endFrame));
    // A scene with no keys at all is expected to export as a single keyframe at its start frame.
    if (frames.empty()) frames.insert(s.startFrame);
    ASSERT_EQ(a->m_nKeyFrames, frames.size());

    // Every axis starts at 1e-4 and is widened to just over the largest m_vScale of the deforming
    // nodes, so vertices stored in those nodes' steps still count as matching.
    P3 tol = {1e-4, 1e-4, 1e-4};
    for (uint32_t d = 0; d < m->m_nDeformNodes; ++d)
        for (int k = 0; k < 3; ++k)
            tol[k] = std::max(tol[k], 1.0001 * a->m_pDeformNodes[d]->m_vScale[k] + 1e-4);
    // k counts the model's keyframes in step with the ascending frames, so keyframe k is compared
    // with the k-th keyed frame.
    uint32_t k = 0;
    for (int f : frames) {
        SCOPED_TRACE("keyframe " + std::to_string(k) + " at frame " + std::to_string(f));
        // Time from the start frame in milliseconds, truncated by the cast below: frame 12 at 24
        // fps with a start of 0 gives 500.
        double ms = (f / s.framesPerSecond - s.startFrame / s.framesPerSecond) * 1000;
        EXPECT_EQ(a->m_pKeyFrames[k].m_Time, static_cast<uint32_t>(ms));
        // evaluate may be unset; when set it poses s in place at frame f, so SceneWorld below
        // reads the scene as it stands at that frame.
        if (s.evaluate) s.evaluate(s, f);
        std::vector<P3> want = SceneWorld(s), got;
        // Both sides of the evaluation are given the same animation and keyframe k, so the pose
        // compared is that keyframe's own.
        EvalNodeMatrices(m, a, a, k, k, 0);
        EvalDeformVerts(m, a, a, k, k, 0);
        for (uint32_t v = 0; v < m->m_nVerts; ++v) {
            const CModelVert& vert = m->m_pVerts[v];
            // Each node matrix is read as three rows of four floats, the fourth column holding the
            // translation.
            const float* mm = m->m_pNodeMatrices[vert.m_iNode].m;
            P3 p;
            for (int r = 0; r < 3; ++r)
                p[r] = mm[r * 4] * vert.m_vPos[0] + mm[r * 4 + 1] * vert.m_vPos[1] +
                       mm[r * 4 + 2] * vert.m_vPos[2] + mm[r * 4 + 3];
            got.push_back(p);
        }
        // The check runs both ways, so each model vertex must lie near a scene vertex and each
        // scene vertex near a model vertex.
        P3 miss{};
        EXPECT_TRUE(Covered(got, want, tol, &miss))
            << "model vertex (" << miss[0] << ", " << miss[1] << ", " << miss[2]
            << ") not in the scene";
        EXPECT_TRUE(Covered(want, got, tol, &miss))
            << "scene vertex (" << miss[0] << ", " << miss[1] << ", " << miss[2]
            << ") not in the model";
        ++k;
    }
    FreeModel(m);
}

// The node names of a model file, depth first, with their depth.
std::string NodeTree(const std::string& abc) {
    // No error record is passed here; a model that fails to load yields a marker string that then
    // fails the tree comparison readably.
    CModel* m = LoadModelFile(abc.c_str(), 6);
    if (!m) return "(no model)";
    std::string out;
    // A local struct with a static member function is used so the depth-first walk can call
    // itself.
    struct Walk {
        static void Run(const CModelNode& n, int depth, std::string& out) {
            // Two spaces of indent per level, one name per line, children after their parent in
            // stored order.
            out += std::string(depth * 2, ' ') + n.m_pName + "\n";
            for (uint32_t c = 0; c < n.m_nChildren; ++c)
                Run(n.m_pChildren[c], depth + 1, out);
        }
    };
    Walk::Run(m->m_RootNode, 0, out);
    FreeModel(m);
    return out;
}

// Splits args into words for the program's command line and feeds input to its standard input.
testkit::RunResult Scenecast(const std::string& args, const std::string& input = "") {
    return testkit::RunProgram("scenecast", testkit::Words(args), input);
}

TEST(Scenecast, ExportsTheSampleSceneAndAppendsItsSecondAnimation) {
    ASSERT_TRUE(WriteSampleScene("robot.gltf"));
    // A fresh file, so no prompt is needed and the first animation is written as static_model.
    testkit::RunResult r = Scenecast("-o robot.abc robot.gltf");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote robot.abc\n");
    EXPECT_NE(r.err.find("status: Writing file"), std::string::npos) << r.err;
    // The joints hold no mesh and are pruned; the skinned arm stays, as a deforming node.
    EXPECT_EQ(NodeTree("robot.abc"), "Robot\n  Head\n  ArmRig\n    Arm\n");
    EXPECT_NE(r.err.find("debug: Node: Arm (deformation)"), std::string::npos) << r.err;
    // The first export must match the scene's first animation at each of its keyed frames.
    ExpectMatchesScene("robot.abc", 0, "robot.gltf", 0, "static_model");

    // --anim-index 1 reads the scene's second animation, -a names it, and --yes answers the
    // question asked because robot.abc already exists.
    r = Scenecast("--append -a Wave --anim-index 1 --yes -o robot.abc robot.gltf");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "appended animation \"Wave\" to robot.abc\n");
    EXPECT_NE(
        r.err.find("Scenecaster: Filename exists - append current animation to this file? yes"),
        std::string::npos)
        << r.err;
    // Appending must leave the first animation as it was.
    ExpectMatchesScene("robot.abc", 0, "robot.gltf", 0, "static_model");
    ExpectMatchesScene("robot.abc", 1, "robot.gltf", 1, "Wave");
    // abcinfo lists each animation's length and keyframe times in milliseconds, read back from the
    // written file.
    testkit::RunResult info = testkit::RunProgram("abcinfo", {"robot.abc"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"static_model\"  length 3000  keyframes 7: 0, 500, 1000, 1500, "
                            "2000, 2500, 3000\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("\"Wave\"  length 2000  keyframes 6: 0, 500, 800, 1100, 1400, 2000\n"),
              std::string::npos)
        << info.out;

    // The .glb form of the same scene exports alike.
    ASSERT_TRUE(WriteSampleScene("robot.glb"));
    // Only the node tree is checked for the .glb export; --scale changes positions, so they are
    // not compared with the scene.
    r = Scenecast("--scale 2 -o big.abc robot.glb");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(NodeTree("big.abc"), "Robot\n  Head\n  ArmRig\n    Arm\n");
}

TEST(Scenecast, AnExistingFileIsLeftAloneUnlessTheUserSaysYes) {
    ASSERT_TRUE(WriteSampleScene("robot.gltf"));
    ASSERT_EQ(Scenecast("-o robot.abc robot.gltf").status, 0);
    // The file's text before the failed runs, which each case must leave unchanged.
    std::string before = testkit::ReadText("robot.abc");
    // Each case is an existing output that must be refused with status 1, nothing on standard
    // output and the file untouched.
    const struct {
        const char* args;
        const char* input;
        const char* err; // a line that must be on standard error
    } cases[] = {
        {"-o robot.abc robot.gltf", "", "Scenecaster: Error: robot.abc already exists\n"},
        {"--append --no -o robot.abc robot.gltf", "",
         "Scenecaster: Filename exists - append current animation to this file? no\n"},
        // No answer given and no terminal to ask on: No.
        {"--append -o robot.abc robot.gltf", "y\n",
         "Scenecaster: Filename exists - append current animation to this file? no\n"},
    };
    for (const auto& c : cases) {
        testkit::RunResult r = Scenecast(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find("Scenecaster: Could not export file - an error occurred\n"),
                  std::string::npos)
            << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(testkit::ReadText("robot.abc"), before) << c.args;
        // Only the runs asked to append report that the file was left as it was; the plain export
        // must not print that line.
        bool refused = std::string(c.args).find("--append") != std::string::npos;
        EXPECT_EQ(r.err.find("Not appended; robot.abc left as it was\n") != std::string::npos,
                  refused)
            << c.args << ": " << r.err;
    }
}

// A second animation of a name the model has is refused, unless --replace
// asks for the old one to be replaced where it stands.
TEST(Scenecast, AppendingANameTheModelHasIsRefusedUnlessReplaced) {
    ASSERT_TRUE(WriteSampleScene("robot.gltf"));
    ASSERT_EQ(Scenecast("-o robot.abc robot.gltf").status, 0);
    // Sets up a model holding static_model and Wave before the refused append.
    ASSERT_EQ(Scenecast("--append -a Wave --anim-index 1 --yes -o robot.abc robot.gltf").status, 0);
    std::string before = testkit::ReadText("robot.abc");
    // The name differs from Wave only in case, and the error names the existing Wave, so the test
    // expects names to match without regard to case.
    testkit::RunResult r = Scenecast("--append -a wave --yes -o robot.abc robot.gltf");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Scenecaster: Error: the model already has an animation named \"Wave\"; "
                         "give another name or replace it\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(testkit::ReadText("robot.abc"), before);

    // --replace writes the scene's first animation in place of Wave, which keeps its place as the
    // second animation.
    r = Scenecast("--append --replace -a Wave --anim-index 0 --yes -o robot.abc robot.gltf");
    ASSERT_EQ(r.status, 0) << r.err;
    CModel* m = LoadModelFile("robot.abc", 6);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->m_nAnims, 2u);
    EXPECT_STREQ(m->m_pAnims[0].m_pName, "static_model");
    EXPECT_STREQ(m->m_pAnims[1].m_pName, "Wave");
    FreeModel(m);
    // Wave now holds the scene's first animation, keyframe for keyframe.
    ExpectMatchesScene("robot.abc", 1, "robot.gltf", 0, "Wave");

    // --replace without --append is a usage mistake, status 2 as in UsageMistakes.
    EXPECT_EQ(Scenecast("--replace -o other.abc robot.gltf").status, 2);
}

// A model that cannot be written is found out before the scene is even read.
TEST(Scenecast, AnOutputThatCannotBeWrittenFailsFirst) {
    ASSERT_TRUE(WriteSampleScene("robot.gltf"));
    testkit::RunResult r = Scenecast("-o no/such/folder/out.abc robot.gltf");
    EXPECT_EQ(r.status, 1);
    // rfind with a start of 0 checks that standard error begins with the message.
    EXPECT_EQ(r.err.rfind("scenecast: cannot write no/such/folder/out.abc: ", 0), 0u) << r.err;
    // No status line on standard error shows the export never started.
    EXPECT_EQ(r.err.find("status:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Scenecast, ASceneThatCannotBeReadFailsBeforeThePlugin) {
    // A truncated JSON document that cannot be parsed.
    testkit::WriteText("broken.gltf", "{\"asset\": ");
    // The plug-in folder does not exist: the scene is refused before it matters.
    testkit::RunResult r = Scenecast("--plugins nowhere -o out.abc broken.gltf");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error loading broken.gltf: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("plug-in"), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::Exists("out.abc"));

    // Status 1 is expected whether or not robot.gltf is present yet; the exact message is checked
    // only after the sample scene is written.
    r = Scenecast("--anim-index 5 -o out.abc robot.gltf");
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(WriteSampleScene("robot.gltf"));
    r = Scenecast("--anim-index 5 -o out.abc robot.gltf");
    EXPECT_EQ(r.status, 1);
    // The sample scene has two animations, so index 5 is out of range; the message is the whole of
    // standard error.
    EXPECT_EQ(r.err, "Error loading robot.gltf: no animation 5: the file has 2\n");

    // With a readable scene, the missing plug-in folder is reported, with the plug-in path formed
    // as the folder plus scenecast.so.
    r = Scenecast("--plugins nowhere -o out.abc robot.gltf");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("scenecast: cannot load the plug-in nowhere/scenecast.so: ", 0), 0u)
        << r.err;
    EXPECT_FALSE(testkit::Exists("out.abc"));
}

// A glTF scene of what used to come out wrong: a 4 x 5 cm strip of 2 mm
// quads with split corners, a node whose scale pulses, and a child turning
// under an unevenly scaled parent.
std::string WriteFineAndScaledScene(const std::string& path) {
    GltfWriter w;
    nlohmann::json& j = w.Json();
    std::vector<float> strip;
    std::vector<uint32_t> stripTris;
    // Twenty by twenty-five quads of 2 mm each; every quad gets its own four corners, so the strip
    // holds 2000 vertices and 1000 triangles before any joining.
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 20; ++x) {
            // Index of this quad's first corner, three floats per vertex.
            uint32_t base = static_cast<uint32_t>(strip.size() / 3);
            for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
                strip.insert(strip.end(), {(x + dx) * 0.002f, (y + dy) * 0.002f, 0.0f});
            // Two triangles per quad sharing the diagonal from corner 0 to corner 2.
            stripTris.insert(stripTris.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
    auto mesh = [&](const std::string& name, const std::vector<float>& pos,
                    const std::vector<uint32_t>& idx) {
        nlohmann::json prim = {{"attributes", {{"POSITION", w.AddFloats(pos, "VEC3")}}},
                               {"indices", w.AddIndices(idx)}};
        j["meshes"].push_back({{"name", name}, {"primitives", {prim}}});
        // The new mesh's index, used as the node's mesh reference.
        return j["meshes"].size() - 1;
    };
    size_t stripMesh = mesh("Strip", strip, stripTris);
    size_t quad = mesh("Quad", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
    // Node 0 holds nodes 1 to 3; Sheared, node 4, is the child of Wide, whose scale of 2 along x
    // is uneven.
    j["nodes"] = {{{"name", "Scene"}, {"children", {1, 2, 3}}},
                  {{"name", "Strip"}, {"mesh", stripMesh}},
                  {{"name", "Pulse"}, {"mesh", quad}, {"translation", {3, 0, 0}}},
                  {{"name", "Wide"}, {"scale", {2, 1, 1}}, {"children", {4}}},
                  {{"name", "Sheared"}, {"mesh", quad}, {"translation", {0, 2, 0}}}};
    j["scene"] = 0;
    j["scenes"] = {{{"nodes", {0}}}};
    // Sine and cosine of half of 45 degrees, so the quaternion written below is a 45-degree turn
    // about z.
    float s45 = std::sin(3.14159265f / 8), c45 = std::cos(3.14159265f / 8);
    nlohmann::json anim = {{"name", "Go"},
                           {"samplers", nlohmann::json::array()},
                           {"channels", nlohmann::json::array()}};
    auto channel = [&](int node, const char* path, const std::vector<float>& times,
                       const std::vector<float>& values, const char* type) {
        anim["samplers"].push_back(
            {{"input", w.AddFloats(times, "SCALAR")}, {"output", w.AddFloats(values, type)}});
        // Each channel points at the sampler just pushed, the last in the list.
        anim["channels"].push_back({{"sampler", anim["samplers"].size() - 1},
                                    {"target", {{"node", node}, {"path", path}}}});
    };
    // Pulse scales from 1 to 2 and back over one second.
    channel(2, "scale", {0, 0.5f, 1}, {1, 1, 1, 2, 2, 2, 1, 1, 1}, "VEC3");
    // Sheared turns from no rotation to 45 degrees about z in one second.
    channel(4, "rotation", {0, 1}, {0, 0, 0, 1, 0, 0, s45, c45}, "VEC4");
    j["animations"] = {anim};
    std::string why;
    EXPECT_TRUE(w.Save(path, &why)) << why;
    return path;
}

TEST(Scenecast, FineDetailAndMovingScaleComeOutAsTheSceneHasThem) {
    std::string scene = WriteFineAndScaledScene("fine.gltf");
    testkit::RunResult r = Scenecast("-o fine.abc " + scene);
    ASSERT_EQ(r.status, 0) << r.err;
    // Sheared is not scaled itself; turning under Wide's uneven scale is what makes its world
    // transform scale, and both nodes are expected to become deforming nodes.
    for (const char* note : {"scenecast: node Pulse: scaled in the animation, exported as a "
                             "deforming node\n",
                             "scenecast: node Sheared: scaled in the animation, exported as a "
                             "deforming node\n"})
        EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("degenerate"), std::string::npos) << r.err;
    CModel* m = LoadModelFile("fine.abc", 6);
    ASSERT_TRUE(m);
    // The strip's split corners are expected to be joined into a 21 x 26 grid of 546 vertices,
    // plus four for each of the two quads.
    EXPECT_EQ(m->m_nVerts, 21u * 26u + 4u + 4u);
    EXPECT_EQ(m->m_nTris, 1000u + 2u + 2u);
    EXPECT_EQ(m->m_nDeformNodes, 2u);
    FreeModel(m);
    // Checks every keyframe against the scene, within the deforming nodes' storage step.
    ExpectMatchesScene("fine.abc", 0, scene, 0, "static_model");
}

// The plug-in names the animation after -a in append mode only, a new file
// included; -a without --append is said to do nothing.
TEST(Scenecast, TheAnimationIsNamedAfterDashAOnlyWithAppend) {
    std::string scene = WriteFineAndScaledScene("fine.gltf");
    const struct {
        const char* args;
        const char* name;
        bool note;
    } cases[] = {
        {"-a Walk -o a.abc", "static_model", true},
        {"--append -a Walk -o b.abc", "Walk", false},
        {"--append -o c.abc", "fine", false},
        {"-o d.abc", "static_model", false},
    };
    for (const auto& c : cases) {
        testkit::RunResult r = Scenecast(std::string(c.args) + " " + scene);
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        const std::string note =
            "scenecast: -a is used only with --append; a new file's animation is static_model\n";
        EXPECT_EQ(r.err.find(note) != std::string::npos, c.note) << c.args << ": " << r.err;
        // The output file is the last word of each case's arguments.
        std::string out = testkit::Words(c.args)[testkit::Words(c.args).size() - 1];
        CModel* m = LoadModelFile(out.c_str(), 6);
        ASSERT_TRUE(m) << c.args;
        EXPECT_STREQ(m->m_pAnims[0].m_pName, c.name) << c.args;
        FreeModel(m);
    }
}

TEST(Scenecast, WhatLeavesNoTriangleIsRefused) {
    std::string scene = WriteFineAndScaledScene("fine.gltf");
    // The old joining at 2 m folds every mesh of the scene.
    testkit::RunResult r = Scenecast("--weld 2 -o folded.abc " + scene);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Scenecast: node Strip: 1000 degenerate triangles dropped\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Scenecast: Error: no triangles in scene"), std::string::npos) << r.err;
    // No triangles means no output file at all.
    EXPECT_FALSE(testkit::Exists("folded.abc"));
    EXPECT_EQ(r.out, "");

    // Points only: nothing to draw.
    GltfWriter w;
    nlohmann::json& j = w.Json();
    nlohmann::json prim = {
        {"attributes", {{"POSITION", w.AddFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")}}},
        {"mode", 0}};
    j["meshes"] = {{{"name", "Cloud"}, {"primitives", {prim}}}};
    j["nodes"] = {{{"name", "Cloud"}, {"mesh", 0}}};
    j["scene"] = 0;
    j["scenes"] = {{{"nodes", {0}}}};
    std::string why;
    ASSERT_TRUE(w.Save("cloud.gltf", &why)) << why;
    r = Scenecast("-o cloud.abc cloud.gltf");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Scenecast: Error: no triangles in scene"), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::Exists("cloud.abc"));
}

TEST(Scenecast, UsageMistakes) {
    // Every case is a usage mistake: status 2, the message on standard error and nothing on
    // standard output.
    const struct {
        const char* args;
        const char* err; // what standard error must hold
    } cases[] = {
        {"robot.gltf", "missing -o OUT.abc"},
        {"-o out.abc", "no scene file to export"},
        {"-o out.abc a.gltf b.gltf", "only one scene file, please"},
        {"--yes --no -o out.abc a.gltf", "--yes and --no together"},
        {"--anim-index two -o out.abc a.gltf", "--anim-index needs a number from 0, not \"two\""},
        {"--anim-index -1 -o out.abc a.gltf", "--anim-index needs a number from 0"},
        {"--scale 0 -o out.abc a.gltf", "--scale needs a positive number, not \"0\""},
        {"--scale 1e999 -o out.abc a.gltf", "--scale needs a positive number"},
        {"--weld -1 -o out.abc a.gltf", "--weld needs a positive distance, not \"-1\""},
        {"-o out.abc -a", "missing name after -a"},
        {"-o a.gltf a.gltf", "the output a.gltf is the scene a.gltf"},
    };
    // A scene file that exists, so each case fails on its arguments alone.
    testkit::WriteText("a.gltf", "{}");
    for (const auto& c : cases) {
        testkit::RunResult r = Scenecast(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    // The last case names the scene as the output; the scene must come through unchanged.
    EXPECT_EQ(testkit::ReadText("a.gltf"), "{}");
}

// What Blender exports: an armature animation as glTF. The program turns it
// into a model that matches the scene at every keyframe.
void ExpectBlenderSceneExports(const std::string& scene) {
    testkit::RunResult r = Scenecast("-o blender.abc " + scene);
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectMatchesScene("blender.abc", 0, scene, 0, "static_model");
    testkit::RunResult info = testkit::RunProgram("abcinfo", {"blender.abc"});
    EXPECT_EQ(info.status, 0) << info.err;
}

// The scene Blender once exported, kept with the sources.
TEST(Scenecast, ASceneBlenderExported) {
    // The fixture is found under TALV_SOURCE_DIR when it is set, else under the working folder.
    const char* source = getenv("TALV_SOURCE_DIR");
    std::string fixture =
        std::string(source ? source : ".") + "/hosts/scenefile/tests/fixtures/blender_armature.glb";
    if (!testkit::Exists(fixture)) GTEST_SKIP() << "no scene Blender made at " << fixture;
    // The fixture is copied into the working folder and exported from there.
    ASSERT_TRUE(testkit::WriteBytes("blender.glb", testkit::ReadBytes(fixture)));
    ExpectBlenderSceneExports("blender.glb");
}

// The line of Blender's output that says why it wrote no scene: the script's
// own report of the exception, else the last line it printed.
std::string WhyBlenderFailed(const testkit::RunResult& b) {
    const std::string marker = "talv-blender-failed: ";
    std::string all = b.out + "\n" + b.err, last;
    size_t at = all.find(marker);
    if (at != std::string::npos)
        return all.substr(at + marker.size(), all.find('\n', at) - at - marker.size());
    // Otherwise keeps the last line that has something besides spaces, tabs and carriage returns.
    for (size_t begin = 0; begin < all.size();) {
        size_t end = all.find('\n', begin);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(begin, end - begin);
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
        begin = end + 1;
    }
    // With nothing printed, the reason is just the exit status.
    return "exit status " + std::to_string(b.status) + (last.empty() ? "" : ": " + last);
}

// The same made by the Blender installed here, when there is one whose glTF
// exporter runs. Blender is a tool of the machine, not ours: when it is
// missing or cannot export, the test is skipped with the reason.
TEST(Scenecast, ASceneTheInstalledBlenderExports) {
    // command -v succeeds only when blender is on the PATH.
    if (system("command -v blender >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Blender is not installed";
    // Builds a two-bone armature skinning a cylinder, keys the tip bone's turn at frames 1, 12 and
    // 24, and exports glTF; any exception is printed after the marker WhyBlenderFailed looks for.
    const char* script = R"PY(
try:
    import numpy
    # Blender 3.4's glTF exporter still names numpy.bool, which numpy 1.24 removed.
    if not hasattr(numpy, 'bool'):
        numpy.bool = numpy.bool_
except ImportError:
    pass
try:
    import bpy, math
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.object.armature_add(location=(0, 0, 0))
    arm = bpy.context.object
    bpy.ops.object.mode_set(mode='EDIT')
    b = arm.data.edit_bones[0]
    c = arm.data.edit_bones.new('Tip')
    c.head = b.tail; c.tail = (0, 0, 2); c.parent = b
    bpy.ops.object.mode_set(mode='OBJECT')
    bpy.ops.mesh.primitive_cylinder_add(vertices=8, depth=2, radius=0.2, location=(0, 0, 1))
    mesh = bpy.context.object
    bpy.ops.object.select_all(action='DESELECT')
    mesh.select_set(True); arm.select_set(True)
    bpy.context.view_layer.objects.active = arm
    bpy.ops.object.parent_set(type='ARMATURE_AUTO')
    pb = arm.pose.bones['Tip']
    pb.rotation_mode = 'XYZ'
    for f, a in ((1, 0), (12, 45), (24, 0)):
        pb.rotation_euler = (math.radians(a), 0, 0)
        pb.keyframe_insert('rotation_euler', frame=f)
    bpy.context.scene.frame_end = 24
    bpy.ops.export_scene.gltf(filepath='blender.glb', export_format='GLB')
except Exception as e:
    # An operator's error carries the add-on's traceback; its last line says why.
    lines = [l.strip() for l in str(e).splitlines() if l.strip() and not l.strip().startswith('Location:')]
    print('talv-blender-failed: ' + (lines[-1] if lines else type(e).__name__))
)PY";
    // The script goes in as $0 of sh -c, so it reaches Blender as one argument.
    testkit::RunResult b =
        testkit::RunProgram("/bin/sh", {"-c", "blender -b --python-expr \"$0\"", script});
    // The exported file, not Blender's exit status, decides whether the test runs.
    if (!testkit::Exists("blender.glb"))
        GTEST_SKIP() << "Blender could not export glTF: " << WhyBlenderFailed(b);
    ExpectBlenderSceneExports("blender.glb");
}

// The model's vertices in world space at keyframe k of animation anim.
std::vector<P3> ModelWorld(CModel* m, uint32_t anim, uint32_t k) {
    CModelAnim* a = &m->m_pAnims[anim];
    // The same evaluation as in ExpectMatchesScene: animation anim and keyframe k on both sides.
    EvalNodeMatrices(m, a, a, k, k, 0);
    EvalDeformVerts(m, a, a, k, k, 0);
    std::vector<P3> got;
    for (uint32_t v = 0; v < m->m_nVerts; ++v) {
        const CModelVert& vert = m->m_pVerts[v];
        const float* mm = m->m_pNodeMatrices[vert.m_iNode].m;
        P3 p;
        for (int r = 0; r < 3; ++r)
            p[r] = mm[r * 4] * vert.m_vPos[0] + mm[r * 4 + 1] * vert.m_vPos[1] +
                   mm[r * 4 + 2] * vert.m_vPos[2] + mm[r * 4 + 3];
        got.push_back(p);
    }
    return got;
}

// One and a half storage steps of the model's deforming nodes, per axis.
P3 StorageTolerance(CModel* m, uint32_t anim) {
    P3 tol = {1e-4, 1e-4, 1e-4};
    const CModelAnim& a = m->m_pAnims[anim];
    for (uint32_t d = 0; d < m->m_nDeformNodes; ++d)
        for (int k = 0; k < 3; ++k)
            tol[k] = std::max(tol[k], 1.5 * a.m_pDeformNodes[d]->m_vScale[k] + 1e-4);
    return tol;
}

// A node whose scale pulses and a child turning under an unevenly scaled
// parent, made and evaluated by the Blender installed here: the model of its
// FBX holds Blender's own positions at every keyframe, and its glTF and FBX
// give the same model without --scale. Skipped without Blender.
TEST(Scenecast, BlenderScaledNodesAndUnitsAgreeWithBlender) {
    if (system("command -v blender >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Blender is not installed";
    // Keys a cube's scale and a child cube's turn under a parent empty scaled 2 along x, records
    // every evaluated vertex in world space at each frame 1 to 24, then exports FBX and tries
    // glTF.
    const char* script = R"PY(
try:
    import numpy
    if not hasattr(numpy, 'bool'):
        numpy.bool = numpy.bool_
except ImportError:
    pass
import bpy, json, math
bpy.ops.wm.read_factory_settings(use_empty=True)
sc = bpy.context.scene
sc.frame_start, sc.frame_end = 1, 24
bpy.ops.mesh.primitive_cube_add(size=1, location=(3, 0, 0))
pulse = bpy.context.object; pulse.name = 'Pulse'
for f, k in ((1, 1), (12, 2), (24, 1)):
    pulse.scale = (k, k, k); pulse.keyframe_insert('scale', frame=f)
bpy.ops.object.empty_add(location=(0, 0, 0))
wide = bpy.context.object; wide.name = 'Wide'; wide.scale = (2, 1, 1)
bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 2, 0))
sh = bpy.context.object; sh.name = 'Sheared'; sh.parent = wide
sh.rotation_mode = 'XYZ'
for f, a in ((1, 0), (24, 90)):
    sh.rotation_euler = (0, 0, math.radians(a)); sh.keyframe_insert('rotation_euler', frame=f)
for fc in list(pulse.animation_data.action.fcurves) + list(sh.animation_data.action.fcurves):
    for kp in fc.keyframe_points:
        kp.interpolation = 'LINEAR'
out = {}
dg = bpy.context.evaluated_depsgraph_get()
for f in range(sc.frame_start, sc.frame_end + 1):
    sc.frame_set(f)
    dg = bpy.context.evaluated_depsgraph_get()
    pts = []
    for o in (pulse, sh):
        e = o.evaluated_get(dg)
        for v in e.data.vertices:
            w = e.matrix_world @ v.co
            pts.append([w.x, w.z, -w.y])  # the files' y up
    out[f] = pts
json.dump(out, open('positions.json', 'w'))
sc.frame_set(1)
bpy.ops.export_scene.fbx(filepath='scaled.fbx', bake_anim_use_nla_strips=False, bake_anim_use_all_actions=False)
try:
    bpy.ops.export_scene.gltf(filepath='scaled.glb', export_format='GLB')
except Exception as e:
    print('glTF export failed: ' + str(e).splitlines()[-1])
)PY";
    testkit::RunResult b =
        testkit::RunProgram("/bin/sh", {"-c", "blender -b --python-expr \"$0\"", script});
    // Without both the FBX and the recorded positions there is nothing to compare against.
    if (!testkit::Exists("scaled.fbx") || !testkit::Exists("positions.json"))
        GTEST_SKIP() << "Blender could not make the scene: " << b.err;
    nlohmann::json blender = nlohmann::json::parse(testkit::ReadText("positions.json"));

    testkit::RunResult r = Scenecast("-o fbx.abc scaled.fbx");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("scenecast: node Sheared: scaled in the animation"), std::string::npos)
        << r.err;
    CModel* m = LoadModelFile("fbx.abc", 6);
    ASSERT_TRUE(m);
    // FBX splits each cube corner three ways; a deforming node lists each vertex once.
    ASSERT_EQ(m->m_nDeformNodes, 2u);
    // Each deforming node must hold eight vertices, one per cube corner, whatever FBX split them
    // into.
    for (uint32_t d = 0; d < m->m_nNodes; ++d) {
        if (m->m_pNodes[d]->m_Flags & kNodeDeforming) {
            EXPECT_EQ(m->m_pNodes[d]->m_nVertexList, 8u) << m->m_pNodes[d]->m_pName;
        }
    }
    const CModelAnim& a = m->m_pAnims[0];
    P3 tol = StorageTolerance(m, 0);
    // Blender's frame 1 is the file's time 0; 24 frames a second.
    for (uint32_t k = 0; k < a.m_nKeyFrames; ++k) {
        // Milliseconds back to a Blender frame at 24 fps: 500 ms gives round(12) = 12, so frame
        // 13.
        int frame = 1 + static_cast<int>(std::lround(a.m_pKeyFrames[k].m_Time * 24.0 / 1000));
        SCOPED_TRACE("keyframe " + std::to_string(k) + ", Blender frame " + std::to_string(frame));
        // The recorded positions are keyed by the frame number as a string.
        ASSERT_TRUE(blender.contains(std::to_string(frame)));
        std::vector<P3> want;
        for (const auto& p : blender[std::to_string(frame)])
            want.push_back({p[0].get<double>(), p[1].get<double>(), p[2].get<double>()});
        std::vector<P3> got = ModelWorld(m, 0, k);
        P3 miss{};
        EXPECT_TRUE(Covered(got, want, tol, &miss))
            << "model vertex (" << miss[0] << ", " << miss[1] << ", " << miss[2]
            << ") not where Blender has one";
        EXPECT_TRUE(Covered(want, got, tol, &miss))
            << "Blender vertex (" << miss[0] << ", " << miss[1] << ", " << miss[2]
            << ") not in the model";
    }

    // The FBX model is freed before the skip, which ends the test.
    if (!testkit::Exists("scaled.glb")) {
        FreeModel(m);
        GTEST_SKIP() << "Blender could not export glTF";
    }
    r = Scenecast("-o gltf.abc scaled.glb");
    ASSERT_EQ(r.status, 0) << r.err;
    CModel* g = LoadModelFile("gltf.abc", 6);
    ASSERT_TRUE(g);
    // Both files start at Blender's frame 1: the same vertices there.
    std::vector<P3> fromFbx = ModelWorld(m, 0, 0), fromGltf = ModelWorld(g, 0, 0);
    P3 miss{};
    EXPECT_TRUE(Covered(fromFbx, fromGltf, tol, &miss))
        << "FBX vertex (" << miss[0] << ", " << miss[1] << ", " << miss[2] << ") not from glTF";
    EXPECT_TRUE(Covered(fromGltf, fromFbx, tol, &miss))
        << "glTF vertex (" << miss[0] << ", " << miss[1] << ", " << miss[2] << ") not from FBX";
    // Both models are freed only after all comparisons.
    FreeModel(g);
    FreeModel(m);
}

} // namespace
