// Frame evaluation and geometry: rotations, node matrices, deforming vertices,
// boxes, normals and the projected texture coordinates.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "model.h"

namespace {

// Lets unique_ptr hand the model back to FreeModel, so each test's model is released even when an
// ASSERT ends the test early.
struct ModelDeleter {
    void operator()(CModel* m) const { FreeModel(m); }
};
using ModelPtr = std::unique_ptr<CModel, ModelDeleter>;

// Gives the node count fresh child nodes from NewNodes and returns the first one, so callers can
// nest further levels. It overwrites any children the node already had, so call it once per node,
// before Finish builds the tables from the tree.
CModelNode* AddChildren(CModelNode* node, uint32_t count) {
    node->m_pChildren = NewNodes(count);
    node->m_nChildren = count;
    return node->m_pChildren;
}

// Sets the deforming flag and copies the list of vertex indices into model memory. It must run
// before Finish, because MirrorAnimNodes sizes each animation's vertex bytes from m_nVertexList.
// The tests may put out-of-range indices in the list, such as 99, to exercise bad data.
void MakeDeforming(CModelNode* node, std::vector<uint16_t> list) {
    node->m_Flags |= kNodeDeforming;
    node->m_nVertexList = static_cast<uint32_t>(list.size());
    node->m_pVertexList = static_cast<uint16_t*>(ModelAllocArray(list.size(), sizeof(uint16_t)));
    memcpy(node->m_pVertexList, list.data(), list.size() * sizeof(uint16_t));
}

// A vertex position plus the index of the node it hangs on, which SetVerts copies into m_iNode.
struct VertSpec {
    float x, y, z;
    uint8_t node;
};

// Sets m_nVerts and m_nBaseVerts to the same count, so no vertex counts as extra unless a test
// lowers m_nBaseVerts afterwards.
void SetVerts(CModel* m, std::vector<VertSpec> verts) {
    m->m_nVerts = m->m_nBaseVerts = static_cast<uint32_t>(verts.size());
    m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(verts.size(), sizeof(CModelVert)));
    for (size_t i = 0; i < verts.size(); i++) {
        m->m_pVerts[i].m_vPos[0] = verts[i].x;
        m->m_pVerts[i].m_vPos[1] = verts[i].y;
        m->m_pVerts[i].m_vPos[2] = verts[i].z;
        m->m_pVerts[i].m_iNode = verts[i].node;
    }
}

// Allocates one CTriUVs per triangle alongside the triangles but copies only the corner indices.
// Normals and UVs keep whatever the allocator left, and tests that check them set them first.
void SetTris(CModel* m, std::vector<std::array<uint16_t, 3>> tris) {
    m->m_nTris = static_cast<uint32_t>(tris.size());
    m->m_pTris = static_cast<CModelTri*>(ModelAllocArray(tris.size(), sizeof(CModelTri)));
    m->m_pTriUVs = static_cast<CTriUVs*>(ModelAllocArray(tris.size(), sizeof(CTriUVs)));
    for (size_t i = 0; i < tris.size(); i++)
        for (int k = 0; k < 3; k++)
            m->m_pTris[i].m_Corners[k] = tris[i][k];
}

// Builds an animation node tree in step with the model's node tree, depth first, so child i of an
// anim node always mirrors child i of its model node. Each keyframe gets w = 1, an identity
// rotation, and each scale is set to 1.
void MirrorAnimNodes(CModelAnim* anim, CModelNode* node, CAnimNode* an) {
    uint32_t nKeys = anim->m_nKeyFrames;
    an->m_pNode = node;
    an->m_pAnim = anim;
    an->m_pKeyFrames = static_cast<CNodeKeyFrame*>(ModelAllocArray(nKeys, sizeof(CNodeKeyFrame)));
    for (uint32_t k = 0; k < nKeys; k++)
        an->m_pKeyFrames[k].m_Rot.w = 1.0f;
    for (int i = 0; i < 3; i++)
        an->m_vScale[i] = 1.0f;
    // Deforming nodes get three bytes (x, y, z) per list entry per keyframe. For example, 2
    // keyframes over a 3-entry list need 2 * 3 * 3 = 18 bytes, the layout VertBytes indexes.
    if (node->m_Flags & kNodeDeforming)
        an->m_pVertData = static_cast<uint8_t*>(ModelAlloc(nKeys * node->m_nVertexList * 3));
    // Children are allocated and recursed in the same order as the model node's children, which
    // keeps the two trees index-aligned.
    an->m_nChildren = node->m_nChildren;
    an->m_pChildren =
        static_cast<CAnimNode*>(ModelAllocArray(node->m_nChildren, sizeof(CAnimNode)));
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        MirrorAnimNodes(anim, &node->m_pChildren[i], &an->m_pChildren[i]);
}

// Completes a model whose node tree is built: tables, matrices and nAnims
// animations of nKeys keyframes each (identity transforms, unit scale).
void Finish(CModel* m, uint32_t nAnims, uint32_t nKeys) {
    // The node and deforming tables and the node matrices are set up before any animation exists.
    // BuildAnimTables is then called per animation only after that animation's node tree has been
    // mirrored.
    BuildNodeTables(m);
    BuildDeformingTable(m);
    AllocNodeMatrices(m);
    m->m_nAnims = nAnims;
    m->m_pAnims = NewAnims(nAnims);
    for (uint32_t a = 0; a < nAnims; a++) {
        CModelAnim* anim = &m->m_pAnims[a];
        anim->m_nKeyFrames = nKeys;
        anim->m_pKeyFrames = NewKeyFrames(nKeys);
        // Keyframe times are spaced 100 apart: 0, 100, 200 and so on.
        for (uint32_t k = 0; k < nKeys; k++)
            anim->m_pKeyFrames[k].m_Time = 100 * k;
        MirrorAnimNodes(anim, &m->m_RootNode, &anim->m_RootNode);
        BuildAnimTables(m, anim);
    }
}

// Depth-first search for the anim node whose model node has the given m_iIndex. It returns nullptr
// when no node matches.
CAnimNode* FindAnimNode(CAnimNode* an, int16_t index) {
    if (an->m_pNode->m_iIndex == index) return an;
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        if (CAnimNode* found = FindAnimNode(&an->m_pChildren[i], index)) return found;
    return nullptr;
}

// Returns keyframe k of the given node in the given animation. Nothing is bounds-checked and a
// missing node is dereferenced, so callers must pass an existing animation, node index and
// keyframe.
CNodeKeyFrame& Key(CModel* m, uint32_t anim, int16_t node, uint32_t k) {
    return FindAnimNode(&m->m_pAnims[anim].m_RootNode, node)->m_pKeyFrames[k];
}

