/*
 * Loads a scene file through assimp into an SaaScene and keeps, in a shared Rig, what is needed to
 * pose the scene again at any frame. Loader walks the node tree once and makes one rig node per
 * file node, parents first, plus models for the nodes that carry meshes. It then fills the queued
 * meshes, takes the chosen animation, picks a frame rate, adds frames where cubic-spline curves
 * bend, builds key-time curves and poses the start frame. For glTF files it also reads the
 * animation samplers directly, because assimp keeps the values only. When there is an animation,
 * scene.evaluate keeps the Rig and calls Pose, which bakes rigid placements and deforming vertices
 * per frame.
 */
#include "scene_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <nlohmann/json.hpp>

namespace {

// Deeper node trees are refused rather than walked: recursion stays bounded.
constexpr int kMaxDepth = 1000;
// A longer play range is refused: the capture keeps one mark per frame.
constexpr double kMaxFrames = 1000000;
// Textures without a readable image take this size.
constexpr int kDefaultImageSize = 256;
// The scene library finds a texture's size through a crop maximum of at most 0x7FFF.
constexpr int kMaxImageSize = 0x8000;
// Image headers are looked for within this many bytes of the file's start.
constexpr size_t kImageHeaderBytes = 256 * 1024;

// 4 x 4 matrix, rows first, for column vectors (p' = M p), like assimp's.
struct Mat4 {
    // m[row][col]: the translation sits in column 3, and row 3 is the projective row.
    double m[4][4];
};

// Starts from all zeros, then sets the diagonal.
Mat4 Identity() {
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1;
    return r;
}

// Plain product a * b: applied to a point, b acts first, so Mul(parent, local) places local inside
// its parent.
Mat4 Mul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
    return r;
}

// Copies the 16 values in memory order; aiMatrix4x4 stores rows first, so value i lands at row i /
// 4, column i % 4.
Mat4 FromAi(const aiMatrix4x4& a) {
    const ai_real* p = a[0];
    Mat4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i / 4][i % 4] = p[i];
    return r;
}

// Transforms a point with w = 1: the linear part times p, plus column 3. The bottom row is not
// read, so every matrix is treated as affine.
void Apply(const Mat4& a, const double p[3], double out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = a.m[i][0] * p[0] + a.m[i][1] * p[1] + a.m[i][2] * p[2] + a.m[i][3];
}

