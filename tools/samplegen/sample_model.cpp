/*
 * Builds a three-node animated model in memory and saves it into the temporary file
 * WriteSampleFile provides. BuildModel fills the model in order: nodes, then vertices and
 * triangles, the node and deforming tables, one two-keyframe animation with byte-quantized body
 * corners, and its boxes. It returns whatever it has built at the first failed allocation.
 * WriteSampleModel refuses a model without exactly one animation and frees it whether or not the
 * save succeeded.
 */
#include "sample_model.h"

#include <cmath>

#include "bytestream.h"
#include "model.h"
#include "sample_file.h"

namespace {

// The body's four corners at each keyframe (a quad whose top leans over).
const float kBodyPose[2][4][3] = {
    {{-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 0.0f}, {-1.0f, 2.0f, 0.0f}},
    {{-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.5f, 2.0f, 0.5f}, {-0.5f, 2.0f, 0.5f}},
};
const float kHeadVerts[3][3] = {{-0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}, {0.0f, 0.8f, 0.0f}};
const float kUVs[3][3][2] = {
    {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}},
    {{0.1f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}},
    {{0.2f, 0.2f}, {0.8f, 0.2f}, {0.5f, 0.8f}},
};
// Triangles 0 and 1 split the body's quad of vertices 0..3; triangle 2 is the head, vertices 4..6.
const uint16_t kCorners[3][3] = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}};

