// Frame evaluation and geometry: rotations, node matrices and deforming
// vertices between two keyframes, keyframe and animation boxes, normals, the
// projected texture coordinates made on loading.
//
// Everything is single precision. Models may come from files, so every index
// taken from the data (vertex, node, keyframe) is checked before it is used.
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kQuatEpsilon = 0.00001f;

// float -> int8 after truncation toward zero; NaN gives 0 instead of undefined
// behaviour (normals of broken geometry).
int8_t TruncToInt8(float f) {
    if (!(f > -128.0f && f < 128.0f)) return 0;
    return static_cast<int8_t>(static_cast<int>(f));
}

// Low 8 bits of trunc(f) as a 32-bit integer. A value an int32 cannot hold
// (infinite, NaN, huge) gives 0, which is also what the hardware conversion
// yields (0x80000000).
float LowByteOfTrunc(float f) {
    if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0.0f;
    return static_cast<float>(static_cast<uint32_t>(static_cast<int32_t>(f)) & 0xFFu);
}

// The transform of an anim node at a keyframe the caller has checked; a
// record without transforms counts as the identity.
CNodeKeyFrame NodeTransform(const CAnimNode* an, uint32_t k) {
    if (an->m_pKeyFrames) return an->m_pKeyFrames[k];
    return CNodeKeyFrame{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
}

bool IsDeforming(const CAnimNode* an) {
    return an->m_pNode && (an->m_pNode->m_Flags & kNodeDeforming);
}

Matrix4* NodeMatrix(CModel* model, const CModelNode* node) {
    if (!node || !model->m_pNodeMatrices || node->m_iIndex < 0 ||
        static_cast<uint32_t>(node->m_iIndex) >= model->m_nMatrices)
        return nullptr;
    return &model->m_pNodeMatrices[node->m_iIndex];
}

bool KeyFramesValid(const CModelAnim* a, const CModelAnim* b, uint32_t kA, uint32_t kB) {
    return a && b && kA < a->m_nKeyFrames && kB < b->m_nKeyFrames;
}

// takeB: across two animations in DeformBlend::TakeB, deforming nodes are not blended.
void EvalAnimNode(CModel* model, const CAnimNode* na, const CAnimNode* nb, bool takeB, uint32_t kA,
                  uint32_t kB, float t, const Matrix4& parent) {
    CNodeKeyFrame ta = NodeTransform(na, kA);
    CNodeKeyFrame tb = NodeTransform(nb, kB);
    if (takeB && IsDeforming(na)) tb = ta;
    Matrix4 local = QuatToMatrix(SlerpQuat(ta.m_Rot, tb.m_Rot, t));
    for (int i = 0; i < 3; i++)
        local.m[4 * i + 3] = ta.m_vPos[i] + (tb.m_vPos[i] - ta.m_vPos[i]) * t;
    Matrix4 m = MultiplyMatrix(parent, local);
    Matrix4* out = NodeMatrix(model, na->m_pNode);
    if (out) *out = m;

    // Both trees mirror the node tree; a mismatch in broken data stops at the
    // shorter child list.
    uint32_t nChildren = na->m_nChildren < nb->m_nChildren ? na->m_nChildren : nb->m_nChildren;
    if (!na->m_pChildren || !nb->m_pChildren) nChildren = 0;
    for (uint32_t i = 0; i < nChildren; i++)
        EvalAnimNode(model, &na->m_pChildren[i], &nb->m_pChildren[i], takeB, kA, kB, t, m);

    // The quantization transform applies to the node's own vertices only, so
    // it is added after the children have taken the matrix.
    if (out && IsDeforming(na)) {
        const CAnimNode* q = takeB ? nb : na;
        Matrix4 d = IdentityMatrix();
        for (int i = 0; i < 3; i++) {
            d.m[5 * i] = q->m_vScale[i];
            d.m[4 * i + 3] = q->m_vTranslation[i];
        }
        *out = MultiplyMatrix(m, d);
    }
}

void Widen(CBox* box, const float p[3]) {
    for (int i = 0; i < 3; i++) {
        if (p[i] < box->m_vMin[i]) box->m_vMin[i] = p[i];
        if (p[i] > box->m_vMax[i]) box->m_vMax[i] = p[i];
    }
}

void TransformPoint(const Matrix4& m, const float p[3], float out[3]) {
    for (int i = 0; i < 3; i++)
        out[i] = m.m[4 * i] * p[0] + m.m[4 * i + 1] * p[1] + m.m[4 * i + 2] * p[2] + m.m[4 * i + 3];
}

void Sub(const float a[3], const float b[3], float out[3]) {
    for (int i = 0; i < 3; i++)
        out[i] = a[i] - b[i];
}

void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Unit vector x 127, truncated; a zero vector gives (0, 0, 0).
void StoreNormal(const float n[3], int8_t out[3]) {
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; i++)
        out[i] = len == 0.0f ? 0 : TruncToInt8(n[i] / len * 127.0f);
}

} // namespace