// Translation, rotation (w, x, y, z; need not be of unit length) and scale as one matrix T R S.
Mat4 Compose(const double t[3], const double q[4], const double s[3]) {
    // Normalises q first; a zero quaternion leaves the identity rotation instead of dividing by
    // zero.
    double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    double w = 1, x = 0, y = 0, z = 0;
    if (n > 0) w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
    // The rotation matrix of the unit quaternion (w, x, y, z), rows first.
    double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                      {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                      {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    Mat4 m = Identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m.m[i][j] = r[i][j] * s[j];
        m.m[i][3] = t[i];
    }
    return m;
}

// The determinant of the upper-left 3 x 3 block. Load reads a negative value as a mirroring
// placement and flips that mesh's triangle order.
double Det3(const Mat4& a) {
    const auto& m = a.m;
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The rotation nearest in spirit to a matrix's linear part (its columns made
// orthonormal in order), so that scale and shear stay behind for the
// vertices; r is rows first.
void RigidRotation(const Mat4& a, double r[9]) {
    // c holds the matrix's columns as rows, so each axis can be worked on as one array.
    double c[3][3];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            c[j][i] = a.m[i][j];
    auto norm = [](double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    double n0 = norm(c[0]);
    // A collapsed first axis (scale 0) falls back to +X, so the remaining steps still yield a
    // rotation.
    if (n0 < 1e-12) c[0][0] = 1, c[0][1] = 0, c[0][2] = 0, n0 = 1;
    for (double& v : c[0])
        v /= n0;
    // Gram-Schmidt step: removes from the second column its part along the first.
    double d = c[0][0] * c[1][0] + c[0][1] * c[1][1] + c[0][2] * c[1][2];
    for (int i = 0; i < 3; ++i)
        c[1][i] -= d * c[0][i];
    double n1 = norm(c[1]);
    if (n1 < 1e-12) {
        // Any direction across the first column will do.
        double axis[3] = {0, 0, 0};
        // Takes X unless the first axis lies close to X, in which case Y, so that what remains
        // after removing the first axis is never near zero: a first axis of (1, 0, 0) gets (0, 1,
        // 0).
        axis[std::fabs(c[0][0]) < 0.9 ? 0 : 1] = 1;
        double e = c[0][0] * axis[0] + c[0][1] * axis[1] + c[0][2] * axis[2];
        for (int i = 0; i < 3; ++i)
            c[1][i] = axis[i] - e * c[0][i];
        n1 = norm(c[1]);
    }
    for (double& v : c[1])
        v /= n1;
    // The third axis is the cross product of the first two, so the result is always a proper
    // rotation even when the matrix mirrors; the mirror then stays in what ScaleShear returns.
    c[2][0] = c[0][1] * c[1][2] - c[0][2] * c[1][1];
    c[2][1] = c[0][2] * c[1][0] - c[0][0] * c[1][2];
    c[2][2] = c[0][0] * c[1][1] - c[0][1] * c[1][0];
    // Writes the axes back as columns: r[i * 3 + j] is row i, column j.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = c[j][i];
}

// A key of a three-component part (translation or scale), with its time in seconds.
struct Key3 {
    double time;
    double v[3];
};
struct KeyQ {
    double time;
    double q[4]; // w, x, y, z
};

// Tangents of a cubic-spline part: per key, in and out, of the part's width.
struct Tangents {
    std::vector<double> in, out;
    bool Empty() const { return in.empty(); }
};

// One node's animation; a part without keys keeps the node's rest value.
struct Track {
    std::vector<Key3> position, scaling;
    std::vector<KeyQ> rotation;
    // Set from glTF "STEP" samplers: the value jumps at each key instead of blending.
    bool stepPosition = false, stepRotation = false, stepScaling = false;
    // Cubic-spline parts carry tangents; empty for linear and step parts.
    Tangents cubicPosition, cubicRotation, cubicScaling;
    // Times added where a curve strays from the straight line between its
    // keys, by part (seconds).
    std::vector<double> addedPosition, addedRotation, addedScaling;
};

// Morph weights over time: weights holds one row of targets per key.
struct MorphTrack {
    // Times are ascending and in seconds; weights holds times.size() rows of the node's target
    // count, row after row.
    std::vector<double> times;
    std::vector<double> weights;
    bool step = false;
};

// One per file node. rest is the file's local transformation; restT, restQ and restS are its
// decomposition, used for the parts a track lacks. track and morph index Rig's tracks and morphs,
// or are -1.
struct RigNode {
    int parent = -1;
    Mat4 rest;
    double restT[3], restQ[4], restS[3];
    int track = -1;
    int morph = -1;
};

struct RigMesh {
    // model indexes scene models; node is the rig node whose world matrix places the mesh when no
    // bone weighs a vertex.
    int model = -1, node = -1;
    bool deforming = false;
    std::vector<double> base;                 // mesh-space positions, three per vertex
    std::vector<std::vector<double>> targets; // morph targets' absolute positions
    std::vector<double> defaultWeights;
    std::vector<int> boneNode;
    std::vector<Mat4> boneOffset;
    // Vertex v's influences are entries influenceStart[v] up to influenceStart[v + 1] of
    // influenceBone and influenceWeight. All three are empty when the mesh has no bones.
    // influenceBone indexes boneNode and boneOffset, not rig nodes.
    std::vector<uint32_t> influenceStart; // per vertex, plus one at the end
    std::vector<uint32_t> influenceBone;
    std::vector<double> influenceWeight;
};

// What the evaluation needs of the file, kept after the importer is gone.
struct Rig {
    // Parents before children lets Worlds compute every world matrix in one forward pass.
    std::vector<RigNode> nodes; // parents before their children
    std::vector<Track> tracks;
    std::vector<MorphTrack> morphs;
    std::vector<RigMesh> meshes;
    std::vector<int> modelNode; // the rig node of each scene model
    // fps is what FrameRate chose; scale is the caller's scale times the file's unit factor,
    // applied in Pose to translations and vertices.
    double fps = 30, scale = 1;
    // Scratch of one pose.
    std::vector<Mat4> world;
    // Nine rotation values and three translation values per scene model, refilled by every Pose.
    std::vector<double> rigidR, rigidT;
};

// Returns the last key at or before t and sets u to the fraction across to the next key. Before
// the first key or from the last one on it clamps, with u = 0. Keys at 0, 1 and 3 with t = 2 give
// i = 1 and u = 0.5; equal times give a span of 0 and u = 0.
template <typename Key> size_t Segment(const std::vector<Key>& keys, double t, double* u) {
    // keys is not empty and sorted by time; the index of the key at or before t.
    *u = 0;
    if (t <= keys.front().time) return 0;
    if (t >= keys.back().time) return keys.size() - 1;
    size_t i = std::upper_bound(keys.begin(), keys.end(), t,
                                [](double v, const Key& k) { return v < k.time; }) -
               keys.begin() - 1;
    double span = keys[i + 1].time - keys[i].time;
    *u = span > 0 ? (t - keys[i].time) / span : 0;
    return i;
}

// The cubic Hermite segment from a (out-tangent ta) to b (in-tangent tb) at
// u in [0, 1] over span seconds, for n components.
void Hermite(const double* a, const double* ta, const double* b, const double* tb, double span,
             double u, int n, double* out) {
    // Hermite basis weights. Tangents are per second, hence the scaling by span; u = 0 yields a
    // and u = 1 yields b.
    double u2 = u * u, u3 = u2 * u;
    double h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    for (int k = 0; k < n; ++k)
        out[k] = h00 * a[k] + h10 * span * ta[k] + h01 * b[k] + h11 * span * tb[k];
}

void Sample3(const std::vector<Key3>& keys, bool step, double t, double out[3],
             const Tangents* cubic = nullptr) {
    double u;
    size_t i = Segment(keys, t, &u);
    // The curve is used only strictly inside a segment; u == 0 (at a key, or clamped outside the
    // range) takes the key's own value. The tangent arrays hold three values per key, so key i's
    // out-tangent starts at i * 3.
    if (cubic && !cubic->Empty() && !step && u != 0) {
        Hermite(keys[i].v, &cubic->out[i * 3], keys[i + 1].v, &cubic->in[(i + 1) * 3],
                keys[i + 1].time - keys[i].time, u, 3, out);
        return;
    }
    for (int k = 0; k < 3; ++k)
        out[k] =
            step || u == 0 ? keys[i].v[k] : keys[i].v[k] + (keys[i + 1].v[k] - keys[i].v[k]) * u;
}

void SampleQ(const std::vector<KeyQ>& keys, bool step, double t, double out[4],
             const Tangents* cubic = nullptr) {
    double u;
    size_t i = Segment(keys, t, &u);
    if (step || u == 0) {
        std::copy(keys[i].q, keys[i].q + 4, out);
        return;
    }
    if (cubic && !cubic->Empty()) {
        // Composing the matrix normalises the result.
        Hermite(keys[i].q, &cubic->out[i * 4], keys[i + 1].q, &cubic->in[(i + 1) * 4],
                keys[i + 1].time - keys[i].time, u, 4, out);
        return;
    }
    const double* a = keys[i].q;
    double b[4];
    std::copy(keys[i + 1].q, keys[i + 1].q + 4, b);
    // c is the cosine of the angle between the keys; negating b gives the same rotation, reached
    // the shorter way round.
    double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    if (c < 0) { // the shorter way round
        for (double& v : b)
            v = -v;
        c = -c;
    }
    double ka = 1 - u, kb = u;
    // Nearly equal keys keep plain linear weights, avoiding a division by sin(theta) near zero;
    // otherwise slerp weights. With c = 0 (theta = pi / 2) and u = 0.5, ka = kb = sin(pi / 4),
    // about 0.707.
    if (c < 0.9999) {
        double theta = std::acos(std::min(c, 1.0));
        ka = std::sin((1 - u) * theta) / std::sin(theta);
        kb = std::sin(u * theta) / std::sin(theta);
    }
    for (int k = 0; k < 4; ++k)
        out[k] = ka * a[k] + kb * b[k];
}

// Same clamping as Segment, on plain times, which must not be empty. targets is the row width, and
// TakeAnimation gives every mesh on the node that many default weights.
void SampleWeights(const MorphTrack& track, size_t targets, double t, double* out) {
    const std::vector<double>& ts = track.times;
    size_t i = 0;
    double u = 0;
    if (t >= ts.back())
        i = ts.size() - 1;
    else if (t > ts.front()) {
        i = std::upper_bound(ts.begin(), ts.end(), t) - ts.begin() - 1;
        double span = ts[i + 1] - ts[i];
        u = span > 0 ? (t - ts[i]) / span : 0;
    }
    for (size_t k = 0; k < targets; ++k) {
        double a = track.weights[i * targets + k];
        out[k] = track.step || u == 0 ? a : a + (track.weights[(i + 1) * targets + k] - a) * u;
    }
}

Mat4 LocalAt(const Rig& rig, const RigNode& node, double t) {
    // A node without a track keeps its exact rest matrix, shear included. With a track, the
    // missing parts take the decomposed rest values, and the result is rebuilt as T R S.
    if (node.track < 0) return node.rest;
    const Track& tr = rig.tracks[node.track];
    double p[3], q[4], s[3];
    std::copy(node.restT, node.restT + 3, p);
    std::copy(node.restQ, node.restQ + 4, q);
    std::copy(node.restS, node.restS + 3, s);
    if (!tr.position.empty()) Sample3(tr.position, tr.stepPosition, t, p, &tr.cubicPosition);
    if (!tr.rotation.empty()) SampleQ(tr.rotation, tr.stepRotation, t, q, &tr.cubicRotation);
    if (!tr.scaling.empty()) Sample3(tr.scaling, tr.stepScaling, t, s, &tr.cubicScaling);
    return Compose(p, q, s);
}

// World positions of a mesh at the pose in rig.world: morphed, then skinned.
void MeshWorld(const Rig& rig, const RigMesh& mesh, double t, std::vector<double>& out) {
    size_t n = mesh.base.size() / 3;
    std::vector<double> local = mesh.base;
    if (!mesh.targets.empty()) {
        // Starts from the file's default weights; when the node has a morph track, its sampled row
        // replaces all of them.
        std::vector<double> w = mesh.defaultWeights;
        int morph = rig.nodes[mesh.node].morph;
        if (morph >= 0) SampleWeights(rig.morphs[morph], w.size(), t, w.data());
        for (size_t k = 0; k < mesh.targets.size(); ++k) {
            // Targets hold absolute positions, so each adds its weight times its offset from base:
            // base x 1, target x 3 and weight 0.5 give x 2.
            if (w[k] == 0) continue;
            const std::vector<double>& target = mesh.targets[k];
            for (size_t i = 0; i < n * 3; ++i)
                local[i] += w[k] * (target[i] - mesh.base[i]);
        }
    }
    out.resize(n * 3);
    const Mat4& own = rig.world[mesh.node];
    std::vector<Mat4> bones(mesh.boneNode.size());
    for (size_t b = 0; b < bones.size(); ++b)
        bones[b] = Mul(rig.world[mesh.boneNode[b]], mesh.boneOffset[b]);
    for (size_t v = 0; v < n; ++v) {
        double* o = &out[v * 3];
        const double* p = &local[v * 3];
        double sum = 0, acc[3] = {0, 0, 0};
        if (!bones.empty()) {
            for (uint32_t k = mesh.influenceStart[v]; k < mesh.influenceStart[v + 1]; ++k) {
                double w = mesh.influenceWeight[k], q[3];
                Apply(bones[mesh.influenceBone[k]], p, q);
                for (int a = 0; a < 3; ++a)
                    acc[a] += w * q[a];
                sum += w;
            }
        }
        // Dividing by the sum means weights need not add up to 1. A vertex with no influence, or a
        // mesh without bones, is placed rigidly by its own node.
        if (sum > 0) {
            for (int a = 0; a < 3; ++a)
                o[a] = acc[a] / sum;
        } else {
            Apply(own, p, o);
        }
    }
}

// Poses the scene at frame: every model's local rotation and translation
// against its parent model, and the vertices of deforming meshes (of every
// mesh when allMeshes is set) in their model's own frame.
void Worlds(const Rig& rig, double t, std::vector<Mat4>& world) {
    world.resize(rig.nodes.size());
    for (size_t i = 0; i < rig.nodes.size(); ++i) {
        Mat4 local = LocalAt(rig, rig.nodes[i], t);
        int p = rig.nodes[i].parent;
        world[i] = p < 0 ? local : Mul(world[p], local);
    }
}

// What a placement does besides moving and turning: its linear part seen
// from its own rigid rotation (scale and shear), rows first.
void ScaleShear(const Mat4& w, double out[9]) {
    double r[9];
    RigidRotation(w, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] =
                r[0 * 3 + i] * w.m[0][j] + r[1 * 3 + i] * w.m[1][j] + r[2 * 3 + i] * w.m[2][j];
}

void Pose(Rig& rig, SaaScene& scene, double frame, bool allMeshes) {
    // Frames become seconds through rig.fps.
    double t = frame / rig.fps;
    Worlds(rig, t, rig.world);
    size_t nm = scene.models.size();
    rig.rigidR.resize(nm * 9);
    rig.rigidT.resize(nm * 3);
    for (size_t m = 0; m < nm; ++m) {
        const Mat4& w = rig.world[rig.modelNode[m]];
        double* r = &rig.rigidR[m * 9];
        double* tr = &rig.rigidT[m * 3];
        // Each model gets the rigid rotation of its node's world matrix and that matrix's
        // translation times rig.scale. Scale and shear reach the geometry only through baked
        // vertices.
        RigidRotation(w, r);
        for (int i = 0; i < 3; ++i)
            tr[i] = w.m[i][3] * rig.scale;
        SaaModel& model = scene.models[m];
        int p = model.parent;
        double lr[9], lt[3];
        // AddModel always adds a parent before its children, so in index order the parent's rigidR
        // and rigidT are already filled for this frame.
        if (p < 0) {
            std::copy(r, r + 9, lr);
            std::copy(tr, tr + 3, lt);
        } else {
            // local = parent^T * own, both rigid.
            const double* pr = &rig.rigidR[p * 9];
            const double* pt = &rig.rigidT[p * 3];
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    lr[i * 3 + j] = pr[0 * 3 + i] * r[0 * 3 + j] + pr[1 * 3 + i] * r[1 * 3 + j] +
                                    pr[2 * 3 + i] * r[2 * 3 + j];
                // The child's translation seen from its parent: R_p^T (t - t_p).
                lt[i] = pr[0 * 3 + i] * (tr[0] - pt[0]) + pr[1 * 3 + i] * (tr[1] - pt[1]) +
                        pr[2 * 3 + i] * (tr[2] - pt[2]);
            }
        }
        RotationToEulerXYZ(lr, model.rotation);
        std::copy(lt, lt + 3, model.translation);
    }
    std::vector<double> world;
    for (const RigMesh& mesh : rig.meshes) {
        // Rigid meshes are rebuilt only when allMeshes is set; otherwise they keep the vertices an
        // earlier Pose gave them.
        if (!mesh.deforming && !allMeshes) continue;
        MeshWorld(rig, mesh, t, world);
        const double* r = &rig.rigidR[mesh.model * 9];
        const double* tr = &rig.rigidT[mesh.model * 3];
        std::vector<double>& out = scene.models[mesh.model].vertices;
        size_t n = world.size() / 3;
        out.resize(n * 4);
        for (size_t v = 0; v < n; ++v) {
            double d[3];
            for (int a = 0; a < 3; ++a)
                d[a] = world[v * 3 + a] * rig.scale - tr[a];
            for (int a = 0; a < 3; ++a)
                out[v * 4 + a] = r[0 * 3 + a] * d[0] + r[1 * 3 + a] * d[1] + r[2 * 3 + a] * d[2];
            out[v * 4 + 3] = 1;
        }
    }
}

// The image size from a PNG or JPEG header; false for anything else.
bool ImageSize(const uint8_t* p, size_t n, int* w, int* h) {
    // Big-endian readers over the header bytes.
    auto be16 = [p](size_t i) { return (p[i] << 8) | p[i + 1]; };
    auto be32 = [p](size_t i) {
        return (uint32_t(p[i]) << 24) | (uint32_t(p[i + 1]) << 16) | (uint32_t(p[i + 2]) << 8) |
               p[i + 3];
    };
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // A PNG needs its signature and then an IHDR chunk; width and height are the big-endian words
    // at bytes 16 and 20.
    if (n >= 24 && memcmp(p, kPng, 8) == 0 && memcmp(p + 12, "IHDR", 4) == 0) {
        uint32_t pw = be32(16), ph = be32(20);
        // Zero sizes and sizes beyond int's range are refused rather than cast.
        if (pw == 0 || ph == 0 || pw > 0x7FFFFFFF || ph > 0x7FFFFFFF) return false;
        *w = static_cast<int>(pw);
        *h = static_cast<int>(ph);
        return true;
    }
    // JPEG: after the start marker, walks segment by segment through their length fields until a
    // start-of-frame segment, whose header holds the height at offset 5 and the width at offset 7.
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    size_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return false;
        int marker = p[i + 1];
        // A run of 0xFF is fill before a marker: steps one byte and reads again.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // These markers carry no length field, so only the two marker bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        size_t len = be16(i + 2);
        // The start-of-frame range excludes three codes that are other kinds of segment.
        bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Reading the width needs bytes up to i + 8, hence i + 9 <= n.
            if (i + 9 > n || len < 7) return false;
            *h = be16(i + 5);
            *w = be16(i + 7);
            return *w > 0 && *h > 0;
        }
        // The length counts its own two bytes; anything under 2 is malformed and would keep the
        // loop from advancing.
        if (len < 2) return false;
        i += 2 + len;
    }
    return false;
}