CModel* BuildModel() {
    CModel* m = CreateModel();
    if (!m) return nullptr;
    m->m_CommandString = InternString(m, "LODSTARTDIST 150");

    CModelNode& root = m->m_RootNode;
    root.m_pName = InternString(m, "root");
    // Flagged with geometry yet owning no vertex, as exporters leave a root
    // that only places its children: readers must take such nodes.
    root.m_Flags = kNodeOwnsVerts;
    root.m_nChildren = 2;
    root.m_pChildren = NewNodes(2);
    if (!root.m_pChildren) return m;
    CModelNode& body = root.m_pChildren[0];
    CModelNode& head = root.m_pChildren[1];
    body.m_pName = InternString(m, "body");
    body.m_Flags = kNodeOwnsVerts | kNodeDeforming;
    body.m_nVertexList = 4;
    body.m_pVertexList = static_cast<uint16_t*>(ModelAllocArray(4, sizeof(uint16_t)));
    head.m_pName = InternString(m, "head");
    head.m_Flags = kNodeOwnsVerts;

    m->m_nVerts = m->m_nBaseVerts = 7;
    m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(7, sizeof(CModelVert)));
    m->m_nTris = 3;
    m->m_pTris = static_cast<CModelTri*>(ModelAllocArray(3, sizeof(CModelTri)));
    m->m_pTriUVs = static_cast<CTriUVs*>(ModelAllocArray(3, sizeof(CTriUVs)));
    m->m_pProjUVs = static_cast<CTriUVs*>(ModelAllocArray(3, sizeof(CTriUVs)));
    if (!body.m_pVertexList || !m->m_pVerts || !m->m_pTris || !m->m_pTriUVs || !m->m_pProjUVs)
        return m;
    for (uint16_t v = 0; v < 4; v++) {
        body.m_pVertexList[v] = v;
        m->m_pVerts[v].m_iNode = 1;
    }
    for (int v = 0; v < 3; v++) {
        CModelVert& vert = m->m_pVerts[4 + v];
        for (int i = 0; i < 3; i++)
            vert.m_vPos[i] = kHeadVerts[v][i];
        vert.m_iNode = 2;
    }
    for (uint32_t v = 0; v < 7; v++)
        m->m_pVerts[v].m_Normal[2] = 127;
    for (int t = 0; t < 3; t++) {
        for (int c = 0; c < 3; c++) {
            m->m_pTris[t].m_Corners[c] = kCorners[t][c];
            m->m_pTriUVs[t].m_uv[c][0] = kUVs[t][c][0];
            m->m_pTriUVs[t].m_uv[c][1] = kUVs[t][c][1];
        }
        m->m_pTris[t].m_Normal[2] = 127;
        // Each triangle belongs to its first corner's node: triangles 0 and 1 take 1 from vertex
        // 0, triangle 2 takes 2 from vertex 4.
        m->m_pTris[t].m_iNode = m->m_pVerts[kCorners[t][0]].m_iNode;
    }
    BuildNodeTables(m);
    BuildDeformingTable(m);
    AllocNodeMatrices(m);

    CModelAnim* anim = AppendAnim(m, 2, "Wave");
    if (!anim) return m;
    CAnimNode& bodyAnim = anim->m_RootNode.m_pChildren[0];
    CAnimNode& headAnim = anim->m_RootNode.m_pChildren[1];
    // Quantize the body's corners into its bytes: per axis, value 0 at the
    // smallest coordinate and 255 at the largest, over both keyframes.
    for (int axis = 0; axis < 3; axis++) {
        float lo = kBodyPose[0][0][axis], hi = lo;
        for (const auto& pose : kBodyPose)
            for (const auto& p : pose) {
                lo = std::fmin(lo, p[axis]);
                hi = std::fmax(hi, p[axis]);
            }
        // Over both keyframes x runs from -1 to 1.5, so step is 2.5 / 255 and x = 1 becomes 204;
        // an axis holding a single value would divide by zero, hence a step of 1.
        float step = hi > lo ? (hi - lo) / 255.0f : 1.0f;
        bodyAnim.m_vScale[axis] = step;
        bodyAnim.m_vTranslation[axis] = lo;
        for (int k = 0; k < 2; k++)
            for (int v = 0; v < 4; v++) {
                float q = std::round((kBodyPose[k][v][axis] - lo) / step);
                // Bytes lie per keyframe, four corners of three axes each: keyframe 1, corner 2,
                // axis x is byte 18.
                bodyAnim.m_pVertData[(k * 4 + v) * 3 + axis] = static_cast<uint8_t>(q);
                // The rest pose's vertex positions take the quantized byte values, not the
                // coordinates.
                if (k == 0) m->m_pVerts[v].m_vPos[axis] = q;
            }
    }
    // Every node starts unrotated; the head moves up and turns a little.
    for (CAnimNode* an : {&anim->m_RootNode, &bodyAnim, &headAnim})
        for (int k = 0; k < 2; k++)
            an->m_pKeyFrames[k].m_Rot = Quat{0.0f, 0.0f, 0.0f, 1.0f};
    headAnim.m_pKeyFrames[0].m_vPos[1] = 2.2f;
    headAnim.m_pKeyFrames[1].m_vPos[0] = 0.25f;
    headAnim.m_pKeyFrames[1].m_vPos[1] = 2.4f;
    // A 30 degree turn about z: the sine and cosine of 15 degrees.
    headAnim.m_pKeyFrames[1].m_Rot = Quat{0.0f, 0.0f, 0.2588190f, 0.9659258f};
    anim->m_pKeyFrames[1].m_pString = InternString(m, "wave");
    BuildAnimTables(m, anim);

    // Boxes: each keyframe's, the whole animation's, and its half extents.
    for (uint32_t k = 0; k < 2; k++) {
        CBox& box = anim->m_pKeyFrames[k].m_Box;
        for (int i = 0; i < 3; i++) {
            // Starts inverted, with min above max, so the box holds nothing until ExtendBox adds
            // keyframe k.
            box.m_vMin[i] = 100000.0f;
            box.m_vMax[i] = -100000.0f;
        }
        ExtendBox(m, anim, k, k, 0.0f, &box);
    }
    AnimBox(m, anim, &anim->m_Box);
    for (int i = 0; i < 3; i++)
        anim->m_vDims[i] = std::fmax(-anim->m_Box.m_vMin[i], anim->m_Box.m_vMax[i]);
    // Evaluation left the body's vertices at the last sampled frame; put
    // keyframe 0 back so the file stores the rest pose.
    EvalDeformVerts(m, anim, anim, 0, 0, 0.0f);
    return m;
}

} // namespace

bool WriteSampleModel(const std::string& path) {
    CModel* model = BuildModel();
    // BuildModel's early returns all come before AppendAnim, and this check is what turns them
    // into a failure.
    if (!model || model->m_nAnims != 1) {
        FreeModel(model);
        return false;
    }
    bool ok = WriteSampleFile(path, [model](const std::string& temp) {
        ByteStream* out = OpenFileByteStream(temp.c_str(), "wb");
        if (!out) return false;
        SaveModel(model, out);
        // The write counts as complete only when closing the stream returns 1.
        return CloseFileByteStream(out) == 1;
    });
    FreeModel(model);
    return ok;
}