Matrix4 IdentityMatrix() {
    Matrix4 r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

Matrix4 MultiplyMatrix(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.m[4 * i + j] = a.m[4 * i] * b.m[j] + a.m[4 * i + 1] * b.m[4 + j] +
                             a.m[4 * i + 2] * b.m[8 + j] + a.m[4 * i + 3] * b.m[12 + j];
    return r;
}

// Cofactors over the determinant, written out: the rotation deltas between
// keyframes need the whole inverse, translation included.
Matrix4 InvertMatrix(const Matrix4& mat) {
    const float* m = mat.m;
    Matrix4 r;
    float* inv = r.m;
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
             m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
             m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
             m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
              m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
             m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
             m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
             m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
              m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
             m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
              m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
              m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
             m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return mat;
    for (float& v : r.m)
        v /= det;
    return r;
}

Matrix4 QuatToMatrix(const Quat& q) {
    float x = q.x, y = q.y, z = q.z, w = q.w;
    float norm = x * x + y * y + z * z + w * w;
    // Dividing by the squared length accepts quaternions of any length; the
    // zero quaternion of broken data becomes no rotation rather than NaNs.
    float s = norm == 0.0f ? 0.0f : 2.0f / norm;
    Matrix4 r = IdentityMatrix();
    r.m[0] = 1.0f - s * (y * y + z * z);
    r.m[1] = s * (x * y + w * z);
    r.m[2] = s * (x * z - w * y);
    r.m[4] = s * (x * y - w * z);
    r.m[5] = 1.0f - s * (x * x + z * z);
    r.m[6] = s * (y * z + w * x);
    r.m[8] = s * (x * z + w * y);
    r.m[9] = s * (y * z - w * x);
    r.m[10] = 1.0f - s * (x * x + y * y);
    return r;
}

Quat MatrixToQuat(const Matrix4& mat) {
    const float* m = mat.m;
    float trace = m[0] + m[5] + m[10] + 1.0f;
    float r;
    // A clearly negative trace belongs to no pure rotation, and its root would
    // make every component NaN; such matrices take the cases below.
    if (trace >= kQuatEpsilon) {
        r = std::sqrt(trace);
    } else if (m[0] > 0.99f && m[5] < -0.99f && m[10] < -0.99f) {
        float s = 2.0f * std::sqrt(m[0] + 1.0f - m[5] - m[10]);
        return Quat{0.5f / s, (m[1] + m[4]) / s, (m[2] + m[8]) / s, (m[6] + m[9]) / s};
    } else if (m[0] < -0.99f && m[5] > 0.99f && m[10] < -0.99f) {
        float s = 2.0f * std::sqrt(m[5] + 1.0f - m[0] - m[10]);
        return Quat{(m[1] + m[4]) / s, 0.5f / s, (m[6] + m[9]) / s, (m[2] + m[8]) / s};
    } else if (m[0] < -0.99f && m[5] < -0.99f && m[10] > 0.99f) {
        float s = 2.0f * std::sqrt(m[10] + 1.0f - m[0] - m[5]);
        return Quat{(m[2] + m[8]) / s, (m[6] + m[9]) / s, 0.5f / s, (m[1] + m[4]) / s};
    } else {
        r = kQuatEpsilon;
    }
    float f = 0.5f / r;
    return Quat{(m[6] - m[9]) * f, (m[8] - m[2]) * f, (m[1] - m[4]) * f, r * 0.5f};
}

Quat SlerpQuat(const Quat& q1, const Quat& q2In, float t) {
    Quat q2 = q2In;
    float c = q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w;
    if (c < 0.0f) {
        q2 = Quat{-q2.x, -q2.y, -q2.z, -q2.w};
        c = -c;
    }
    float k1, k2;
    if (1.0f - c > kQuatEpsilon) {
        float theta = std::acos(c);
        float sinTheta = std::sin(theta);
        k1 = std::sin((1.0f - t) * theta) / sinTheta;
        k2 = std::sin(t * theta) / sinTheta;
    } else {
        k1 = 1.0f - t;
        k2 = t;
    }
    // The weighted sum is rounded once, so that a quaternion blended with
    // itself comes back bit for bit (in floats k1*q + k2*q can miss q by an ulp).
    auto blend = [&](float a, float b) {
        return static_cast<float>(static_cast<double>(k1) * a + static_cast<double>(k2) * b);
    };
    return Quat{blend(q1.x, q2.x), blend(q1.y, q2.y), blend(q1.z, q2.z), blend(q1.w, q2.w)};
}

void EvalNodeMatrices(CModel* model, CModelAnim* a, CModelAnim* b, uint32_t kA, uint32_t kB,
                      float t, DeformBlend blend) {
    if (!model || !KeyFramesValid(a, b, kA, kB)) return;
    bool takeB = blend == DeformBlend::TakeB && a != b;
    EvalAnimNode(model, &a->m_RootNode, &b->m_RootNode, takeB, kA, kB, t, IdentityMatrix());
}

void EvalDeformVerts(CModel* model, CModelAnim* a, CModelAnim* b, uint32_t kA, uint32_t kB, float t,
                     DeformBlend blend) {
    if (!model || !KeyFramesValid(a, b, kA, kB) || !a->m_pDeformNodes || !b->m_pDeformNodes) return;
    // 14-bit fixed point; the weight is a fraction, so g stays in 0..16384.
    float tg = t * 16384.0f;
    int32_t g = tg >= 0.0f ? (tg < 16384.0f ? static_cast<int32_t>(tg) : 16384) : 0;
    bool takeB = blend == DeformBlend::TakeB && a != b;
    for (uint32_t i = 0; i < model->m_nDeformNodes; i++) {
        const CAnimNode* na = a->m_pDeformNodes[i];
        const CAnimNode* nb = b->m_pDeformNodes[i];
        if (!na || !nb || !na->m_pNode || na->m_pNode != nb->m_pNode) continue;
        const CModelNode* node = na->m_pNode;
        if (!na->m_pVertData || !nb->m_pVertData || !node->m_pVertexList) continue;
        uint32_t n = node->m_nVertexList;
        const uint8_t* da = na->m_pVertData + static_cast<size_t>(kA) * n * 3;
        const uint8_t* db = nb->m_pVertData + static_cast<size_t>(kB) * n * 3;
        for (uint32_t j = 0; j < n; j++) {
            uint32_t v = node->m_pVertexList[j];
            if (v >= model->m_nVerts) continue;
            float* pos = model->m_pVerts[v].m_vPos;
            for (int axis = 0; axis < 3; axis++) {
                int32_t qa = da[3 * j + axis], qb = db[3 * j + axis];
                if (takeB) {
                    pos[axis] = static_cast<float>(qb);
                    continue;
                }
                pos[axis] = static_cast<float>(qa * 16384 + g * (qb - qa)) * (1.0f / 16384.0f);
            }
        }
    }
}

void ExtendBox(CModel* model, CModelAnim* anim, uint32_t kA, uint32_t kB, float t, CBox* box) {
    if (!model || !box || !KeyFramesValid(anim, anim, kA, kB)) return;
    EvalNodeMatrices(model, anim, anim, kA, kB, t);
    EvalDeformVerts(model, anim, anim, kA, kB, t);
    for (uint32_t i = 0; i < model->m_nVerts; i++) {
        const CModelVert& v = model->m_pVerts[i];
        if (v.m_iNode >= model->m_nMatrices || !model->m_pNodeMatrices) continue;
        float p[3];
        TransformPoint(model->m_pNodeMatrices[v.m_iNode], v.m_vPos, p);
        Widen(box, p);
    }
}

void AnimBox(CModel* model, CModelAnim* anim, CBox* box) {
    if (!box) return;
    for (int i = 0; i < 3; i++) {
        box->m_vMin[i] = 100000.0f;
        box->m_vMax[i] = -100000.0f;
    }
    if (!model || !anim) return;
    if (anim->m_nKeyFrames == 1) {
        ExtendBox(model, anim, 0, 0, 0.0f, box);
        return;
    }
    for (uint32_t i = 0; i + 1 < anim->m_nKeyFrames; i++)
        for (float t = 0.0f; t < 1.0f; t += 0.005f)
            ExtendBox(model, anim, i, i + 1, t, box);
}

void SetAnimRootPosition(CModel* model, CModelAnim* anim, const float pos[3]) {
    if (!model || !anim || !pos) return;
    CAnimNode* root = &anim->m_RootNode;
    if (root->m_pKeyFrames)
        for (uint32_t k = 0; k < anim->m_nKeyFrames; k++)
            memcpy(root->m_pKeyFrames[k].m_vPos, pos, sizeof(float) * 3);
    AnimBox(model, anim, &anim->m_Box);
    // Box with box, side by side: an animation that reaches no vertex keeps
    // its empty starting box, which must leave the model box as it was.
    for (int i = 0; i < 3; i++) {
        model->m_Box.m_vMin[i] = std::min(model->m_Box.m_vMin[i], anim->m_Box.m_vMin[i]);
        model->m_Box.m_vMax[i] = std::max(model->m_Box.m_vMax[i], anim->m_Box.m_vMax[i]);
    }
}

void ComputeTriNormals(CModel* model) {
    if (!model || !model->m_pTris) return;
    for (uint32_t i = 0; i < model->m_nTris; i++) {
        CModelTri& tri = model->m_pTris[i];
        const uint16_t* c = tri.m_Corners;
        if (!model->m_pVerts || c[0] >= model->m_nVerts || c[1] >= model->m_nVerts ||
            c[2] >= model->m_nVerts) {
            memset(tri.m_Normal, 0, sizeof tri.m_Normal);
            continue;
        }
        float e1[3], e2[3], n[3];
        Sub(model->m_pVerts[c[1]].m_vPos, model->m_pVerts[c[0]].m_vPos, e1);
        Sub(model->m_pVerts[c[2]].m_vPos, model->m_pVerts[c[0]].m_vPos, e2);
        Cross(e1, e2, n);
        StoreNormal(n, tri.m_Normal);
    }
}

// A vertex's normal is the normalized mean of the normals of the triangles it
// belongs to. The sums are gathered in one pass over the triangles, in
// triangle order, so every vertex adds its terms in the same order as a scan
// of the whole list per vertex would, and the floats come out the same.
void ComputeVertNormals(CModel* model) {
    if (!model || !model->m_pVerts || model->m_nVerts == 0) return;
    struct Sum {
        float n[3];
        uint32_t count;
    };
    auto* sums = static_cast<Sum*>(ModelAllocArray(model->m_nVerts, sizeof(Sum)));
    if (!sums) return;
    for (uint32_t i = 0; model->m_pTris && i < model->m_nTris; i++) {
        const CModelTri& tri = model->m_pTris[i];
        const uint16_t* c = tri.m_Corners;
        for (int k = 0; k < 3; k++) {
            // A triangle counts once for a vertex that is several of its corners.
            if (c[k] >= model->m_nVerts || (k > 0 && c[k] == c[0]) || (k > 1 && c[k] == c[1]))
                continue;
            Sum& s = sums[c[k]];
            for (int a = 0; a < 3; a++)
                s.n[a] += static_cast<float>(tri.m_Normal[a]) / 127.0f;
            s.count++;
        }
    }
    for (uint32_t v = 0; v < model->m_nVerts; v++) {
        int8_t* out = model->m_pVerts[v].m_Normal;
        const Sum& s = sums[v];
        if (s.count == 0) {
            memset(out, 0, 3);
            continue;
        }
        float mean[3];
        for (int a = 0; a < 3; a++)
            mean[a] = s.n[a] / static_cast<float>(s.count);
        StoreNormal(mean, out);
    }
    ModelFree(sums);
}

void ComputeProjectedUVs(CModel* model, uint32_t animIndex, uint32_t keyFrame) {
    if (!model || !model->m_pAnims || animIndex >= model->m_nAnims) return;
    CModelAnim* anim = &model->m_pAnims[animIndex];
    if (keyFrame >= anim->m_nKeyFrames || !anim->m_pKeyFrames) return;
    if (!model->m_pTris || model->m_nTris == 0) return;
    if (!model->m_pProjUVs) {
        model->m_pProjUVs = static_cast<CTriUVs*>(ModelAllocArray(model->m_nTris, sizeof(CTriUVs)));
        if (!model->m_pProjUVs) return;
    }
    EvalNodeMatrices(model, anim, anim, keyFrame, keyFrame, 0.0f);

    const CBox& box = anim->m_pKeyFrames[keyFrame].m_Box;
    float width = box.m_vMax[0] - box.m_vMin[0];
    float height = box.m_vMax[1] - box.m_vMin[1];
    for (uint32_t i = 0; i < model->m_nTris; i++) {
        CTriUVs& uv = model->m_pProjUVs[i];
        memset(&uv, 0, sizeof uv);
        const uint16_t* c = model->m_pTris[i].m_Corners;
        float p[3][3];
        bool valid = model->m_pVerts && model->m_pNodeMatrices;
        for (int k = 0; k < 3 && valid; k++) {
            valid = c[k] < model->m_nVerts && model->m_pVerts[c[k]].m_iNode < model->m_nMatrices;
            if (valid) {
                const CModelVert& v = model->m_pVerts[c[k]];
                TransformPoint(model->m_pNodeMatrices[v.m_iNode], v.m_vPos, p[k]);
            }
        }
        if (!valid) continue;
        float e1[3], e2[3], n[3];
        Sub(p[1], p[0], e1);
        Sub(p[2], p[0], e2);
        Cross(e1, e2, n);
        bool front = n[2] > 0.0f;
        // Front faces take the left half of the square, back faces the right.
        // A flat box has no extent to divide by: that coordinate is 0.
        for (int k = 0; k < 3; k++) {
            if (width != 0.0f) {
                float u = (p[k][0] - box.m_vMin[0]) / width * 0.5f;
                if (!front) u += 0.5f;
                uv.m_uv[k][0] = LowByteOfTrunc(u * 255.0f);
            }
            if (height != 0.0f) {
                float v = (p[k][1] - box.m_vMin[1]) / height;
                uv.m_uv[k][1] = LowByteOfTrunc(v * 255.0f);
            }
        }
    }
}

void CopyUVsToVerts(CModel* model) {
    if (!model || !model->m_pVerts) return;
    for (uint32_t i = 0; model->m_pTris && model->m_pTriUVs && i < model->m_nTris; i++) {
        for (int k = 0; k < 3; k++) {
            uint16_t v = model->m_pTris[i].m_Corners[k];
            if (v >= model->m_nVerts) continue;
            model->m_pVerts[v].m_u = model->m_pTriUVs[i].m_uv[k][0];
            model->m_pVerts[v].m_v = model->m_pTriUVs[i].m_uv[k][1];
        }
    }
    for (uint32_t v = model->m_nBaseVerts; v < model->m_nVerts; v++) {
        uint16_t r = model->m_pVerts[v].m_iReplacement;
        if (r >= model->m_nVerts) continue;
        model->m_pVerts[v].m_u = model->m_pVerts[r].m_u;
        model->m_pVerts[v].m_v = model->m_pVerts[r].m_v;
    }
}