bool FileImageSize(const std::string& path, int* w, int* h) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> head(kImageHeaderBytes);
    // Reads at most kImageHeaderBytes, so a JPEG whose frame header lies further in comes back
    // unsized and takes the default size.
    size_t n = fread(head.data(), 1, head.size(), f);
    fclose(f);
    return ImageSize(head.data(), n, w, h);
}

std::string Folder(const std::string& path) {
    // Keeps the trailing slash so a relative name can be appended; only '/' separates, and a bare
    // file name gives "".
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string Stem(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // A leading dot is part of the name: ".hidden" stays whole, and "a/b.c.gltf" gives "b.c".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A glTF channel as its sampler says: how to go between keys, and for a
// cubic spline the keys themselves with their tangents (assimp hands out the
// values only).
struct GltfChannel {
    std::string interpolation = "LINEAR";
    std::vector<double> times;
    std::vector<double> values; // in-tangent, value, out-tangent per key (cubic only)
    int width = 0;              // components per value
};
using GltfChannels = std::map<std::pair<std::string, std::string>, GltfChannel>;

// Decodes through a bit accumulator, skipping every character outside the alphabet, including '='
// padding and line breaks. Two digits give 12 bits: one byte out and 4 bits left over, which are
// dropped.
std::vector<uint8_t> FromBase64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

struct GltfDoc {
    nlohmann::json doc;
    std::string bin; // the GLB's binary chunk
    std::string folder;
    // Decoded buffers by index, filled on first use by Buffer.
    std::map<size_t, std::vector<uint8_t>> buffers;

    // A buffer without a uri is the GLB's binary chunk; a "data:" URI is decoded after its comma;
    // anything else is read as a file beside the scene file. An unreadable file yields an empty
    // vector, which Floats then refuses by size. A bad index throws through json::at, which
    // ReadGltfChannels catches.
    const std::vector<uint8_t>* Buffer(size_t index) {
        auto found = buffers.find(index);
        if (found != buffers.end()) return &found->second;
        const nlohmann::json& b = doc.at("buffers").at(index);
        std::vector<uint8_t> data;
        if (!b.contains("uri")) {
            data.assign(bin.begin(), bin.end());
        } else {
            std::string uri = b.at("uri").get<std::string>();
            size_t comma = uri.find(',');
            if (uri.compare(0, 5, "data:") == 0 && comma != std::string::npos)
                data = FromBase64(uri.substr(comma + 1));
            else {
                std::ifstream in(folder + uri, std::ios::binary);
                data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        return &(buffers[index] = std::move(data));
    }

    // The float accessor's values; false when it is not floats or does not fit its buffer.
    bool Floats(size_t accessor, std::vector<double>& out, int* width) {
        const nlohmann::json& a = doc.at("accessors").at(accessor);
        // Only 32-bit float data with a buffer view is read.
        if (a.value("componentType", 0) != 5126 || !a.contains("bufferView")) return false;
        std::string type = a.value("type", "");
        int n = type == "SCALAR" ? 1
                : type == "VEC2" ? 2
                : type == "VEC3" ? 3
                : type == "VEC4" ? 4
                                 : 0;
        if (!n) return false;
        size_t count = a.at("count").get<size_t>();
        const nlohmann::json& view = doc.at("bufferViews").at(a.at("bufferView").get<size_t>());
        const std::vector<uint8_t>* data = Buffer(view.at("buffer").get<size_t>());
        size_t offset = view.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0));
        size_t stride = view.value("byteStride", size_t(0));
        // With no stride, elements are packed tightly at 4 bytes per component.
        if (stride == 0) stride = 4 * static_cast<size_t>(n);
        size_t length = view.value("byteLength", size_t(0));
        // Checks that (count - 1) * stride + 4n cannot overflow size_t before computing it.
        if (count > 0 && (count - 1) > (SIZE_MAX - 4 * n) / stride) return false;
        // need spans from the first element's start to the last element's end: count 3, VEC3,
        // stride 12 gives 2 * 12 + 12 = 36.
        size_t need = count ? (count - 1) * stride + 4 * static_cast<size_t>(n) : 0;
        size_t viewEnd = view.value("byteOffset", size_t(0)) + length;
        // The accessor must fit in its view, and the view in its buffer.
        if (offset + need > viewEnd || viewEnd > data->size()) return false;
        out.resize(count * n);
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < n; ++k) {
                float f;
                std::memcpy(&f, data->data() + offset + i * stride + 4 * k, 4);
                out[i * n + k] = f;
            }
        *width = n;
        return true;
    }
};

// The chosen animation's glTF channels by (node name, path). Nothing for a
// file that is not glTF or cannot be parsed.
GltfChannels ReadGltfChannels(const std::string& path, int animIndex) {
    GltfChannels channels;
    GltfDoc g;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // GLB: a 12-byte header, then the JSON chunk's length at 12 and its type at 16, with its
    // content starting at 20.
    if (text.size() >= 20 && text.compare(0, 4, "glTF") == 0) {
        auto u32 = [&text](size_t i) {
            return uint32_t(uint8_t(text[i])) | uint32_t(uint8_t(text[i + 1])) << 8 |
                   uint32_t(uint8_t(text[i + 2])) << 16 | uint32_t(uint8_t(text[i + 3])) << 24;
        };
        uint32_t len = u32(12);
        // len is checked against what remains, so every substr below stays in range.
        if (u32(16) != 0x4E4F534A || len > text.size() - 20) return channels;
        size_t next = 20 + static_cast<size_t>(len);
        // A binary chunk may follow straight after the JSON chunk; it is kept only when its stated
        // length fits.
        if (next + 8 <= text.size() && u32(next + 4) == 0x004E4942) {
            uint32_t binLen = u32(next);
            if (binLen <= text.size() - next - 8) g.bin = text.substr(next + 8, binLen);
        }
        // From here text holds only the JSON, so both forms parse alike.
        text = text.substr(20, len);
    }
    // With exceptions off, bad JSON parses to a discarded value, which is not an object.
    g.doc = nlohmann::json::parse(text, nullptr, false);
    if (!g.doc.is_object()) return channels;
    size_t slash = path.rfind('/');
    g.folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    try {
        const nlohmann::json& anims = g.doc.at("animations");
        if (animIndex < 0 || static_cast<size_t>(animIndex) >= anims.size()) return channels;
        const nlohmann::json& anim = anims.at(animIndex);
        const nlohmann::json& samplers = anim.at("samplers");
        for (const nlohmann::json& channel : anim.at("channels")) {
            const nlohmann::json& sampler = samplers.at(channel.at("sampler").get<size_t>());
            size_t node = channel.at("target").at("node").get<size_t>();
            const nlohmann::json& n = g.doc.at("nodes").at(node);
            // Unnamed nodes are keyed as "nodes[i]", the form Invented treats as an importer's
            // made-up name.
            std::string name = n.contains("name") && n["name"].is_string()
                                   ? n["name"].get<std::string>()
                                   : "nodes[" + std::to_string(node) + "]";
            GltfChannel c;
            c.interpolation = sampler.value("interpolation", "LINEAR");
            // Only cubic channels keep times and values; the others record their interpolation
            // alone. Cubic output must hold three values (in-tangent, value, out-tangent) per key,
            // or both lists are cleared and TakeAnimation leaves the part to assimp's keys.
            if (c.interpolation == "CUBICSPLINE") {
                int one = 0;
                if (!g.Floats(sampler.at("input").get<size_t>(), c.times, &one) || one != 1 ||
                    !g.Floats(sampler.at("output").get<size_t>(), c.values, &c.width) ||
                    c.values.size() != c.times.size() * 3 * c.width)
                    c.values.clear(), c.times.clear();
            }
            // A later channel for the same node and path replaces an earlier one.
            channels[{name, channel["target"].at("path").get<std::string>()}] = std::move(c);
        }
    } catch (const std::exception&) {
        // A malformed document: assimp will have its say about it.
    }
    return channels;
}

// State of one load. Load is the only entry point, and the members fill in the order Load calls
// its steps.
struct Loader {
    const aiScene* ai = nullptr;
    std::string path;
    SceneFileOptions options;
    SaaScene* scene = nullptr;
    std::shared_ptr<Rig> rig;
    LoadError* err = nullptr;
    std::vector<std::string>* notes = nullptr;
    // Names of the file's cameras and lights, used to type the models of nodes with those names.
    std::set<std::string> cameras, lights;
    // Texture index by the material's file reference; "" stands for the shared untextured image.
    std::map<std::string, int> textureByKey;
    // Maps each assimp node to its rig node; the pointers are only meaningful while Load's
    // importer lives.
    std::map<const aiNode*, int> rigIndex;
    // Grows in step with rig->nodes in Visit, so every rig node has an entry.
    std::vector<std::vector<int>> meshesOfNode; // rig node -> RigMesh indices

    // Records the code and reason when err was given, and returns false so callers can write
    // return Fail(...).
    bool Fail(LoadErrorCode code, const std::string& why) {
        if (err) err->Set(code, -1, why);
        return false;
    }

    // Appends the model and links it into its parent's children. modelNode grows in step, so model
    // m is placed by rig node modelNode[m].
    int AddModel(const std::string& name, int type, int parent, int rigNode) {
        SaaModel m;
        m.name = name;
        m.type = type;
        m.parent = parent;
        int index = static_cast<int>(scene->models.size());
        scene->models.push_back(std::move(m));
        if (parent >= 0) scene->models[parent].children.push_back(index);
        rig->modelNode.push_back(rigNode);
        return index;
    }

    // Made once and cached under the empty key, so every mesh without an image shares it.
    int UntexturedImage() {
        auto found = textureByKey.find("");
        if (found != textureByKey.end()) return found->second;
        SaaTexture2D tex;
        tex.name = "untextured";
        tex.width = tex.height = kDefaultImageSize;
        tex.cropUMax = tex.width - 1;
        tex.cropVMax = tex.height - 1;
        int index = static_cast<int>(scene->textures.size());
        scene->textures.push_back(tex);
        textureByKey[""] = index;
        return index;
    }

    int Texture(const aiMesh* mesh) {
        // Tries the diffuse slot, then base colour. Returns -1 when the material index is out of
        // range or neither slot names a texture; textures are shared by file reference.
        if (mesh->mMaterialIndex >= ai->mNumMaterials) return -1;
        const aiMaterial* mat = ai->mMaterials[mesh->mMaterialIndex];
        aiString file;
        if (mat->GetTexture(aiTextureType_DIFFUSE, 0, &file) != AI_SUCCESS &&
            mat->GetTexture(aiTextureType_BASE_COLOR, 0, &file) != AI_SUCCESS)
            return -1;
        std::string key = file.C_Str();
        auto found = textureByKey.find(key);
        if (found != textureByKey.end()) return found->second;
        SaaTexture2D tex;
        int w = 0, h = 0;
        bool sized = false;
        // For assimp's embedded textures, mHeight 0 means pcData holds an image file of mWidth
        // bytes, whose header gives the size; otherwise mWidth x mHeight are the texel dimensions.
        if (const aiTexture* embedded = ai->GetEmbeddedTexture(file.C_Str())) {
            if (embedded->mHeight == 0)
                sized = ImageSize(reinterpret_cast<const uint8_t*>(embedded->pcData),
                                  embedded->mWidth, &w, &h);
            else
                w = static_cast<int>(embedded->mWidth), h = static_cast<int>(embedded->mHeight),
                sized = w > 0 && h > 0;
            aiString matName = mat->GetName();
            tex.name = embedded->mFilename.length ? embedded->mFilename.C_Str() : matName.C_Str();
        } else {
            std::string image = key;
            // Relative references resolve against the scene file's folder.
            if (!image.empty() && image[0] != '/') image = Folder(path) + image;
            sized = FileImageSize(image, &w, &h);
            size_t slash = key.find_last_of("/\\");
            // The texture's name is the last path component, split at either kind of separator.
            tex.name = slash == std::string::npos ? key : key.substr(slash + 1);
        }
        if (!sized) w = h = kDefaultImageSize;
        // Sizes above kMaxImageSize are clamped, so 40000 becomes 32768 and the crop maximum
        // 32767; a 256 texture gets 255.
        tex.width = std::min(w, kMaxImageSize);
        tex.height = std::min(h, kMaxImageSize);
        tex.cropUMax = tex.width - 1;
        tex.cropVMax = tex.height - 1;
        int index = static_cast<int>(scene->textures.size());
        scene->textures.push_back(tex);
        textureByKey[key] = index;
        return index;
    }

    // Fills model with mesh: triangles, texture coordinates and what the
    // evaluation needs of it.
    bool AddMesh(int model, int rigNode, const aiMesh* mesh, bool deforming) {
        SaaModel& m = scene->models[model];
        uint32_t nv = mesh->mNumVertices;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            // Triangulate was requested, so faces of other sizes are points or lines, which are
            // skipped.
            if (face.mNumIndices != 3) continue;
            for (int k = 0; k < 3; ++k) {
                if (face.mIndices[k] >= nv)
                    return Fail(LOAD_BAD_VALUE, "mesh " + std::string(mesh->mName.C_Str()) +
                                                    ": a triangle names vertex " +
                                                    std::to_string(face.mIndices[k]) + " of " +
                                                    std::to_string(nv));
                m.corners.push_back(static_cast<int>(face.mIndices[k]));
            }
        }
        m.texture = Texture(mesh);
        // Coordinates without an image still place one later: keep them,
        // on an image of the default size.
        if (m.texture < 0 && mesh->mTextureCoords[0]) m.texture = UntexturedImage();
        if (m.texture >= 0) {
            const aiVector3D* uv = mesh->mTextureCoords[0];
            for (int c : m.corners) {
                // One u and v per corner; a textured mesh without coordinates gets 0 at every
                // corner.
                m.cornerU.push_back(uv ? uv[c].x : 0.0f);
                m.cornerV.push_back(uv ? uv[c].y : 0.0f);
            }
        }
        RigMesh rm;
        rm.model = model;
        rm.node = rigNode;
        rm.deforming = deforming;
        rm.base.resize(size_t(nv) * 3);
        for (uint32_t v = 0; v < nv; ++v)
            for (int a = 0; a < 3; ++a)
                rm.base[v * 3 + a] = mesh->mVertices[v][a];
        for (unsigned k = 0; k < mesh->mNumAnimMeshes; ++k) {
            const aiAnimMesh* am = mesh->mAnimMeshes[k];
            std::vector<double> target = rm.base;
            // A target without positions equals base and moves nothing; it is still kept so target
            // indices line up with the morph channel's weights.
            if (am->mVertices) {
                if (am->mNumVertices != nv)
                    return Fail(LOAD_BAD_VALUE, "mesh " + std::string(mesh->mName.C_Str()) +
                                                    ": a morph target has " +
                                                    std::to_string(am->mNumVertices) +
                                                    " vertices, the mesh " + std::to_string(nv));
                for (uint32_t v = 0; v < nv; ++v)
                    for (int a = 0; a < 3; ++a)
                        target[v * 3 + a] = am->mVertices[v][a];
            }
            rm.targets.push_back(std::move(target));
            rm.defaultWeights.push_back(am->mWeight);
        }
        if (mesh->mNumBones) {
            std::vector<std::vector<std::pair<uint32_t, double>>> per(nv);
            for (unsigned b = 0; b < mesh->mNumBones; ++b) {
                const aiBone* bone = mesh->mBones[b];
                // Joints are found by name from the root; a joint without a rig node fails the
                // load.
                const aiNode* joint = ai->mRootNode->FindNode(bone->mName);
                auto found = rigIndex.find(joint);
                if (!joint || found == rigIndex.end())
                    return Fail(LOAD_BAD_VALUE, "mesh " + std::string(mesh->mName.C_Str()) +
                                                    ": no node for joint " + bone->mName.C_Str());
                for (unsigned k = 0; k < bone->mNumWeights; ++k) {
                    const aiVertexWeight& vw = bone->mWeights[k];
                    if (vw.mVertexId >= nv)
                        return Fail(LOAD_BAD_VALUE,
                                    "mesh " + std::string(mesh->mName.C_Str()) + ": joint " +
                                        bone->mName.C_Str() + " weighs vertex " +
                                        std::to_string(vw.mVertexId) + " of " + std::to_string(nv));
                    // Zero, negative and non-finite weights are dropped, so MeshWorld's division
                    // only sees positive sums.
                    if (vw.mWeight > 0 && std::isfinite(vw.mWeight))
                        per[vw.mVertexId].push_back({b, vw.mWeight});
                }
                rm.boneNode.push_back(found->second);
                rm.boneOffset.push_back(FromAi(bone->mOffsetMatrix));
            }
            // Flattens the per-vertex lists into the start/bone/weight arrays; the final start
            // equals the total count.
            rm.influenceStart.push_back(0);
            for (const auto& list : per) {
                for (const auto& [b, w] : list) {
                    rm.influenceBone.push_back(b);
                    rm.influenceWeight.push_back(w);
                }
                rm.influenceStart.push_back(static_cast<uint32_t>(rm.influenceBone.size()));
            }
        }
        // Joining must follow the bone data, because the influences are part of each vertex's key.
        JoinCornerCopies(rm, m.corners);
        // Lets a morph channel on this node find its meshes and size their targets.
        meshesOfNode[rigNode].push_back(static_cast<int>(rig->meshes.size()));
        rig->meshes.push_back(std::move(rm));
        return true;
    }

    // Files split a vertex for each set of corner data (normals, coordinates);
    // the corners keep that data, so copies that sit and move alike are one
    // vertex again: a deforming node then carries one entry per vertex.
    static void JoinCornerCopies(RigMesh& rm, std::vector<int>& corners) {
        size_t n = rm.base.size() / 3;
        // A vertex's key is its base position, its position in every target and its (bone, weight)
        // pairs; only exact matches join. A cube corner split three ways for three normals, with
        // one position and the same weights, becomes one vertex.
        std::map<std::vector<double>, uint32_t> seen;
        std::vector<uint32_t> to(n);
        std::vector<uint32_t> keep;
        for (size_t v = 0; v < n; ++v) {
            std::vector<double> key(rm.base.begin() + v * 3, rm.base.begin() + v * 3 + 3);
            for (const std::vector<double>& target : rm.targets)
                key.insert(key.end(), target.begin() + v * 3, target.begin() + v * 3 + 3);
            if (!rm.influenceStart.empty())
                for (uint32_t k = rm.influenceStart[v]; k < rm.influenceStart[v + 1]; ++k)
                    key.insert(key.end(), {double(rm.influenceBone[k]), rm.influenceWeight[k]});
            // The first vertex with each key is kept, and to[v] is its new index.
            auto [it, added] = seen.try_emplace(std::move(key), static_cast<uint32_t>(keep.size()));
            if (added) keep.push_back(static_cast<uint32_t>(v));
            to[v] = it->second;
        }
        // Without duplicates, the mesh and corners stay as they are.
        if (keep.size() == n) return;
        auto pick = [&keep](const std::vector<double>& from) {
            std::vector<double> out;
            out.reserve(keep.size() * 3);
            for (uint32_t v : keep)
                out.insert(out.end(), from.begin() + v * 3, from.begin() + v * 3 + 3);
            return out;
        };
        rm.base = pick(rm.base);
        for (std::vector<double>& target : rm.targets)
            target = pick(target);
        if (!rm.influenceStart.empty()) {
            std::vector<uint32_t> start = {0}, bone;
            std::vector<double> weight;
            for (uint32_t v : keep) {
                for (uint32_t k = rm.influenceStart[v]; k < rm.influenceStart[v + 1]; ++k)
                    bone.push_back(rm.influenceBone[k]), weight.push_back(rm.influenceWeight[k]);
                start.push_back(static_cast<uint32_t>(bone.size()));
            }
            rm.influenceStart = std::move(start);
            rm.influenceBone = std::move(bone);
            rm.influenceWeight = std::move(weight);
        }
        // Corners are renumbered to the kept vertices; their UVs stay per corner, which is why the
        // split copies can join.
        for (int& c : corners)
            c = static_cast<int>(to[c]);
    }

    // Nodes whose meshes hold only points or lines get no mesh model.
    static bool HasTriangles(const aiMesh* mesh) {
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            if (mesh->mFaces[f].mNumIndices == 3) return true;
        return false;
    }

    // Empty, angle-bracketed, or "nodes[" + digits + "]" with at least one digit, hence the size
    // of at least 8.
    static bool Invented(const std::string& name) {
        if (name.empty()) return true;
        if (name.size() >= 2 && name.front() == '<' && name.back() == '>') return true;
        if (name.rfind("nodes[", 0) != 0 || name.back() != ']' || name.size() < 8) return false;
        return std::all_of(name.begin() + 6, name.end() - 1,
                           [](char c) { return c >= '0' && c <= '9'; });
    }

    // Adds "D_" unless the name already starts with D_ or d_, so a second renaming (AddMesh, then
    // DeformScaledMeshes) adds nothing.
    static std::string DeformingName(const std::string& name) {
        bool prefixed = name.size() >= 2 && (name[0] == 'D' || name[0] == 'd') && name[1] == '_';
        return prefixed ? name : "D_" + name;
    }

    // Adds node (and everything under it) as rig nodes and, unless it is the
    // skipped wrapper, as models under parentModel.
    bool Visit(const aiNode* node, int rigParent, int parentModel, bool asModel,
               const std::string& modelName, int depth) {
        // depth counts from the root at 0, so more than kMaxDepth levels below it fail.
        if (depth > kMaxDepth)
            return Fail(LOAD_TOO_LARGE,
                        "nodes nested deeper than " + std::to_string(kMaxDepth) + " levels");
        int rigNode = static_cast<int>(rig->nodes.size());
        RigNode rn;
        rn.parent = rigParent;
        // The full matrix is kept for untracked nodes; the decomposition feeds tracks that animate
        // only some parts.
        rn.rest = FromAi(node->mTransformation);
        aiVector3D s, p;
        aiQuaternion q;
        node->mTransformation.Decompose(s, q, p);
        for (int a = 0; a < 3; ++a)
            rn.restT[a] = p[a], rn.restS[a] = s[a];
        rn.restQ[0] = q.w, rn.restQ[1] = q.x, rn.restQ[2] = q.y, rn.restQ[3] = q.z;
        rig->nodes.push_back(rn);
        meshesOfNode.emplace_back();
        rigIndex[node] = rigNode;

        // A node that is not made a model (the skipped wrapper) hands its parent model to its
        // children.
        int model = parentModel;
        if (asModel) {
            std::vector<const aiMesh*> meshes;
            for (unsigned k = 0; k < node->mNumMeshes; ++k) {
                if (node->mMeshes[k] >= ai->mNumMeshes)
                    return Fail(LOAD_BAD_VALUE, "node " + std::string(node->mName.C_Str()) +
                                                    " names mesh " +
                                                    std::to_string(node->mMeshes[k]) + " of " +
                                                    std::to_string(ai->mNumMeshes));
                const aiMesh* mesh = ai->mMeshes[node->mMeshes[k]];
                if (HasTriangles(mesh)) meshes.push_back(mesh);
            }
            auto deforming = [](const aiMesh* m) {
                return m->mNumBones > 0 || m->mNumAnimMeshes > 0;
            };
            std::string name = modelName;
            // Importers invent names for nodes that have none ("nodes[0]",
            // "<3DSRoot>"): the mesh's name says more, and the file's name for the top.
            if (Invented(name)) {
                if (meshes.size() == 1 && meshes[0]->mName.length)
                    name = meshes[0]->mName.C_Str();
                else if (parentModel < 0)
                    name = Stem(path);
            }
            // One mesh: the node's model is that mesh. Otherwise it is a null (or a camera or
            // light with a matching name), with one mesh child per mesh, all sharing the node's
            // rig node.
            if (meshes.size() == 1) {
                bool d = deforming(meshes[0]);
                model =
                    AddModel(d ? DeformingName(name) : name, kSaaTypeMesh, parentModel, rigNode);
                // Meshes are only queued: AddMesh looks up joints in rigIndex, which is complete
                // only after the whole tree has been walked.
                pendingMeshes.push_back({model, rigNode, meshes[0], d});
            } else {
                int type = cameras.count(name)  ? kSaaTypeCamera
                           : lights.count(name) ? kSaaTypeLight
                                                : kSaaTypeNull;
                model = AddModel(name, type, parentModel, rigNode);
                for (size_t k = 0; k < meshes.size(); ++k) {
                    std::string meshName = meshes[k]->mName.length
                                               ? meshes[k]->mName.C_Str()
                                               : name + "_" + std::to_string(k + 1);
                    bool d = deforming(meshes[k]);
                    int child = AddModel(d ? DeformingName(meshName) : meshName, kSaaTypeMesh,
                                         model, rigNode);
                    pendingMeshes.push_back({child, rigNode, meshes[k], d});
                }
            }
        }
        for (unsigned c = 0; c < node->mNumChildren; ++c) {
            const aiNode* child = node->mChildren[c];
            // A failure anywhere below aborts the whole walk.
            if (!Visit(child, rigNode, model, true, child->mName.C_Str(), depth + 1)) return false;
        }
        return true;
    }

    struct PendingMesh {
        int model, rigNode;
        const aiMesh* mesh;
        bool deforming;
    };
    std::vector<PendingMesh> pendingMeshes;

    // Converts the key times of the chosen animation to seconds, checks them,
    // and hangs the tracks on their nodes. Fills times with every key time.
    bool TakeAnimation(const aiAnimation* anim, std::vector<double>& times) {
        // Ticks per second default to 25 when the file gives none.
        double tps = anim->mTicksPerSecond > 0 ? anim->mTicksPerSecond : 25.0;
        // Empty for files that are not glTF, which leaves every part linear.
        GltfChannels gltf = ReadGltfChannels(path, options.animIndex);
        auto interpolation = [&gltf](const std::string& node, const char* part) {
            auto found = gltf.find({node, part});
            return found == gltf.end() ? std::string("LINEAR") : found->second.interpolation;
        };
        // Every key time, in seconds, also goes into times, which FrameRate and the frame range
        // read.
        auto seconds = [&](double ticks, double* out) {
            *out = ticks / tps;
            if (!std::isfinite(*out))
                return Fail(LOAD_BAD_VALUE, "animation " + std::string(anim->mName.C_Str()) +
                                                ": a key at a time that is not a number");
            times.push_back(*out);
            return true;
        };
        for (unsigned c = 0; c < anim->mNumChannels; ++c) {
            const aiNodeAnim* ch = anim->mChannels[c];
            const aiNode* node = ai->mRootNode->FindNode(ch->mNodeName);
            auto found = rigIndex.find(node);
            // Only the first channel for a node counts, because its track index is set below.
            if (!node || found == rigIndex.end() || rig->nodes[found->second].track >= 0)
                continue; // a channel for no node (or a second for one) moves nothing
            Track tr;
            std::string name = ch->mNodeName.C_Str();
            tr.stepPosition = interpolation(name, "translation") == "STEP";
            tr.stepRotation = interpolation(name, "rotation") == "STEP";
            tr.stepScaling = interpolation(name, "scale") == "STEP";
            for (unsigned k = 0; k < ch->mNumPositionKeys; ++k) {
                Key3 key;
                if (!seconds(ch->mPositionKeys[k].mTime, &key.time)) return false;
                for (int a = 0; a < 3; ++a)
                    key.v[a] = ch->mPositionKeys[k].mValue[a];
                tr.position.push_back(key);
            }
            for (unsigned k = 0; k < ch->mNumScalingKeys; ++k) {
                Key3 key;
                if (!seconds(ch->mScalingKeys[k].mTime, &key.time)) return false;
                for (int a = 0; a < 3; ++a)
                    key.v[a] = ch->mScalingKeys[k].mValue[a];
                tr.scaling.push_back(key);
            }
            for (unsigned k = 0; k < ch->mNumRotationKeys; ++k) {
                KeyQ key;
                if (!seconds(ch->mRotationKeys[k].mTime, &key.time)) return false;
                const aiQuaternion& q = ch->mRotationKeys[k].mValue;
                key.q[0] = q.w, key.q[1] = q.x, key.q[2] = q.y, key.q[3] = q.z;
                tr.rotation.push_back(key);
            }
            // stable_sort keeps keys at equal times in file order.
            auto byTime = [](const auto& a, const auto& b) { return a.time < b.time; };
            std::stable_sort(tr.position.begin(), tr.position.end(), byTime);
            std::stable_sort(tr.scaling.begin(), tr.scaling.end(), byTime);
            std::stable_sort(tr.rotation.begin(), tr.rotation.end(), byTime);
            // Cubic-spline parts: the file's own keys and tangents.
            for (const char* part : {"translation", "rotation", "scale"}) {
                auto cubic = gltf.find({name, part});
                if (cubic == gltf.end() || cubic->second.interpolation != "CUBICSPLINE") continue;
                const GltfChannel& c = cubic->second;
                bool rotation = std::string(part) == "rotation";
                int width = rotation ? 4 : 3;
                if (c.times.empty() || c.width != width ||
                    !std::is_sorted(c.times.begin(), c.times.end()))
                    continue;
                Tangents tangents;
                std::vector<Key3> keys3;
                std::vector<KeyQ> keysQ;
                for (size_t k = 0; k < c.times.size(); ++k) {
                    // Each key's record is an in-tangent, a value and an out-tangent, each width
                    // values long.
                    const double* in = &c.values[k * 3 * width];
                    const double* v = in + width;
                    const double* out = v + width;
                    // glTF keeps quaternions as x, y, z, w; ours are w, x, y, z.
                    auto put = [&](std::vector<double>& to, const double* from) {
                        if (rotation)
                            to.insert(to.end(), {from[3], from[0], from[1], from[2]});
                        else
                            to.insert(to.end(), from, from + 3);
                    };
                    put(tangents.in, in);
                    put(tangents.out, out);
                    double secs = c.times[k];
                    if (!std::isfinite(secs))
                        return Fail(LOAD_BAD_VALUE, "animation " +
                                                        std::string(anim->mName.C_Str()) +
                                                        ": a key at a time that is not a number");
                    times.push_back(secs);
                    if (rotation) {
                        KeyQ q{secs, {v[3], v[0], v[1], v[2]}};
                        keysQ.push_back(q);
                    } else {
                        Key3 p{secs, {v[0], v[1], v[2]}};
                        keys3.push_back(p);
                    }
                }
                if (rotation)
                    tr.rotation = std::move(keysQ), tr.cubicRotation = std::move(tangents);
                else if (std::string(part) == "translation")
                    tr.position = std::move(keys3), tr.cubicPosition = std::move(tangents);
                else
                    tr.scaling = std::move(keys3), tr.cubicScaling = std::move(tangents);
            }
            rig->nodes[found->second].track = static_cast<int>(rig->tracks.size());
            rig->tracks.push_back(std::move(tr));
        }
        for (unsigned c = 0; c < anim->mNumMorphMeshChannels; ++c) {
            const aiMeshMorphAnim* ch = anim->mMorphMeshChannels[c];
            const aiNode* node = ai->mRootNode->FindNode(ch->mName);
            auto found = rigIndex.find(node);
            if (!node || found == rigIndex.end() || ch->mNumKeys == 0 ||
                rig->nodes[found->second].morph >= 0)
                continue;
            // The row width is the largest target count of any mesh on the node.
            size_t targets = 0;
            for (int mi : meshesOfNode[found->second])
                targets = std::max(targets, rig->meshes[mi].targets.size());
            MorphTrack mt;
            mt.step = interpolation(ch->mName.C_Str(), "weights") == "STEP";
            std::vector<std::pair<double, std::vector<double>>> keys;
            for (unsigned k = 0; k < ch->mNumKeys; ++k) {
                const aiMeshMorphKey& key = ch->mKeys[k];
                std::pair<double, std::vector<double>> row{0, std::vector<double>(targets, 0)};
                if (!seconds(key.mTime, &row.first)) return false;
                for (unsigned v = 0; v < key.mNumValuesAndWeights; ++v)
                    if (key.mValues[v] < targets) row.second[key.mValues[v]] = key.mWeights[v];
                keys.push_back(std::move(row));
            }
            std::stable_sort(keys.begin(), keys.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& [t, w] : keys) {
                mt.times.push_back(t);
                mt.weights.insert(mt.weights.end(), w.begin(), w.end());
            }
            // Every mesh of the node reads the row at its own width.
            for (int mi : meshesOfNode[found->second]) {
                RigMesh& rm = rig->meshes[mi];
                // A mesh with fewer targets gets extra copies of base (which move nothing) with
                // weight 0, so every mesh on the node reads rows of the same width.
                if (rm.targets.size() != targets)
                    rm.targets.resize(targets, rm.base), rm.defaultWeights.resize(targets, 0);
            }
            rig->nodes[found->second].morph = static_cast<int>(rig->morphs.size());
            rig->morphs.push_back(std::move(mt));
        }
        return true;
    }

    // The key times of a node's track, by kind, in seconds.
    void TrackTimes(int rigNode, std::vector<double>* rotation, std::vector<double>* translation) {
        // The two outputs may be one vector, as DeformScaledMeshes and Curves pass them.
        int t = rig->nodes[rigNode].track;
        if (t < 0) return;
        const Track& tr = rig->tracks[t];
        for (const KeyQ& k : tr.rotation)
            rotation->push_back(k.time);
        rotation->insert(rotation->end(), tr.addedRotation.begin(), tr.addedRotation.end());
        for (const Key3& k : tr.position)
            translation->push_back(k.time);
        translation->insert(translation->end(), tr.addedPosition.begin(), tr.addedPosition.end());
        // A scale key moves what hangs below the node: it marks a frame too.
        for (const Key3& k : tr.scaling)
            translation->push_back(k.time);
        translation->insert(translation->end(), tr.addedScaling.begin(), tr.addedScaling.end());
    }

    // Frames added between fa and fb (whose values the capture keeps) until
    // straight lines between kept frames stay within tolerance of the curve:
    // deviation(f, fa, fb) says how far the line from fa to fb strays at f.
    template <typename Deviation>
    static void SplitCurve(long long fa, long long fb, const Deviation& deviation, double tol,
                           double fps, std::vector<double>& added, int depth = 0) {
        // A span shorter than two frames has no frame inside it; the depth limit bounds the
        // recursion.
        if (fb - fa < 2 || depth > 64) return;
        // Enough frames looked at to find a bend; every frame of a short span.
        long long stride = std::max(1LL, (fb - fa) / 2000);
        long long worst = -1;
        // Only a frame that strays strictly beyond tol is added.
        double most = tol;
        for (long long f = fa + 1; f < fb; f += stride) {
            double d = deviation(f, fa, fb);
            if (d > most) most = d, worst = f;
        }
        if (worst < 0) return;
        // The worst frame is stored in seconds, and both halves are checked again against their
        // own straight lines.
        added.push_back(worst / fps);
        SplitCurve(fa, worst, deviation, tol, fps, added, depth + 1);
        SplitCurve(worst, fb, deviation, tol, fps, added, depth + 1);
    }

    // Extra frames for every cubic-spline part, so that linear playback of
    // the sampled frames follows the curve.
    void FollowCurves() {
        double fps = rig->fps;
        auto frameOf = [fps](double t) {
            // Rounds to the nearest frame.
            return static_cast<long long>(std::floor(t * fps + 0.5));
        };
        for (Track& tr : rig->tracks) {
            auto vector3 = [&](const std::vector<Key3>& keys, bool step, const Tangents& cubic,
                               std::vector<double>& added) {
                if (cubic.Empty() || step || keys.size() < 2) return;
                double extent = 0;
                for (int a = 0; a < 3; ++a) {
                    double lo = keys[0].v[a], hi = lo;
                    for (const Key3& k : keys)
                        lo = std::min(lo, k.v[a]), hi = std::max(hi, k.v[a]);
                    extent = std::max(extent, hi - lo);
                }
                // The tolerance is 0.1% of the widest per-axis range over the keys, at least 1e-6:
                // positions spanning 0 to 5 give 0.005.
                double tol = std::max(1e-3 * extent, 1e-6);
                auto at = [&](long long f, double out[3]) {
                    Sample3(keys, false, f / fps, out, &cubic);
                };
                auto deviation = [&](long long f, long long fa, long long fb) {
                    double a[3], b[3], c[3];
                    at(fa, a), at(fb, b), at(f, c);
                    // The largest per-axis distance between the curve and the straight line at f.
                    double u = double(f - fa) / double(fb - fa), d = 0;
                    for (int k = 0; k < 3; ++k)
                        d = std::max(d, std::fabs(c[k] - (a[k] + (b[k] - a[k]) * u)));
                    return d;
                };
                for (size_t i = 0; i + 1 < keys.size(); ++i)
                    SplitCurve(frameOf(keys[i].time), frameOf(keys[i + 1].time), deviation, tol,
                               fps, added);
            };
            vector3(tr.position, tr.stepPosition, tr.cubicPosition, tr.addedPosition);
            vector3(tr.scaling, tr.stepScaling, tr.cubicScaling, tr.addedScaling);
            if (!tr.cubicRotation.Empty() && !tr.stepRotation && tr.rotation.size() >= 2) {
                const std::vector<KeyQ>& keys = tr.rotation;
                auto at = [&](long long f, double out[4]) {
                    SampleQ(keys, false, f / fps, out, &tr.cubicRotation);
                    // Normalised like Compose would; a zero result becomes the identity (1, 0, 0,
                    // 0).
                    double n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] +
                                         out[3] * out[3]);
                    for (int k = 0; k < 4; ++k)
                        out[k] = n > 0 ? out[k] / n : (k == 0);
                };
                // The angle between the curve and the turn played between fa and fb.
                auto deviation = [&](long long f, long long fa, long long fb) {
                    // A two-key line in frame units replays what linear playback does between fa
                    // and fb (slerp), so its times here are frames, not seconds.
                    std::vector<KeyQ> line(2);
                    line[0].time = double(fa), line[1].time = double(fb);
                    at(fa, line[0].q), at(fb, line[1].q);
                    double played[4], c[4];
                    SampleQ(line, false, double(f), played);
                    at(f, c);
                    double n = std::sqrt(played[0] * played[0] + played[1] * played[1] +
                                         played[2] * played[2] + played[3] * played[3]);
                    double dot = 0;
                    for (int k = 0; k < 4; ++k)
                        dot += c[k] * played[k] / (n > 0 ? n : 1);
                    // 2 acos |dot| is the angle of the turn between the two rotations; the
                    // tolerance is 1e-3 radians.
                    return 2 * std::acos(std::min(1.0, std::fabs(dot)));
                };
                for (size_t i = 0; i + 1 < keys.size(); ++i)
                    SplitCurve(frameOf(keys[i].time), frameOf(keys[i + 1].time), deviation, 1e-3,
                               fps, tr.addedRotation);
            }
        }
    }

    // Rigid meshes whose scale or shear changes in the animation, made
    // deforming: a rigid node's keys hold a move and a turn only.
    void DeformScaledMeshes(const std::vector<double>& times) {
        if (!scene->evaluate && times.empty()) return;
        // Checks the start frame, every key clamped to the range, and every added frame, with
        // duplicates removed.
        std::vector<double> frames = {double(scene->startFrame)};
        for (double t : times)
            frames.push_back(std::clamp(std::floor(t * rig->fps + 0.5), double(scene->startFrame),
                                        double(scene->endFrame)));
        for (const Track& tr : rig->tracks)
            for (const auto* added : {&tr.addedPosition, &tr.addedRotation, &tr.addedScaling})
                for (double t : *added)
                    frames.push_back(std::floor(t * rig->fps + 0.5));
        std::sort(frames.begin(), frames.end());
        frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
        std::vector<Mat4> world;
        std::vector<double> first(rig->meshes.size() * 9);
        std::vector<bool> changes(rig->meshes.size(), false);
        for (size_t f = 0; f < frames.size(); ++f) {
            Worlds(*rig, frames[f] / rig->fps, world);
            for (size_t i = 0; i < rig->meshes.size(); ++i) {
                const RigMesh& mesh = rig->meshes[i];
                if (mesh.deforming) continue;
                double ss[9];
                ScaleShear(world[mesh.node], ss);
                double* base = &first[i * 9];
                // The first frame in sorted order is the reference; a later frame whose
                // scale-shear entries differ by more than 1e-5 of the largest reference entry
                // marks the mesh.
                if (f == 0) {
                    std::copy(ss, ss + 9, base);
                    continue;
                }
                double size = 0;
                for (int k = 0; k < 9; ++k)
                    size = std::max(size, std::fabs(base[k]));
                for (int k = 0; k < 9; ++k)
                    if (std::fabs(ss[k] - base[k]) > 1e-5 * std::max(size, 1e-12))
                        changes[i] = true;
            }
        }
        for (size_t i = 0; i < rig->meshes.size(); ++i) {
            if (!changes[i]) continue;
            RigMesh& mesh = rig->meshes[i];
            // Pose now bakes this mesh's vertices at every frame.
            mesh.deforming = true;
            SaaModel& model = scene->models[mesh.model];
            if (notes)
                notes->push_back("node " + model.name +
                                 ": scaled in the animation, exported as a deforming node");
            model.name = DeformingName(model.name);
            // Its shape follows every key of its own node and those above it.
            std::vector<double> shape;
            // Its shape follows the keys of its own node and of every node above it.
            for (int n = mesh.node; n >= 0; n = rig->nodes[n].parent)
                TrackTimes(n, &shape, &shape);
            SaaFcurve& curve = model.fcurves[kSaaShape];
            // Keeps any shape keys already on the curve.
            shape.insert(shape.end(), curve.keySeconds.begin(), curve.keySeconds.end());
            curve = Curve(shape);
        }
    }

    // Sorted, distinct key times; a curve is valid only when it has at least one key.
    static SaaFcurve Curve(std::vector<double> times) {
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        SaaFcurve c;
        c.valid = !times.empty();
        c.keySeconds = std::move(times);
        return c;
    }

    // Function curves: rotation and translation keys on each model made
    // from a node; a deforming mesh's shape curve carries the keys of its
    // morph weights and of every joint that bends it (and their parents').
    void Curves() {
        for (size_t m = 0; m < scene->models.size(); ++m) {
            int node = rig->modelNode[m];
            int parent = scene->models[m].parent;
            // A mesh model made for one of several meshes shares its parent's node.
            if (parent >= 0 && rig->modelNode[parent] == node) continue;
            std::vector<double> rotation, translation;
            TrackTimes(node, &rotation, &translation);
            SaaModel& model = scene->models[m];
            // All three axes of rotation, and of translation, share the same key times.
            for (int a = 0; a < 3; ++a) {
                model.fcurves[kSaaRotX + a] = Curve(rotation);
                model.fcurves[kSaaTransX + a] = Curve(translation);
            }
        }
        for (const RigMesh& mesh : rig->meshes) {
            if (!mesh.deforming) continue;
            std::vector<double> shape, ignored;
            int morph = rig->nodes[mesh.node].morph;
            if (morph >= 0) shape = rig->morphs[morph].times;
            std::set<int> seen;
            // seen stops the walk at an ancestor already collected for another bone.
            for (int bone : mesh.boneNode)
                for (int n = bone; n >= 0 && seen.insert(n).second; n = rig->nodes[n].parent)
                    TrackTimes(n, &shape, &shape);
            scene->models[mesh.model].fcurves[kSaaShape] = Curve(shape);
        }
    }

    // The frame rate at which every key lands on a frame: the file's own when
    // it fits, else the first common rate that does, else 30.
    double FrameRate(const aiAnimation* anim, const std::vector<double>& times) {
        std::vector<double> rates;
        // The file's rate is tried first, but only within 1 to 240.
        if (anim->mTicksPerSecond >= 1 && anim->mTicksPerSecond <= 240)
            rates.push_back(anim->mTicksPerSecond);
        for (double r : {30.0, 24.0, 25.0, 60.0, 50.0, 120.0})
            rates.push_back(r);
        for (double r : rates) {
            bool fits = true;
            for (double t : times)
                if (std::fabs(t * r - std::round(t * r)) > 0.01) {
                    fits = false;
                    break;
                }
            if (fits) return r;
        }
        return 30;
    }

    // FBX files count in centimetres times their UnitScaleFactor; what is
    // exported counts in metres, as glTF does. 1 for other files.
    double UnitFactor() const {
        const aiMetadata* meta = ai->mMetaData;
        if (!meta) return 1;
        aiString format;
        // The format name is checked, and the extension as well, in any letter case.
        bool fbx = meta->Get("SourceAsset_Format", format)
                       ? std::string(format.C_Str()).find("FBX") != std::string::npos
                       : false;
        std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (!fbx && ext != ".fbx") return 1;
        double factor = 0;
        float f = 0;
        // Get succeeds only for the stored type, so the factor is tried as a float and then as a
        // double.
        if (meta->Get("UnitScaleFactor", f))
            factor = f;
        else if (!meta->Get("UnitScaleFactor", factor))
            factor = 1; // no factor written: FBX's own unit
        // A factor of 1 (centimetres) gives 0.01, and 100 gives 1; a bad value falls back to 0.01.
        return std::isfinite(factor) && factor > 0 ? factor / 100 : 0.01;
    }

    bool Load() {
        Assimp::Importer importer;
        // One node per file node: no helper nodes for pivots.
        importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
        // Triangulation is the only post-processing asked for; the scene belongs to importer and
        // is gone when Load returns.
        ai = importer.ReadFile(path, aiProcess_Triangulate);
        if (!ai || !ai->mRootNode) {
            std::string why = importer.GetErrorString();
            return Fail(LOAD_NOT_THIS_KIND, why.empty() ? "no scene in the file" : why);
        }
        // A negative index converts to a large unsigned value and fails here as well.
        if (ai->mNumAnimations && static_cast<unsigned>(options.animIndex) >= ai->mNumAnimations)
            return Fail(LOAD_BAD_VALUE, "no animation " + std::to_string(options.animIndex) +
                                            ": the file has " + std::to_string(ai->mNumAnimations));
        if (!ai->mNumAnimations && options.animIndex != 0)
            return Fail(LOAD_BAD_VALUE, "no animation " + std::to_string(options.animIndex) +
                                            ": the file has none");
        // Multiplies the caller's scale, already in rig->scale.
        rig->scale *= UnitFactor();
        for (unsigned i = 0; i < ai->mNumCameras; ++i)
            cameras.insert(ai->mCameras[i]->mName.C_Str());
        for (unsigned i = 0; i < ai->mNumLights; ++i)
            lights.insert(ai->mLights[i]->mName.C_Str());

        scene->name = ai->mName.length ? ai->mName.C_Str() : Stem(path);
        // Importers wrap several top-level nodes in a node of their own; one
        // top-level node is the scene's only top-level model, several go under
        // one named after the scene.
        const aiNode* root = ai->mRootNode;
        std::string rootName = root->mName.C_Str();
        // Only a root without meshes and with one of these names counts as an importer's wrapper.
        bool wrapper = root->mNumMeshes == 0 &&
                       (rootName.empty() || rootName == "ROOT" || rootName == "RootNode");
        bool ok;
        // A wrapper with one child is walked without a model, so that child becomes the only
        // top-level model. Otherwise the root itself becomes a model, named after the scene when
        // it is a wrapper.
        if (wrapper && root->mNumChildren == 1)
            ok = Visit(root, -1, -1, false, "", 0);
        else
            ok = Visit(root, -1, -1, true, wrapper ? scene->name : rootName, 0);
        if (!ok) return false;
        // Runs after the whole walk, when every joint has a rig node.
        for (const PendingMesh& p : pendingMeshes)
            if (!AddMesh(p.model, p.rigNode, p.mesh, p.deforming)) return false;

        std::vector<double> times;
        const aiAnimation* anim = ai->mNumAnimations ? ai->mAnimations[options.animIndex] : nullptr;
        if (anim && !TakeAnimation(anim, times)) return false;
        // The rate needs every key time, so it can only be chosen after TakeAnimation.
        rig->fps = anim ? FrameRate(anim, times) : 30;
        scene->framesPerSecond = rig->fps;
        // FollowCurves needs rig->fps, and Curves reads the frames it adds through TrackTimes,
        // hence this order.
        FollowCurves();
        Curves();
        if (!times.empty()) {
            double first = *std::min_element(times.begin(), times.end());
            double last = *std::max_element(times.begin(), times.end());
            // The animation's stated duration can extend the range beyond its last key.
            if (anim->mTicksPerSecond > 0 && std::isfinite(anim->mDuration))
                last = std::max(last, anim->mDuration / anim->mTicksPerSecond);
            // The start never lies above frame 0; the 0.01 keeps a key a hair short of a whole
            // frame on that frame: 14.995 frames gives 15.
            double start = std::min(0.0, std::floor(first * rig->fps + 0.01));
            double end = std::round(last * rig->fps);
            if (end - start > kMaxFrames || start < -kMaxFrames)
                return Fail(LOAD_TOO_LARGE, "animation " + std::string(anim->mName.C_Str()) +
                                                " is longer than " +
                                                std::to_string(int(kMaxFrames)) + " frames");
            scene->startFrame = static_cast<int>(start);
            // end never falls below start.
            scene->endFrame = static_cast<int>(std::max(start, end));
        }
        scene->currentFrame = scene->startFrame;
        // Runs once the frame range is set, which it clamps key frames to.
        if (!times.empty()) DeformScaledMeshes(times);

        // Flip the corner order of meshes whose placement mirrors them, so
        // that their faces still point outwards once the mirror is baked in.
        Pose(*rig, *scene, scene->startFrame, true);
        for (const RigMesh& mesh : rig->meshes) {
            // Swapping two corners of each triangle reverses its winding; the UVs are swapped with
            // them so they stay on their corners.
            if (Det3(rig->world[mesh.node]) >= 0) continue;
            SaaModel& m = scene->models[mesh.model];
            for (size_t c = 0; c + 2 < m.corners.size(); c += 3) {
                std::swap(m.corners[c + 1], m.corners[c + 2]);
                if (!m.cornerU.empty()) {
                    std::swap(m.cornerU[c + 1], m.cornerU[c + 2]);
                    std::swap(m.cornerV[c + 1], m.cornerV[c + 2]);
                }
            }
        }
        if (anim) {
            std::shared_ptr<Rig> shared = rig;
            // The lambda shares ownership of the Rig, so it outlives the Loader; a scene without
            // an animation gets no evaluate.
            scene->evaluate = [shared](SaaScene& s, double frame) {
                Pose(*shared, s, frame, false);
            };
        }
        return true;
    }
};

} // namespace

