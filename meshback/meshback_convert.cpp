// The conversion of a loaded model into a 3DS database: output names, mesh
// objects and keyframer nodes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "meshback.h"

namespace {

constexpr uint8_t kDummyFlag = 0x01; // a node without geometry of its own
constexpr uint16_t kFaceFlags = 7;   // all three edges visible
constexpr uint32_t kMaxMeshCount = 0xFFFF;
const char kDummyName[] = "$$$DUMMY";

// Copies a name into a 3DS name field; a name that does not fit is a toolkit
// error rather than a silently cut name.
template <size_t N> bool PutName(char (&field)[N], const char* name) {
    size_t len = strlen(name);
    if (len >= N) {
        PushError3ds(ERR_STRING_TOO_LONG);
        return false;
    }
    memcpy(field, name, len + 1);
    return true;
}

// The model's vertices and triangles grouped by the node they belong to, each
// group in list order.
struct NodeGeometry {
    std::vector<std::vector<uint32_t>> verts;
    std::vector<std::vector<uint32_t>> tris;
};

NodeGeometry GroupByNode(const CModel* model) {
    NodeGeometry g;
    g.verts.resize(model->m_nNodes);
    g.tris.resize(model->m_nNodes);
    for (uint32_t v = 0; v < model->m_nVerts; v++)
        if (model->m_pVerts[v].m_iNode < model->m_nNodes)
            g.verts[model->m_pVerts[v].m_iNode].push_back(v);
    for (uint32_t t = 0; t < model->m_nTris; t++)
        if (model->m_pTris[t].m_iNode < model->m_nNodes)
            g.tris[model->m_pTris[t].m_iNode].push_back(t);
    return g;
}

void PutSettings(Database3ds* db) {
    MeshSettings3ds* settings = nullptr;
    NewMeshSettings3ds(&settings);
    if (!settings) return;
    settings->ambient = ColorF3ds{0.3f, 0.3f, 0.3f};
    settings->masterScale = 1.0f;
    PutMeshSettings3ds(db, settings);
    DeleteMeshSettings3ds(&settings);
}

// The 3DS name of every geometry node, by node index, given in the order the
// meshes are stored (children before their parent). The toolkit replaces an
// object of the same name, so a name already given to another node in this
// file (two nodes of one name, or a short name equal to a made-up one) gets
// the next free made-up name instead of silently losing a mesh.
struct NodeNames {
    std::vector<std::string> byNode;
    std::set<std::string> used;
};

void NameNodes(const CModelNode* node, MeshbackNames& names, NodeNames& out) {
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        NameNodes(&node->m_pChildren[i], names, out);
    if (node->m_Flags & kDummyFlag) return;
    std::string name = OutputName(names, node->m_pName);
    for (size_t n = names.output.size(); out.used.count(name); n++) {
        char text[32];
        snprintf(text, sizeof(text), "jummi%03zu", n);
        name = text;
    }
    out.used.insert(name);
    out.byNode[node->m_iIndex] = name;
}

// meshPos maps a model vertex to its position in the mesh being built
// (kNoPos for vertices of other nodes); it is left all kNoPos again.
constexpr uint32_t kNoPos = 0xFFFFFFFF;

void StoreNodeMesh(const CModel* model, const CModelNode* node, const NodeGeometry& geometry,
                   std::vector<uint32_t>& meshPos, Database3ds* db, const NodeNames& names) {
    const std::vector<uint32_t>& verts = geometry.verts[node->m_iIndex];
    const std::vector<uint32_t>& tris = geometry.tris[node->m_iIndex];
    // A 3DS mesh counts its vertices and faces in 16 bits.
    if (verts.size() > kMaxMeshCount || tris.size() > kMaxMeshCount) {
        PushError3ds(ERR_INVALID_DATA);
        return;
    }
    MeshRecord3ds* mesh = nullptr;
    NewMesh3ds(&mesh, static_cast<uint16_t>(verts.size()), static_cast<uint16_t>(tris.size()),
               MESH_TEXVERTS);
    if (ErrorPending3ds() || !mesh) {
        DeleteMesh3ds(&mesh);
        return;
    }
    if (PutName(mesh->name, names.byNode[node->m_iIndex].c_str())) {
        for (size_t i = 0; i < verts.size(); i++) {
            const CModelVert& v = model->m_pVerts[verts[i]];
            mesh->vertices[i] = Point3ds{-v.m_vPos[0], v.m_vPos[2], v.m_vPos[1]};
            mesh->texVertices[i] = TexVert3ds{v.m_u, v.m_v};
            meshPos[verts[i]] = static_cast<uint32_t>(i);
        }
        // Corners 1 and 2 swap: mirroring x reverses the winding, this restores it.
        auto map = [&](uint16_t corner) -> uint16_t {
            uint32_t pos = corner < meshPos.size() ? meshPos[corner] : kNoPos;
            return pos == kNoPos ? 0 : static_cast<uint16_t>(pos);
        };
        for (size_t i = 0; i < tris.size(); i++) {
            const uint16_t* c = model->m_pTris[tris[i]].m_Corners;
            mesh->faces[i] = Face3ds{map(c[0]), map(c[2]), map(c[1]), kFaceFlags};
        }
        for (uint32_t v : verts)
            meshPos[v] = kNoPos;
        CenterMeshMatrix3ds(mesh);
        if (!ErrorPending3ds()) StoreMesh3ds(db, mesh);
    }
    DeleteMesh3ds(&mesh);
}

// Why a node's mesh could not be made, in words the user can act on.
std::string MeshProblem(const CModelNode* node, const NodeGeometry& geometry) {
    size_t nVerts = geometry.verts[node->m_iIndex].size();
    size_t nTris = geometry.tris[node->m_iIndex].size();
    std::string which = std::string("node \"") + node->m_pName + "\"";
    if (nVerts == 0) return which + " has no vertices, and a 3DS mesh needs some";
    if (nVerts > kMaxMeshCount || nTris > kMaxMeshCount)
        return which + " has " + std::to_string(nVerts) + " vertices and " +
               std::to_string(nTris) + " triangles; a 3DS mesh holds at most 65535 of each";
    return which + ": its mesh could not be made";
}

// Children before their parent, in their stored order.
void StoreMeshes(const CModel* model, const CModelNode* node, const NodeGeometry& geometry,
                 std::vector<uint32_t>& meshPos, Database3ds* db, const NodeNames& names,
                 std::string* why) {
    for (uint32_t i = 0; i < node->m_nChildren && !ErrorPending3ds(); i++)
        StoreMeshes(model, &node->m_pChildren[i], geometry, meshPos, db, names, why);
    if (ErrorPending3ds() || (node->m_Flags & kDummyFlag)) return;
    StoreNodeMesh(model, node, geometry, meshPos, db, names);
    if (ErrorPending3ds() && why && why->empty()) *why = MeshProblem(node, geometry);
}

// Every node's matrix at every keyframe: matrices[k * nodes + node index].
std::vector<Matrix4> EvalAllKeyFrames(CModel* model, CModelAnim* anim) {
    std::vector<Matrix4> matrices;
    matrices.reserve(static_cast<size_t>(anim->m_nKeyFrames) * model->m_nNodes);
    for (uint32_t k = 0; k < anim->m_nKeyFrames; k++) {
        EvalNodeMatrices(model, anim, anim, k, k, 0.0f);
        matrices.insert(matrices.end(), model->m_pNodeMatrices,
                        model->m_pNodeMatrices + model->m_nNodes);
    }
    return matrices;
}

void StoreNodeMotion(const CModel* model, const CModelNode* node,
                     const std::vector<Matrix4>& matrices, uint32_t nKeys, Database3ds* db,
                     const NodeNames& names) {
    ObjectMotion3ds* motion = nullptr;
    NewObjectMotion3ds(&motion, nKeys, nKeys, 0, 0, 0);
    if (ErrorPending3ds() || !motion) {
        DeleteObjectMotion3ds(&motion);
        return;
    }
    const char* name =
        node->m_Flags & kDummyFlag ? kDummyName : names.byNode[node->m_iIndex].c_str();
    if (PutName(motion->name, name)) {
        for (uint32_t k = 0; k < nKeys; k++) {
            motion->posKeys[k] = KeyFields3ds{};
            motion->rotKeys[k] = KeyFields3ds{};
            motion->posKeys[k].time = motion->rotKeys[k].time = k;
            const Matrix4& m = matrices[static_cast<size_t>(k) * model->m_nNodes + node->m_iIndex];
            motion->positions[k] = Point3ds{-m.m[3], m.m[11], m.m[7]};
            // The first rotation is absolute, every later one relative to the
            // keyframe before it.
            Matrix4 source = m;
            if (k > 0) {
                const Matrix4& prev =
                    matrices[static_cast<size_t>(k - 1) * model->m_nNodes + node->m_iIndex];
                source = MultiplyMatrix(m, InvertMatrix(prev));
            }
            motion->rotations[k] = RotationFromMatrix(source);
        }
        StoreMotion3ds(db, motion);
    }
    DeleteObjectMotion3ds(&motion);
}

void StoreMotions(CModel* model, CModelAnim* anim, Database3ds* db, const NodeNames& names) {
    KfSettings3ds* settings = nullptr;
    NewKfSettings3ds(&settings);
    if (!settings) return;
    settings->length = anim->m_nKeyFrames;
    settings->currentFrame = 0;
    settings->segment.used = false;

    std::vector<Matrix4> matrices = EvalAllKeyFrames(model, anim);
    // The node table is the tree in pre-order: each node before its children.
    for (uint32_t n = 0; n < model->m_nNodes && !ErrorPending3ds(); n++)
        StoreNodeMotion(model, model->m_pNodes[n], matrices, anim->m_nKeyFrames, db, names);

    if (!ErrorPending3ds()) PutKfSettings3ds(db, settings);
    DeleteKfSettings3ds(&settings);
}

} // namespace