void SetPos(CNodeKeyFrame& key, float x, float y, float z) {
    key.m_vPos[0] = x;
    key.m_vPos[1] = y;
    key.m_vPos[2] = z;
}

// Fills m[0..15] in the order given and leaves any remaining entries at zero. As the tests read
// it, rows are laid out consecutively with the translation in m[3], m[7] and m[11]. Callers pass
// at most 16 values.
Matrix4 Mat(std::initializer_list<float> values) {
    Matrix4 r{};
    int i = 0;
    for (float v : values)
        r.m[i++] = v;
    return r;
}

// Compares with exact equality, so every test that uses it picks inputs whose results are exactly
// representable in float.
void ExpectMatrixEq(const Matrix4& got, const Matrix4& want, const char* what) {
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(got.m[i], want.m[i]) << what << " element " << i;
}

// Exact and sign-sensitive: q and -q describe the same rotation but fail this comparison.
void ExpectQuatEq(const Quat& got, const Quat& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
    EXPECT_EQ(got.w, want.w);
}

// ---- matrices and quaternions ----

TEST(EvalMatrix, MultiplyComposesRightToLeft) {
    // Translation by (10, 20, 30).
    Matrix4 translate = Mat({1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1});
    // Quarter turn about z: x' = y and y' = -x. Rotating the translation (10, 20, 30) gives (20,
    // -10, 30), the column expected in R*T.
    Matrix4 turnZ = Mat({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Rotate first, then translate: the translation column stays as it is.
    ExpectMatrixEq(MultiplyMatrix(translate, turnZ),
                   Mat({0, 1, 0, 10, -1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1}), "T*R");
    // Translate first, then rotate: the translation is rotated too.
    ExpectMatrixEq(MultiplyMatrix(turnZ, translate),
                   Mat({0, 1, 0, 20, -1, 0, 0, -10, 0, 0, 1, 30, 0, 0, 0, 1}), "R*T");
    // Identity on the left must return the right operand bit for bit.
    ExpectMatrixEq(MultiplyMatrix(IdentityMatrix(), turnZ), turnZ, "I*R");
}

TEST(EvalMatrix, InverseUndoesAFullMatrix) {
    // Rotation, scale, translation and a projective bottom row: every cofactor counts.
    float s = std::sin(0.35f);
    // The axis (0, 0.6, 0.8) has unit length, and a half-angle of 0.35 gives a turn of 0.7
    // radians.
    Matrix4 turn = QuatToMatrix(Quat{0.0f, 0.6f * s, 0.8f * s, std::cos(0.35f)});
    // Scales 2, 0.5 and 3, translation (1, -2, 4), and a bottom row of (0.1, 0.2, 0, 1), so the
    // matrix is not affine.
    Matrix4 m =
        MultiplyMatrix(turn, Mat({2, 0, 0, 1, 0, 0.5f, 0, -2, 0, 0, 3, 4, 0.1f, 0.2f, 0, 1}));
    // Both orders are checked with a 1e-5 tolerance, because float rounding keeps the products
    // from being exact.
    Matrix4 product = MultiplyMatrix(m, InvertMatrix(m));
    Matrix4 id = IdentityMatrix();
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(product.m[i], id.m[i], 1e-5f) << i;
    product = MultiplyMatrix(InvertMatrix(m), m);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(product.m[i], id.m[i], 1e-5f) << i;
}

TEST(EvalMatrix, SingularMatrixIsLeftUnchanged) {
    // The second row is twice the first, so the determinant is zero; the test expects the input to
    // come back unchanged rather than as NaNs or infinities.
    Matrix4 m = Mat({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 0, 1});
    ExpectMatrixEq(InvertMatrix(m), m, "singular");
}

// (0, 0, 0, 3) still gives the identity and (0, 0, 1, 1), of length sqrt 2, gives the same quarter
// turn as turnZ above. The expected matrices therefore divide out the squared length rather than
// assume a unit quaternion.
TEST(EvalQuat, QuatToMatrixAcceptsAnyLength) {
    struct Case {
        Quat q;
        Matrix4 want;
    } cases[] = {
        {{0, 0, 0, 1}, IdentityMatrix()},
        {{0, 0, 0, 3}, IdentityMatrix()},
        {{2, 0, 0, 0}, Mat({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1})},
        {{0, 0, 1, 1}, Mat({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {{0, 1, 0, 1}, Mat({0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1})},
    };
    // (2, 0, 0, 0) is a half turn about x, which negates y and z; (0, 1, 0, 1) is a quarter turn
    // about y.
    for (const Case& c : cases)
        ExpectMatrixEq(QuatToMatrix(c.q), c.want, "quat");
}

TEST(EvalQuat, ZeroQuaternionIsNoRotation) {
    // A zero quaternion has no length to divide by; the expected result is the identity, not NaNs.
    ExpectMatrixEq(QuatToMatrix(Quat{0, 0, 0, 0}), IdentityMatrix(), "zero quat");
}

// The identity takes the trace path and comes out as the unit quaternion. Each half turn has trace
// -1, and its one non-zero component comes out as 0.125 rather than 1.
TEST(EvalQuat, MatrixToQuatTraceAndHalfTurns) {
    struct Case {
        Matrix4 m;
        Quat want;
    } cases[] = {
        {IdentityMatrix(), {0, 0, 0, 1}},
        {Mat({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}), {0.125f, 0, 0, 0}},
        {Mat({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}), {0, 0.125f, 0, 0}},
        {Mat({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), {0, 0, 0.125f, 0}},
    };
    for (const Case& c : cases) {
        // The result is compared exactly, so the 0.125 components must be produced as exact
        // values.
        Quat q = MatrixToQuat(c.m);
        ExpectQuatEq(q, c.want);
        // The half turns come out at length 1/8; the matrix divides that out.
        ExpectMatrixEq(QuatToMatrix(q), c.m, "round trip");
    }
}

TEST(EvalQuat, MatrixToQuatRoundTripsRotations) {
    // A fixed seed keeps the 200 random quaternions the same on every run.
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss;
    for (int i = 0; i < 200; i++) {
        Quat q{gauss(rng), gauss(rng), gauss(rng), gauss(rng)};
        float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        if (std::fabs(q.w) / len < 0.05f) continue; // keep clear of the half-turn cases
        // q and -q are the same rotation. The reference is flipped so that w >= 0, the sign the
        // round trip is expected to return.
        float sign = q.w < 0 ? -1.0f : 1.0f;
        Quat unit{sign * q.x / len, sign * q.y / len, sign * q.z / len, sign * q.w / len};
        Quat back = MatrixToQuat(QuatToMatrix(unit));
        EXPECT_NEAR(back.x, unit.x, 1e-4f);
        EXPECT_NEAR(back.y, unit.y, 1e-4f);
        EXPECT_NEAR(back.z, unit.z, 1e-4f);
        EXPECT_NEAR(back.w, unit.w, 1e-4f);
    }
}

TEST(EvalQuat, MatrixToQuatFallsBackNearHalfTurnsOffTheAxes) {
    // 179.9 degrees about (1, 1, 0)/sqrt(2): the trace test fails and no
    // diagonal element is near +-1, so the small fixed root is used.
    float w = 0.001f, s = std::sqrt(1.0f - w * w) / std::sqrt(2.0f);
    Matrix4 m = QuatToMatrix(Quat{s, s, 0, w});
    Quat q = MatrixToQuat(m);
    // The fixed small root shows up exactly as w, and the axis (1, 1, 0) gives z = 0 and x equal
    // to y.
    EXPECT_EQ(q.w, 0.000005f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_NEAR(q.x / q.y, 1.0f, 1e-3f);
    // Against so small a w, x and y are large; only their ratio and the resulting matrix are
    // checked.
    EXPECT_GT(q.x, 100.0f);
    Matrix4 back = QuatToMatrix(q);
    // The fallback is an approximation, so the rebuilt matrix only has to be within 0.01 of the
    // input.
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(back.m[i], m.m[i], 0.01f) << i;
}

TEST(EvalQuat, MatrixToQuatOfNegativeTraceIsFinite) {
    // A point reflection is no rotation; it must not turn into NaNs.
    Matrix4 m = Mat({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1});
    Quat q = MatrixToQuat(m);
    for (float v : {q.x, q.y, q.z, q.w})
        EXPECT_TRUE(std::isfinite(v));
    // The quaternion that comes back turns into the identity rather than the reflection.
    ExpectMatrixEq(QuatToMatrix(q), IdentityMatrix(), "negative trace");
}

TEST(EvalQuat, SlerpOfAQuaternionWithItselfReturnsIt) {
    // Unit and non-unit inputs alike: (0.6, 0.6, 0.6, 0.6) has length 1.2 and the last one is
    // longer still. All must come back bit for bit at every t, including 1/3.
    const Quat quats[] = {{0, 0, 0, 1},
                          {0.1f, -0.2f, 0.3f, 0.9273618f},
                          {0.7071068f, 0, 0, 0.7071068f},
                          {0.6f, 0.6f, 0.6f, 0.6f},
                          {1.5f, -2.25f, 0.1f, 3}};
    const float ts[] = {0.0f, 0.1f, 0.3f, 1.0f / 3.0f, 0.5f, 0.7f, 0.99f, 1.0f};
    for (const Quat& q : quats)
        for (float t : ts) {
            SCOPED_TRACE(t);
            ExpectQuatEq(SlerpQuat(q, q, t), q);
            // The opposite sign is the same rotation and is flipped over first.
            ExpectQuatEq(SlerpQuat(q, Quat{-q.x, -q.y, -q.z, -q.w}, t), q);
        }
}

TEST(EvalQuat, SlerpInterpolatesAlongTheShortArc) {
    // quarterZ is a 90-degree turn about z, so at parameter t the half-angle is t * 45 degrees.
    // For example, t = 0.5 gives z = sin(22.5 deg), about 0.3827.
    const float h = std::sqrt(0.5f);
    Quat identity{0, 0, 0, 1}, quarterZ{0, 0, h, h};
    // t = 0 must return the start exactly, not merely close to it.
    ExpectQuatEq(SlerpQuat(identity, quarterZ, 0.0f), identity);
    for (float t : {0.25f, 0.5f, 0.75f, 1.0f}) {
        Quat q = SlerpQuat(identity, quarterZ, t);
        float half = t * 3.14159265f / 4.0f;
        EXPECT_NEAR(q.x, 0.0f, 1e-6f);
        EXPECT_NEAR(q.y, 0.0f, 1e-6f);
        EXPECT_NEAR(q.z, std::sin(half), 1e-6f) << t;
        EXPECT_NEAR(q.w, std::cos(half), 1e-6f) << t;
    }
    // An end in the other hemisphere is negated first: the same arc results.
    Quat far{0, 0, -h, -h};
    // far is quarterZ negated, so after the sign flip both calls must agree bit for bit.
    for (float t : {0.3f, 0.6f})
        ExpectQuatEq(SlerpQuat(identity, far, t), SlerpQuat(identity, quarterZ, t));
}

TEST(EvalQuat, SlerpBlendsLinearlyWhenTheDotProductReachesOne) {
    // Long quaternions have a dot product past 1: no arc, a plain blend that
    // is not brought back to unit length.
    ExpectQuatEq(SlerpQuat(Quat{0, 0, 0, 1}, Quat{0, 0, 0, 3}, 0.5f), Quat{0, 0, 0, 2});
    // The dot product is 4, and the 0.25 blend gives z = 0.25 * 2 = 0.5 with w staying 2.
    ExpectQuatEq(SlerpQuat(Quat{0, 0, 0, 2}, Quat{0, 0, 2, 2}, 0.25f), Quat{0, 0, 0.5f, 2});
    // The dot product is -4, so the end is negated to (0, 0, 2, 2) first; the halfway blend is
    // then (0, 0, 1, 2).
    ExpectQuatEq(SlerpQuat(Quat{0, 0, 0, 2}, Quat{0, 0, -2, -2}, 0.5f), Quat{0, 0, 1, 2});
}

// ---- node matrices ----

// root -> (arm -> hand), body (deforming) -> tail; indices 0..4 in that order.
ModelPtr MakeTreeModel(uint32_t nAnims, uint32_t nKeys) {
    // Children are added breadth-first at the top level, but the index comment above gives the
    // order as depth first.
    ModelPtr m(CreateModel());
    CModelNode* kids = AddChildren(&m->m_RootNode, 2);
    AddChildren(&kids[0], 1);
    AddChildren(&kids[1], 1);
    // The single vertex sits on node 3, the body, which is the node whose deforming list {0}
    // refers to it.
    SetVerts(m.get(), {{0, 0, 0, 3}});
    MakeDeforming(&kids[1], {0});
    Finish(m.get(), nAnims, nKeys);
    return m;
}

// Node indices in the order given in the comment above MakeTreeModel.
enum { kRoot = 0, kArm = 1, kHand = 2, kBody = 3, kTail = 4 };

TEST(EvalNodes, ParentTimesLocalWithQuantizationAfterChildren) {
    ModelPtr m = MakeTreeModel(1, 1);
    CModel* model = m.get();
    // Root: a quarter turn about z at (10, 0, 0). Arm (1, 0, 0) turns into (0, -1, 0), giving (10,
    // -1, 0); the hand's (0, 2, 0) then turns into (2, 0, 0), giving (12, -1, 0).
    SetPos(Key(model, 0, kRoot, 0), 10, 0, 0);
    Key(model, 0, kRoot, 0).m_Rot = Quat{0, 0, 1, 1};
    SetPos(Key(model, 0, kArm, 0), 1, 0, 0);
    SetPos(Key(model, 0, kHand, 0), 0, 2, 0);
    SetPos(Key(model, 0, kBody, 0), 0, 0, 5);
    // A half turn about x: combined with the root's turn, the body's rotation rows are (0, -1, 0),
    // (-1, 0, 0) and (0, 0, -1), and its position is (10, 0, 5).
    Key(model, 0, kBody, 0).m_Rot = Quat{2, 0, 0, 0};
    SetPos(Key(model, 0, kTail, 0), 1, 0, 0);
    CAnimNode* body = FindAnimNode(&model->m_pAnims[0].m_RootNode, kBody);
    // D scales by (2, 3, 4) and then adds (5, 6, 7). The body's columns become (0, -2, 0), (-3, 0,
    // 0) and (0, 0, -4), and R * (5, 6, 7) + (10, 0, 5) = (4, -5, -2).
    const float scale[3] = {2, 3, 4}, trans[3] = {5, 6, 7};
    memcpy(body->m_vScale, scale, sizeof scale);
    memcpy(body->m_vTranslation, trans, sizeof trans);

    CModelAnim* anim = &model->m_pAnims[0];
    // Arguments: model, the A and B animations, keyframe indices in A and B, and the blend
    // parameter.
    EvalNodeMatrices(model, anim, anim, 0, 0, 0.0f);
    const Matrix4* out = model->m_pNodeMatrices;
    ExpectMatrixEq(out[kRoot], Mat({0, 1, 0, 10, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), "root");
    ExpectMatrixEq(out[kArm], Mat({0, 1, 0, 10, -1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1}), "arm");
    ExpectMatrixEq(out[kHand], Mat({0, 1, 0, 12, -1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1}), "hand");
    // body = root x local x D: columns scaled, D's translation carried through.
    ExpectMatrixEq(out[kBody], Mat({0, -3, 0, 4, -2, 0, 0, -5, 0, 0, -4, -2, 0, 0, 0, 1}), "body");
    // The tail hangs off the body's matrix without D.
    ExpectMatrixEq(out[kTail], Mat({0, -1, 0, 10, -1, 0, 0, -1, 0, 0, -1, 5, 0, 0, 0, 1}), "tail");
}

TEST(EvalNodes, InterpolatesPositionsBetweenKeyframes) {
    ModelPtr m = MakeTreeModel(1, 2);
    CModel* model = m.get();
    SetPos(Key(model, 0, kRoot, 1), 4, 8, -12);
    SetPos(Key(model, 0, kArm, 0), 1, 0, 0);
    SetPos(Key(model, 0, kArm, 1), 3, 0, 0);
    CModelAnim* anim = &model->m_pAnims[0];
    // At t = 0.25 the root moves a quarter of the way from (0, 0, 0) to (4, 8, -12), to (1, 2,
    // -3).
    EvalNodeMatrices(model, anim, anim, 0, 1, 0.25f);
    EXPECT_EQ(model->m_pNodeMatrices[kRoot].m[3], 1.0f);
    EXPECT_EQ(model->m_pNodeMatrices[kRoot].m[7], 2.0f);
    EXPECT_EQ(model->m_pNodeMatrices[kRoot].m[11], -3.0f);
    // The arm's local x goes from 1 to 3, giving 1.5 at t = 0.25, plus the root's 1.
    EXPECT_EQ(model->m_pNodeMatrices[kArm].m[3], 2.5f);
}

TEST(EvalNodes, TwoAnimationsBlend) {
    // The body deforms; the tail hangs off it. TakeB: across animations a
    // deforming node keeps A's transform and B's quantization.
    const struct {
        // DeformBlend selects how deforming nodes mix when A and B are different animations.
        DeformBlend blend;
        float bodyZ, bodyScale, tailZ;
    } cases[] = {
        {DeformBlend::Interpolate, 2.0f, 2.0f, 2.0f},
        {DeformBlend::TakeB, 0.0f, 3.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.blend));
        ModelPtr m = MakeTreeModel(2, 1);
        CModel* model = m.get();
        CModelAnim* a = &model->m_pAnims[0];
        CModelAnim* b = &model->m_pAnims[1];
        // Only B moves the root and the body; A leaves every keyframe at the origin.
        SetPos(Key(model, 1, kRoot, 0), 2, 0, 0);
        SetPos(Key(model, 1, kBody, 0), 0, 0, 4);
        for (int i = 0; i < 3; i++) {
            FindAnimNode(&a->m_RootNode, kBody)->m_vScale[i] = 2;
            FindAnimNode(&b->m_RootNode, kBody)->m_vScale[i] = 3;
        }
        // Under Interpolate the body's position is blended (0 and 4 give 2), but its scale stays
        // at A's 2. Under TakeB the body keeps A's position, 0, and takes B's scale, 3.
        EvalNodeMatrices(model, a, b, 0, 0, 0.5f, c.blend);
        const Matrix4* out = model->m_pNodeMatrices;
        EXPECT_EQ(out[kRoot].m[3], 1.0f);
        EXPECT_EQ(out[kBody].m[11], c.bodyZ);
        // m[0] is the body's x scale times a rotation that is still the identity.
        EXPECT_EQ(out[kBody].m[0], c.bodyScale);
        // The tail follows the body's position in both cases and its own scale stays 1, since the
        // body's quantization is not passed down.
        EXPECT_EQ(out[kTail].m[11], c.tailZ);
        EXPECT_EQ(out[kTail].m[0], 1.0f);
    }
}

// Within one animation the two blends are the same evaluation.
TEST(EvalNodes, OneAnimationEvaluatesAlikeInBothBlends) {
    ModelPtr m = MakeTreeModel(1, 2);
    CModel* model = m.get();
    CModelAnim* anim = &model->m_pAnims[0];
    SetPos(Key(model, 0, kBody, 0), 0, 0, 4);
    SetPos(Key(model, 0, kBody, 1), 2, 0, -4);
    Key(model, 0, kBody, 1).m_Rot = Quat{0, 1, 0, 1};
    for (int i = 0; i < 3; i++)
        FindAnimNode(&anim->m_RootNode, kBody)->m_vScale[i] = 2;
    std::vector<Matrix4> want;
    // The first pass records the result and the second must match it bit for bit.
    for (DeformBlend blend : {DeformBlend::Interpolate, DeformBlend::TakeB}) {
        EvalNodeMatrices(model, anim, anim, 0, 1, 0.25f, blend);
        if (want.empty()) {
            want.assign(model->m_pNodeMatrices, model->m_pNodeMatrices + model->m_nMatrices);
            continue;
        }
        for (uint32_t i = 0; i < model->m_nMatrices; i++)
            ExpectMatrixEq(model->m_pNodeMatrices[i], want[i], "TakeB");
    }
    EXPECT_EQ(want[kBody].m[11], 2.0f); // the body moved a quarter of the way
}

TEST(EvalNodes, BadIndicesAreNotFollowed) {
    ModelPtr m = MakeTreeModel(1, 2);
    CModel* model = m.get();
    CModelAnim* anim = &model->m_pAnims[0];
    // Every element is 42, so any write by the evaluator shows up as a mismatch.
    Matrix4 sentinel = Mat({42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42});
    for (uint32_t i = 0; i < model->m_nMatrices; i++)
        model->m_pNodeMatrices[i] = sentinel;

    // The model has only keyframes 0 and 1, so keyframe 2 for A and 7 for B are out of range, and
    // neither call may write a matrix.
    EvalNodeMatrices(model, anim, anim, 2, 0, 0.0f);
    EvalNodeMatrices(model, anim, anim, 0, 7, 0.0f);
    for (uint32_t i = 0; i < model->m_nMatrices; i++)
        ExpectMatrixEq(model->m_pNodeMatrices[i], sentinel, "past the keyframes");

    // Nodes whose index lies past the matrices are evaluated but not stored.
    model->m_nMatrices = 2;
    EvalNodeMatrices(model, anim, anim, 0, 1, 0.5f);
    // With every keyframe at the identity, the arm's matrix comes out as the identity, which shows
    // it was written.
    ExpectMatrixEq(model->m_pNodeMatrices[kArm], IdentityMatrix(), "arm");
    for (int i = kHand; i <= kTail; i++)
        ExpectMatrixEq(model->m_pNodeMatrices[i], sentinel, "past the matrices");
}

// ---- deforming vertices ----

// One deforming root whose list is {2, 99, 0} over three vertices; 99 is bad data.
ModelPtr MakeDeformModel(uint32_t nAnims) {
    // Vertices 0 and 2 start at the origin; vertex 1 at -5 is not in the list and should keep its
    // position.
    ModelPtr m(CreateModel());
    SetVerts(m.get(), {{0, 0, 0, 0}, {-5, -5, -5, 0}, {0, 0, 0, 0}});
    // Entry 0 drives vertex 2, entry 1 holds the out-of-range 99, and entry 2 drives vertex 0.
    MakeDeforming(&m->m_RootNode, {2, 99, 0});
    Finish(m.get(), nAnims, 2);
    return m;
}

// Byte offset (key * 3 + entry) * 3 in the root's vertex bytes, written for exactly 3 list
// entries, which is the layout of MakeDeformModel.
uint8_t* VertBytes(CModel* m, uint32_t anim, uint32_t key, uint32_t entry) {
    return m->m_pAnims[anim].m_RootNode.m_pVertData + (key * 3 + entry) * 3;
}

// The expected values equal a + (b - a) * g / 16384, where g is t * 16384 truncated. For example,
// t = 1/3 gives g = 5461 and 255 * 5461 / 16384, about 84.995; 200 to 100 at t = 0.25 gives 175.
TEST(EvalDeform, FourteenBitInterpolation) {
    struct Case {
        uint8_t a, b;
        float t, want;
    } cases[] = {
        {0, 255, 0.0f, 0.0f},
        {0, 255, 1.0f, 255.0f},
        {0, 255, 0.5f, 127.5f},
        {0, 255, 0.25f, 63.75f},
        {0, 255, 1.0f / 3.0f, 84.99481201171875f}, // g = 5461
        {0, 255, 0.99999f, 254.98443603515625f},   // g = 16383
        {200, 100, 0.25f, 175.0f},
        {255, 0, 0.5f, 127.5f},
    };
    ModelPtr m = MakeDeformModel(1);
    CModel* model = m.get();
    CModelAnim* anim = &model->m_pAnims[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        // Entry 0, byte 1 is the y of vertex 2.
        VertBytes(model, 0, 0, 0)[1] = c.a;
        VertBytes(model, 0, 1, 0)[1] = c.b;
        // Entry 2, byte 2 is the z of vertex 0, so both list positions are checked with the same
        // bytes.
        VertBytes(model, 0, 0, 2)[2] = c.a;
        VertBytes(model, 0, 1, 2)[2] = c.b;
        // With unit scale and no translation, each position equals the blended byte value.
        EvalDeformVerts(model, anim, anim, 0, 1, c.t);
        EXPECT_EQ(model->m_pVerts[2].m_vPos[1], c.want);
        EXPECT_EQ(model->m_pVerts[0].m_vPos[2], c.want);
        EXPECT_EQ(model->m_pVerts[2].m_vPos[0], 0.0f);
    }
    // The vertex outside the list keeps its position.
    EXPECT_EQ(model->m_pVerts[1].m_vPos[0], -5.0f);
}

TEST(EvalDeform, TwoAnimations) {
    const struct {
        DeformBlend blend;
        float across, within; // between the two animations; within A
    } cases[] = {
        {DeformBlend::Interpolate, 20.0f, 5.0f},
        {DeformBlend::TakeB, 30.0f, 5.0f}, // B's bytes, not interpolated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.blend));
        ModelPtr m = MakeDeformModel(2);
        CModel* model = m.get();
        // Keyframe 1 of A holds 10 in x for entry 0, which drives vertex 2.
        VertBytes(model, 0, 1, 0)[0] = 10;
        // Keyframe 0 of B holds 30 in the same slot.
        VertBytes(model, 1, 0, 0)[0] = 30;
        // Across animations Interpolate gives (10 + 30) / 2 = 20, while TakeB takes B's 30
        // unblended.
        EvalDeformVerts(model, &model->m_pAnims[0], &model->m_pAnims[1], 1, 0, 0.5f, c.blend);
        EXPECT_EQ(model->m_pVerts[2].m_vPos[0], c.across);
        // Within A both blends interpolate keyframe 0's byte with keyframe 1's 10, giving 5.
        EvalDeformVerts(model, &model->m_pAnims[0], &model->m_pAnims[0], 0, 1, 0.5f, c.blend);
        EXPECT_EQ(model->m_pVerts[2].m_vPos[0], c.within);
    }
}

// ---- boxes ----

// A root with one vertex at the origin and nKeys keyframes.
ModelPtr MakePointModel(uint32_t nKeys) {
    ModelPtr m(CreateModel());
    SetVerts(m.get(), {{0, 0, 0, 0}});
    Finish(m.get(), 1, nKeys);
    return m;
}

// Compared exactly, so boxes must land on representable values.
void ExpectBox(const CBox& box, std::array<float, 3> min, std::array<float, 3> max) {
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(box.m_vMin[i], min[i]) << "min " << i;
        EXPECT_EQ(box.m_vMax[i], max[i]) << "max " << i;
    }
}

TEST(EvalBox, AnimBoxSamplesEachInterval) {
    {
        // With no keyframes nothing is sampled, and the box stays inverted at +100000 / -100000.
        ModelPtr m = MakePointModel(0);
        CBox box;
        AnimBox(m.get(), &m->m_pAnims[0], &box);
        ExpectBox(box, {100000, 100000, 100000}, {-100000, -100000, -100000});
    }
    {
        // A single keyframe gives a box that is a single point.
        ModelPtr m = MakePointModel(1);
        SetPos(Key(m.get(), 0, kRoot, 0), 3, 4, 5);
        CBox box;
        AnimBox(m.get(), &m->m_pAnims[0], &box);
        ExpectBox(box, {3, 4, 5}, {3, 4, 5});
    }
    {
        // The point moves linearly, so the box ends at the last sample: 200
        // single-precision steps of 0.005 fall just short of 1.
        ModelPtr m = MakePointModel(2);
        SetPos(Key(m.get(), 0, kRoot, 1), 1, 0, 0);
        CBox box;
        AnimBox(m.get(), &m->m_pAnims[0], &box);
        // 0x1.ffffe6p-1 lies just below 1.
        ExpectBox(box, {0, 0, 0}, {0x1.ffffe6p-1f, 0, 0});
    }
}

TEST(EvalBox, ExtendBoxAppliesQuantizationAndSkipsBadNodes) {
    ModelPtr m(CreateModel());
    CModel* model = m.get();
    // Vertex 1 sits far out on node 9, which does not exist; if it were counted, the box would
    // reach 100.
    SetVerts(model, {{0, 0, 0, 0}, {100, 100, 100, 9}});
    MakeDeforming(&model->m_RootNode, {0});
    Finish(model, 1, 1);
    CAnimNode* root = &model->m_pAnims[0].m_RootNode;
    const float scale[3] = {0.5f, 1, 2}, trans[3] = {-1, 0, 1};
    memcpy(root->m_vScale, scale, sizeof scale);
    memcpy(root->m_vTranslation, trans, sizeof trans);
    // The bytes (10, 20, 30) are scaled by (0.5, 1, 2) and shifted by (-1, 0, 1): 10 * 0.5 - 1 =
    // 4, 20 * 1 + 0 = 20, and 30 * 2 + 1 = 61.
    root->m_pVertData[0] = 10;
    root->m_pVertData[1] = 20;
    root->m_pVertData[2] = 30;
    CBox box = {{1000, 1000, 1000}, {-1000, -1000, -1000}};
    // The box starts inverted, so after one point it collapses exactly onto that point.
    ExtendBox(model, &model->m_pAnims[0], 0, 0, 0.0f, &box);
    ExpectBox(box, {4, 20, 61}, {4, 20, 61});
}

TEST(EvalBox, SetAnimRootPositionMovesEveryKeyframe) {
    ModelPtr m(CreateModel());
    CModel* model = m.get();
    SetVerts(model, {{1, 0, 0, 0}});
    Finish(model, 1, 2);
    CAnimNode* root = &model->m_pAnims[0].m_RootNode;
    SetPos(root->m_pKeyFrames[0], 7, 7, 7);
    SetPos(root->m_pKeyFrames[1], -3, 0, 0);
    // Both keyframes are turned a quarter about z, which moves the vertex (1, 0, 0) to (0, -1, 0).
    root->m_pKeyFrames[0].m_Rot = root->m_pKeyFrames[1].m_Rot = Quat{0, 0, 1, 1};
    // The model box is preset, so the test can see that it only grows.
    model->m_Box = CBox{{-1, -1, -1}, {1, 1, 1}};

    const float p[3] = {5, 0, 0};
    // Each keyframe's position is replaced by p while its rotation is kept.
    SetAnimRootPosition(model, &model->m_pAnims[0], p);
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(root->m_pKeyFrames[k].m_vPos[0], 5.0f);
        EXPECT_EQ(root->m_pKeyFrames[k].m_vPos[1], 0.0f);
        EXPECT_EQ(root->m_pKeyFrames[k].m_vPos[2], 0.0f);
        ExpectQuatEq(root->m_pKeyFrames[k].m_Rot, Quat{0, 0, 1, 1});
    }
    // The turned vertex sits at (5, -1, 0) all along.
    ExpectBox(model->m_pAnims[0].m_Box, {5, -1, 0}, {5, -1, 0});
    // The model box becomes the union of its old extent and the new animation box, which reaches x
    // = 5; nothing shrinks.
    ExpectBox(model->m_Box, {-1, -1, -1}, {5, 1, 1});
}

TEST(EvalBox, SetAnimRootPositionOnAnAnimationWithoutVerticesKeepsTheModelBox) {
    ModelPtr m(CreateModel());
    CModel* model = m.get();
    // A fresh animation with one keyframe on a model without vertices.
    CModelAnim* anim = AppendAnim(model, 1, "Idle");
    ASSERT_NE(anim, nullptr);
    model->m_Box = CBox{{-1, -2, -3}, {1, 2, 3}};
    const float p[3] = {0, 0, 0};
    // There is nothing to bound, so the model box must be left as set.
    SetAnimRootPosition(model, anim, p);
    ExpectBox(model->m_Box, {-1, -2, -3}, {1, 2, 3});
}

// ---- normals ----

TEST(EvalNormals, TriangleNormals) {
    // Each case is three corners (x, y, z) and the expected normal, scaled to 127. (3, 0, 0) x (0,
    // 0, 2) = (0, -6, 0) normalizes to -127 whatever the edge lengths. (0, 0, 1) x (1, -1, 0) =
    // (1, 1, 0) gives 127 / sqrt 2, about 89.8, truncated to 89.
    struct Case {
        std::array<float, 9> corners;
        std::array<int8_t, 3> want;
    } cases[] = {
        {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 127}},    {{0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, -127}},
        {{0, 0, 0, 3, 0, 0, 0, 0, 2}, {0, -127, 0}},   {{0, 0, 0, 0, 0, 1, 1, -1, 0}, {89, 89, 0}},
        {{0, 0, 0, 1, -1, 0, 0, 0, 1}, {-89, -89, 0}}, // truncated toward zero
        {{0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 0, 0}},      // no area
    };
    ModelPtr m(CreateModel());
    CModel* model = m.get();
    std::vector<VertSpec> verts;
    std::vector<std::array<uint16_t, 3>> tris;
    for (const Case& c : cases) {
        // Each case gets its own three vertices, so triangle i of the list is case i.
        uint16_t base = static_cast<uint16_t>(verts.size());
        for (int k = 0; k < 3; k++)
            verts.push_back({c.corners[3 * k], c.corners[3 * k + 1], c.corners[3 * k + 2], 0});
        tris.push_back({base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)});
    }
    tris.push_back({0, 0, 1});   // a corner used twice
    // Corner 500 is past the vertices, so this triangle's expected normal is zero.
    tris.push_back({0, 1, 500}); // a corner past the vertices
    SetVerts(model, verts);
    SetTris(model, tris);
    // Each normal is preset to 55, so any triangle left unwritten shows up.
    for (uint32_t i = 0; i < model->m_nTris; i++)
        model->m_pTris[i].m_Normal[0] = 55;

    ComputeTriNormals(model);
    for (size_t i = 0; i < std::size(cases); i++)
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(model->m_pTris[i].m_Normal[a], cases[i].want[a]) << i << " axis " << a;
    // The two extra triangles must come out as zero normals.
    for (uint32_t i = std::size(cases); i < model->m_nTris; i++)
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(model->m_pTris[i].m_Normal[a], 0) << i;
}

TEST(EvalNormals, VertexNormalsAverageTheirTriangles) {
    ModelPtr m(CreateModel());
    CModel* model = m.get();
    // Positions do not matter here; the triangle normals are set directly below.
    SetVerts(model, std::vector<VertSpec>(16, VertSpec{0, 0, 0, 0}));
    SetTris(model, {{0, 1, 2},   // (0, 0, 127)
                    {3, 0, 1},   // (127, 0, 0)
                    {4, 4, 5},   // (127, 0, 0), vertex 4 twice
                    {6, 7, 4},   // (0, 0, 127)
                    {8, 9, 10},  // (0, 0, 127)
                    {11, 8, 12}, // (0, 0, -127): cancels on vertex 8
                    {13, 14, 900}});
    const int8_t normals[][3] = {{0, 0, 127}, {127, 0, 0},  {127, 0, 0}, {0, 0, 127},
                                 {0, 0, 127}, {0, 0, -127}, {0, 127, 0}};
    // Sets the normals that the comments on SetTris give, in place of computing them.
    for (uint32_t i = 0; i < model->m_nTris; i++)
        memcpy(model->m_pTris[i].m_Normal, normals[i], 3);
    for (uint32_t v = 0; v < model->m_nVerts; v++)
        model->m_pVerts[v].m_Normal[1] = 33;

    ComputeVertNormals(model);
    // Vertex 0 averages (0, 0, 127) and (127, 0, 0) into (89, 0, 89). Vertex 4 also gets (89, 0,
    // 89), so triangle 2 counts once despite naming it twice; counted twice it would come out as
    // (113, 0, 56). Vertex 13 still takes the normal of the triangle whose third corner is 900.
    struct Expect {
        uint32_t vert;
        std::array<int8_t, 3> want;
    } expects[] = {{0, {89, 0, 89}}, {1, {89, 0, 89}}, {2, {0, 0, 127}},  {3, {127, 0, 0}},
                   {4, {89, 0, 89}}, {8, {0, 0, 0}},   {13, {0, 127, 0}}, {15, {0, 0, 0}}};
    for (const Expect& e : expects)
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(model->m_pVerts[e.vert].m_Normal[a], e.want[a]) << e.vert << " axis " << a;
}

// Each vertex scans the whole triangle list: the plain form of the vertex
// normals, against which the one-pass version must agree byte for byte.
void ReferenceVertNormals(const CModel* m, std::vector<std::array<int8_t, 3>>* out) {
    // Vertices in no triangle, or whose average has zero length, keep the zero set here.
    out->assign(m->m_nVerts, {0, 0, 0});
    for (uint32_t v = 0; v < m->m_nVerts; v++) {
        float sum[3] = {0, 0, 0};
        uint32_t count = 0;
        for (uint32_t i = 0; i < m->m_nTris; i++) {
            const CModelTri& tri = m->m_pTris[i];
            // A triangle that names v twice still counts once, and its out-of-range corners do not
            // stop it from counting for the others.
            if (tri.m_Corners[0] != v && tri.m_Corners[1] != v && tri.m_Corners[2] != v) continue;
            for (int a = 0; a < 3; a++)
                sum[a] += static_cast<float>(tri.m_Normal[a]) / 127.0f;
            count++;
        }
        if (!count) continue;
        float n[3];
        for (int a = 0; a < 3; a++)
            n[a] = sum[a] / static_cast<float>(count);
        // The average is renormalized and truncated toward zero, as in the triangle normals.
        float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len == 0.0f) continue;
        for (int a = 0; a < 3; a++)
            (*out)[v][a] = static_cast<int8_t>(n[a] / len * 127.0f);
    }
}

TEST(EvalNormals, VertexNormalsMatchAFullScanPerVertex) {
    // A fixed seed keeps the mesh the same on every run.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> coord(-50.0f, 50.0f);
    // Corners are drawn only from 0..449, so vertices 450..499 must end with zero normals.
    std::uniform_int_distribution<int> corner(0, 449); // vertices 450.. stay unused
    ModelPtr m(CreateModel());
    CModel* model = m.get();
    std::vector<VertSpec> verts(500);
    for (VertSpec& v : verts)
        v = {coord(rng), coord(rng), coord(rng), 0};
    // Up to 3000 random triangles share the vertices, so most vertices average many triangles.
    std::vector<std::array<uint16_t, 3>> tris(3000);
    for (auto& t : tris)
        for (auto& c : t)
            c = static_cast<uint16_t>(corner(rng));
    // A few degenerate ones, with a vertex twice.
    for (int i = 0; i < 3000; i += 97)
        tris[i][2] = tris[i][0];
    SetVerts(model, verts);
    SetTris(model, tris);

    // The vertex normals are built from the triangle normals, so the triangles are computed first.
    ComputeTriNormals(model);
    ComputeVertNormals(model);
    std::vector<std::array<int8_t, 3>> want;
    ReferenceVertNormals(model, &want);
    // ASSERT stops at the first mismatching byte, which avoids thousands of failure lines.
    for (uint32_t v = 0; v < model->m_nVerts; v++)
        for (int a = 0; a < 3; a++)
            ASSERT_EQ(model->m_pVerts[v].m_Normal[a], want[v][a]) << v << " axis " << a;
}

// ---- projected texture coordinates ----

// A root placed at (1, 0, 0) at keyframe 0, whose box spans (0, 0) to (4, 2).
ModelPtr MakeProjectionModel() {
    // The root is placed at (1, 0, 0), so model-space x is the vertex x plus 1.
    ModelPtr m(CreateModel());
    CModel* model = m.get();
    SetVerts(model, {{-1, 0, 0, 0},  // (0, 0) in model space
                     {3, 0, 0, 0},   // (4, 0)
                     {-1, 2, 0, 0},  // (0, 2)
                     {1, 1, 0, 0},   // (2, 1)
                     {11, -2, 0, 0}, // (12, -2): outside the box
                     {0, 0, 0, 9}}); // a node past the matrices
    // Triangle 0 is wound front-facing and triangle 1 is the same corners reversed. Triangle 3
    // reaches past the box, triangle 4 names corner 77, and triangle 5 uses vertex 5 on node 9.
    SetTris(model, {{0, 1, 2}, {0, 2, 1}, {0, 1, 3}, {0, 1, 4}, {0, 1, 77}, {0, 1, 5}});
    // The projection reads keyframe 0's box and root position, so both are set after Finish.
    Finish(model, 1, 1);
    SetPos(model->m_pAnims[0].m_RootNode.m_pKeyFrames[0], 1, 0, 0);
    model->m_pAnims[0].m_pKeyFrames[0].m_Box = CBox{{0, 0, -1}, {4, 2, 1}};
    return m;
}

using UVs = std::array<float, 6>; // u0 v0 u1 v1 u2 v2

// Corner k's u and v are compared exactly against want[2k] and want[2k + 1].
void ExpectUVs(const CModel* m, uint32_t tri, const UVs& want) {
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(m->m_pProjUVs[tri].m_uv[k][0], want[2 * k]) << "tri " << tri << " corner " << k;
        EXPECT_EQ(m->m_pProjUVs[tri].m_uv[k][1], want[2 * k + 1])
            << "tri " << tri << " corner " << k;
    }
}

TEST(EvalProjectedUVs, FrontFacesLeftBackFacesRight) {
    ModelPtr m = MakeProjectionModel();
    // Animation 0, keyframe 0.
    ComputeProjectedUVs(m.get(), 0, 0);
    ASSERT_NE(m->m_pProjUVs, nullptr);
    // Front faces put x from box min to max on 0..127 and y on 0..255: (4, 0) maps to (127, 0) and
    // (0, 2) maps to (0, 255).
    ExpectUVs(m.get(), 0, {0, 0, 127, 0, 0, 255});     // front
    // Back faces put x on 127..255 instead: (0, 0) maps to (127, 0) and (4, 0) maps to (255, 0).
    ExpectUVs(m.get(), 1, {127, 0, 127, 255, 255, 0}); // back
    // The point (2, 1) lies halfway on both axes; 63.5 and 127.5 truncate to 63 and 127.
    ExpectUVs(m.get(), 2, {0, 0, 127, 0, 63, 127});
    // Past the box the values wrap through the low 8 bits.
    ExpectUVs(m.get(), 3, {127, 0, 255, 0, 254, 1});
    // Bad corner or node indices give zeros.
    ExpectUVs(m.get(), 4, {0, 0, 0, 0, 0, 0});
    // Vertex 5's node, 9, has no matrix.
    ExpectUVs(m.get(), 5, {0, 0, 0, 0, 0, 0});
}

TEST(EvalProjectedUVs, FlatBoxAxisGivesZero) {
    ModelPtr m = MakeProjectionModel();
    CBox& box = m->m_pAnims[0].m_pKeyFrames[0].m_Box;
    // A box of zero width in x has nothing to divide by; u becomes 0 on both faces, including the
    // back face's 127..255 range.
    box.m_vMax[0] = box.m_vMin[0];
    ComputeProjectedUVs(m.get(), 0, 0);
    ExpectUVs(m.get(), 0, {0, 0, 0, 0, 0, 255});
    ExpectUVs(m.get(), 1, {0, 0, 0, 255, 0, 0});

    box.m_vMax[0] = 4;
    // With zero height, v becomes 0 while u is restored to its front-face range.
    box.m_vMax[1] = box.m_vMin[1];
    ComputeProjectedUVs(m.get(), 0, 0);
    ExpectUVs(m.get(), 0, {0, 0, 127, 0, 0, 0});
}

TEST(EvalProjectedUVs, MissingAnimationOrKeyframeDoesNothing) {
    ModelPtr m = MakeProjectionModel();
    // Animation 1 does not exist.
    ComputeProjectedUVs(m.get(), 1, 0);
    // Keyframe 1 does not exist in animation 0.
    ComputeProjectedUVs(m.get(), 0, 1);
    // Neither call allocates the projected UVs.
    EXPECT_EQ(m->m_pProjUVs, nullptr);
}

TEST(EvalCopyUVs, LaterTrianglesWinAndExtraVertsTakeTheirReplacement) {
    ModelPtr m(CreateModel());
    CModel* model = m.get();
    SetVerts(model, std::vector<VertSpec>(5, VertSpec{0, 0, 0, 0}));
    // Vertices 3 and 4 become extra vertices beyond the three base ones.
    model->m_nBaseVerts = 3;
    // Vertex 3 takes vertex 1's UVs.
    model->m_pVerts[3].m_iReplacement = 1;
    // Replacement 500 is out of range, so vertex 4 keeps its preset -1, -1.
    model->m_pVerts[4].m_iReplacement = 500;
    model->m_pVerts[4].m_u = model->m_pVerts[4].m_v = -1;
    // Both triangles use the same three vertices; triangle 1 comes later, so its UVs win.
    SetTris(model, {{0, 1, 2}, {2, 1, 0}});
    model->m_pTriUVs[0] = CTriUVs{{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}}};
    model->m_pTriUVs[1] = CTriUVs{{{0.7f, 0.8f}, {0.9f, 1.0f}, {0.05f, 0.15f}}};
    CopyUVsToVerts(model);
    // Triangle 1 = {2, 1, 0} gives vertex 2 (0.7, 0.8), vertex 1 (0.9, 1.0) and vertex 0 (0.05,
    // 0.15); vertex 3 repeats vertex 1.
    const float want[5][2] = {{0.05f, 0.15f}, {0.9f, 1.0f}, {0.7f, 0.8f}, {0.9f, 1.0f}, {-1, -1}};
    for (int v = 0; v < 5; v++) {
        EXPECT_EQ(model->m_pVerts[v].m_u, want[v][0]) << v;
        EXPECT_EQ(model->m_pVerts[v].m_v, want[v][1]) << v;
    }
}

} // namespace