void RotationToEulerXYZ(const double r[9], double angles[3]) {
    // r = Rz(c) Ry(b) Rx(a): r20 = -sin b, r21 = sin a cos b, r22 = cos a cos b,
    // r10 = cos b sin c, r00 = cos b cos c.
    double sb = std::clamp(-r[6], -1.0, 1.0);
    // asin gives b in [-pi / 2, pi / 2]; the clamp keeps rounding from taking it outside asin's
    // domain.
    angles[1] = std::asin(sb);
    if (std::fabs(sb) < 1 - 1e-12) {
        angles[0] = std::atan2(r[7], r[8]);
        angles[2] = std::atan2(r[3], r[0]);
    } else {
        // Gimbal lock: x and z turn about the same axis; z takes none of it.
        angles[0] = std::atan2(-r[5], r[4]);
        angles[2] = 0;
    }
}

// Builds Rz(c) Ry(b) Rx(a) rows first, the inverse of RotationToEulerXYZ: angles (0, 0, pi / 2)
// give the rows (0, -1, 0), (1, 0, 0) and (0, 0, 1).
void EulerXYZToRotation(const double angles[3], double r[9]) {
    double ca = std::cos(angles[0]), sa = std::sin(angles[0]);
    double cb = std::cos(angles[1]), sb = std::sin(angles[1]);
    double cc = std::cos(angles[2]), sc = std::sin(angles[2]);
    double m[9] = {cb * cc,
                   sa * sb * cc - ca * sc,
                   ca * sb * cc + sa * sc,
                   cb * sc,
                   sa * sb * sc + ca * cc,
                   ca * sb * sc - sa * cc,
                   -sb,
                   sa * cb,
                   ca * cb};
    std::copy(m, m + 9, r);
}