const char* OutputName(MeshbackNames& names, const char* sourceName) {
    for (size_t i = 0; i < names.source.size(); i++)
        if (names.source[i] == sourceName) return names.output[i].c_str();
    size_t n = names.source.size();
    names.source.emplace_back(sourceName);
    if (strlen(sourceName) < 10) {
        names.output.emplace_back(sourceName);
    } else {
        char text[32];
        snprintf(text, sizeof(text), "jummi%03zu", n);
        names.output.emplace_back(text);
    }
    return names.output.back().c_str();
}

Rotation3ds RotationFromMatrix(const Matrix4& m) {
    Quat q = MatrixToQuat(m);
    float angle = 2.0f * std::atan2(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z), q.w);
    return Rotation3ds{angle, -q.x, q.z, q.y};
}

void ConvertModel(CModel* model, CModelAnim* anim, Database3ds* db, MeshbackNames& names,
                  std::string* why) {
    PutSettings(db);
    if (ErrorPending3ds()) return;

    NodeNames nodeNames;
    nodeNames.byNode.resize(model->m_nNodes);
    NameNodes(&model->m_RootNode, names, nodeNames);
    NodeGeometry geometry = GroupByNode(model);
    std::vector<uint32_t> meshPos(model->m_nVerts, kNoPos);
    StoreMeshes(model, &model->m_RootNode, geometry, meshPos, db, nodeNames, why);
    if (ErrorPending3ds() || !anim) return;

    StoreMotions(model, anim, db, nodeNames);
}