bool LoadSceneFile(const std::string& path, const SceneFileOptions& options, SaaScene& scene,
                   LoadError* err, std::vector<std::string>* notes) {
    // Resets first, so a failed load never leaves a previous scene behind.
    scene = SaaScene();
    if (!std::isfinite(options.scale) || options.scale <= 0) {
        if (err) err->Set(LOAD_BAD_VALUE, -1, "the scale must be a positive number");
        return false;
    }
    struct stat st;
    // stat's errno gives the reason for a missing or unreachable path.
    if (stat(path.c_str(), &st) != 0) {
        if (err) err->Set(LOAD_CANNOT_OPEN, -1, strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (err) err->Set(LOAD_CANNOT_OPEN, -1, S_ISDIR(st.st_mode) ? "is a folder" : "not a file");
        return false;
    }
    // Opening once reports read-permission errors through errno before assimp is involved.
    if (FILE* f = fopen(path.c_str(), "rb"))
        fclose(f);
    else {
        if (err) err->Set(LOAD_CANNOT_OPEN, -1, strerror(errno));
        return false;
    }
    Loader loader;
    loader.path = path;
    loader.options = options;
    loader.scene = &scene;
    loader.err = err;
    loader.notes = notes;
    loader.rig = std::make_shared<Rig>();
    // The rig starts at the caller's scale; Load multiplies in the file's unit factor.
    loader.rig->scale = options.scale;
    if (!loader.Load()) {
        // Clears whatever was partly filled, so on failure the caller gets an empty scene.
        scene = SaaScene();
        return false;
    }
    return true;
}
