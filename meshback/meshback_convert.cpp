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

// A node gets a mesh when it is flagged with geometry and owns at least one
// vertex; a mesh without vertices is not a valid 3DS object.
bool HasMesh(const CModelNode* node, const NodeGeometry& geometry) {
    return !(node->m_Flags & kDummyFlag) && !geometry.verts[node->m_iIndex].empty();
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

// The 3DS name of every mesh, by node index, given in the order the meshes
// of the converted file are stored (children before their parent), so that
// the poses of a model name their meshes as its converted file does. The
// toolkit replaces an object of the same name, so a name already given to
// another node in this file (two nodes of one name, or a short name equal to
// a made-up one) gets the next free made-up name instead of silently losing a
// mesh.
struct NodeNames {
    std::vector<std::string> byNode;
    std::set<std::string> used;
};

void NameNodes(const CModelNode* node, const NodeGeometry& geometry, MeshbackNames& names,
               NodeNames& out) {
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        NameNodes(&node->m_pChildren[i], geometry, names, out);
    if (!HasMesh(node, geometry)) return;
    std::string name = OutputName(names, node->m_pName);
    for (size_t n = names.output.size(); out.used.count(name); n++) {
        char text[32];
        snprintf(text, sizeof(text), "jummi%03zu", n);
        name = text;
    }
    out.used.insert(name);
    out.byNode[node->m_iIndex] = name;
}

// ---- the model at one keyframe ----

// Every node's matrix at keyframe k of anim without the quantization transform
// of a deforming node (children never inherit that one either), by node index.
// These are the transforms the keyframer and the meshes' own matrices carry.
void PlaceNodes(const CAnimNode* an, uint32_t k, const Matrix4& parent, std::vector<Matrix4>& out) {
    Matrix4 local = IdentityMatrix();
    if (an->m_pKeyFrames) {
        const CNodeKeyFrame& key = an->m_pKeyFrames[k];
        local = QuatToMatrix(key.m_Rot);
        for (int i = 0; i < 3; i++)
            local.m[4 * i + 3] = key.m_vPos[i];
    }
    Matrix4 m = MultiplyMatrix(parent, local);
    const CModelNode* node = an->m_pNode;
    if (node && node->m_iIndex >= 0 && static_cast<size_t>(node->m_iIndex) < out.size())
        out[node->m_iIndex] = m;
    if (!an->m_pChildren) return;
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        PlaceNodes(&an->m_pChildren[i], k, m, out);
}

// The model as it looks at one keyframe: node matrices as above and every
// vertex in model space. Without a keyframe (no animation) every matrix is the
// identity and the vertices are the stored positions.
struct Placement {
    bool placed = false;
    std::vector<Matrix4> nodes;
    std::vector<Point3ds> verts;
};

void TransformPoint(const Matrix4& m, const float p[3], float out[3]) {
    for (int i = 0; i < 3; i++)
        out[i] = m.m[4 * i] * p[0] + m.m[4 * i + 1] * p[1] + m.m[4 * i + 2] * p[2] + m.m[4 * i + 3];
}

Placement PlaceModel(const CModel* model, const CModelAnim* anim, uint32_t k) {
    Placement p;
    p.nodes.assign(model->m_nNodes, IdentityMatrix());
    // Vertices in their node's space: stored, or for a deforming node decoded
    // from its bytes at the keyframe (the stored ones are left-overs).
    std::vector<Point3ds> local(model->m_nVerts);
    for (uint32_t v = 0; v < model->m_nVerts; v++) {
        const float* pos = model->m_pVerts[v].m_vPos;
        local[v] = Point3ds{pos[0], pos[1], pos[2]};
    }
    if (anim && k < anim->m_nKeyFrames) {
        p.placed = true;
        PlaceNodes(&anim->m_RootNode, k, IdentityMatrix(), p.nodes);
        for (uint32_t d = 0; anim->m_pDeformNodes && d < model->m_nDeformNodes; d++) {
            const CAnimNode* an = anim->m_pDeformNodes[d];
            const CModelNode* node = an ? an->m_pNode : nullptr;
            if (!node || !an->m_pVertData || !node->m_pVertexList) continue;
            uint32_t n = node->m_nVertexList;
            const uint8_t* bytes = an->m_pVertData + static_cast<size_t>(k) * n * 3;
            for (uint32_t j = 0; j < n; j++) {
                uint32_t v = node->m_pVertexList[j];
                if (v >= model->m_nVerts) continue;
                float* q = &local[v].x;
                for (int a = 0; a < 3; a++)
                    q[a] = bytes[3 * j + a] * an->m_vScale[a] + an->m_vTranslation[a];
            }
        }
    }
    p.verts.resize(model->m_nVerts);
    for (uint32_t v = 0; v < model->m_nVerts; v++) {
        uint8_t node = model->m_pVerts[v].m_iNode;
        if (!p.placed || node >= model->m_nNodes) {
            p.verts[v] = local[v];
            continue;
        }
        TransformPoint(p.nodes[node], &local[v].x, &p.verts[v].x);
    }
    return p;
}

// Each vertex's texture coordinates. The strips section carries them for the
// base vertices; without it (every model the mesh importer writes) and for
// vertices past the base count a vertex takes those of the first triangle
// corner that uses it, and one no triangle uses gets (0, 0).
std::vector<TexVert3ds> VertexUVs(const CModel* model) {
    std::vector<TexVert3ds> uvs(model->m_nVerts, TexVert3ds{0.0f, 0.0f});
    std::vector<bool> given(model->m_nVerts, false);
    if (model->m_pStripWords) {
        for (uint32_t v = 0; v < model->m_nVerts && v < model->m_nBaseVerts; v++) {
            uvs[v] = TexVert3ds{model->m_pVerts[v].m_u, model->m_pVerts[v].m_v};
            given[v] = true;
        }
    }
    if (!model->m_pTriUVs) return uvs;
    for (uint32_t t = 0; t < model->m_nTris; t++)
        for (int c = 0; c < 3; c++) {
            uint16_t v = model->m_pTris[t].m_Corners[c];
            if (v >= model->m_nVerts || given[v]) continue;
            const float* uv = model->m_pTriUVs[t].m_uv[c];
            uvs[v] = TexVert3ds{uv[0], uv[1]};
            given[v] = true;
        }
    return uvs;
}

// ---- meshes ----

// The two kinds of file: the converted model in 3DS axes, placed by its
// meshes' matrices; or a pose for the mesh importer, which takes a file's
// coordinates as model coordinates and turns each face (a, b, c) into the
// triangle (c, b, a).
enum class MeshStyle { kConverted, kPose };

// What every mesh of one file is made from.
struct MeshSource {
    const CModel* model;
    const NodeGeometry& geometry;
    const Placement& placement;
    const std::vector<TexVert3ds>& uvs;
    const NodeNames& names;
    MeshStyle style;
};

// Model axes to 3DS axes: (x, y, z) -> (-x, z, y); the map is its own inverse.
Point3ds ToFileAxes(const Point3ds& p) {
    return Point3ds{-p.x, p.z, p.y};
}

// The mesh's own matrix: the node's matrix in 3DS axes, A * M * A with A the
// axis map, as the X, Y and Z axis vectors (its columns) and the origin.
void PutNodeMatrix(const Matrix4& m, float out[12]) {
    for (int col = 0; col < 4; col++) {
        // Column col of A * M * A is A times column A(col) of M, A(col) being
        // column col of A: x -> -x, y -> z, z -> y.
        int src = col == 1 ? 2 : col == 2 ? 1 : col;
        float sign = col == 0 ? -1.0f : 1.0f;
        Point3ds c = ToFileAxes(Point3ds{m.m[src], m.m[4 + src], m.m[8 + src]});
        out[3 * col] = sign * c.x;
        out[3 * col + 1] = sign * c.y;
        out[3 * col + 2] = sign * c.z;
    }
}

// meshPos maps a model vertex to its position in the mesh being built
// (kNoPos for vertices of other nodes); it is left all kNoPos again.
constexpr uint32_t kNoPos = 0xFFFFFFFF;

void StoreNodeMesh(const MeshSource& src, const CModelNode* node, std::vector<uint32_t>& meshPos,
                   Database3ds* db) {
    const std::vector<uint32_t>& verts = src.geometry.verts[node->m_iIndex];
    const std::vector<uint32_t>& tris = src.geometry.tris[node->m_iIndex];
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
    bool pose = src.style == MeshStyle::kPose;
    if (PutName(mesh->name, src.names.byNode[node->m_iIndex].c_str())) {
        for (size_t i = 0; i < verts.size(); i++) {
            const Point3ds& p = src.placement.verts[verts[i]];
            mesh->vertices[i] = pose ? p : ToFileAxes(p);
            mesh->texVertices[i] = src.uvs[verts[i]];
            meshPos[verts[i]] = static_cast<uint32_t>(i);
        }
        auto map = [&](uint16_t corner) -> uint16_t {
            uint32_t pos = corner < meshPos.size() ? meshPos[corner] : kNoPos;
            return pos == kNoPos ? 0 : static_cast<uint16_t>(pos);
        };
        for (size_t i = 0; i < tris.size(); i++) {
            const uint16_t* c = src.model->m_pTris[tris[i]].m_Corners;
            // Converted: corners 1 and 2 swap, keeping the winding the model
            // has after the change of axes. Pose: all three reverse, so the
            // importer's reversal gives back the triangle corner for corner.
            mesh->faces[i] = pose ? Face3ds{map(c[2]), map(c[1]), map(c[0]), kFaceFlags}
                                  : Face3ds{map(c[0]), map(c[2]), map(c[1]), kFaceFlags};
        }
        for (uint32_t v : verts)
            meshPos[v] = kNoPos;
        // A placed mesh carries its node's matrix, so that a reader which plays
        // the keyframer and one which ignores it both show the model as it is
        // at the keyframe; otherwise the axes stay put at the mesh's centre.
        if (!pose && src.placement.placed)
            PutNodeMatrix(src.placement.nodes[node->m_iIndex], mesh->localMatrix);
        else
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
    if (nVerts > kMaxMeshCount || nTris > kMaxMeshCount)
        return which + " has " + std::to_string(nVerts) + " vertices and " + std::to_string(nTris) +
               " triangles; a 3DS mesh holds at most 65535 of each";
    return which + ": its mesh could not be made";
}

// Converted files hold the meshes children before their parent; poses root
// first, then each node before its children, the order in which the importer
// rebuilds the nodes (the first mesh becomes the root). *why, when given,
// names the node whose mesh could not be made.
void StoreMeshes(const MeshSource& src, const CModelNode* node, std::vector<uint32_t>& meshPos,
                 Database3ds* db, std::string* why) {
    bool pose = src.style == MeshStyle::kPose;
    auto store = [&] {
        StoreNodeMesh(src, node, meshPos, db);
        if (ErrorPending3ds() && why && why->empty()) *why = MeshProblem(node, src.geometry);
    };
    if (pose && HasMesh(node, src.geometry)) store();
    for (uint32_t i = 0; i < node->m_nChildren && !ErrorPending3ds(); i++)
        StoreMeshes(src, &node->m_pChildren[i], meshPos, db, why);
    if (!pose && !ErrorPending3ds() && HasMesh(node, src.geometry)) store();
}

// Settings and meshes of one file, the model placed at keyframe k of anim.
void StoreFile(CModel* model, const CModelAnim* anim, uint32_t k, MeshStyle style,
               const NodeGeometry& geometry, const NodeNames& names, Database3ds* db,
               std::string* why) {
    PutSettings(db);
    if (ErrorPending3ds()) return;
    Placement placement = PlaceModel(model, anim, k);
    std::vector<TexVert3ds> uvs = VertexUVs(model);
    MeshSource src{model, geometry, placement, uvs, names, style};
    std::vector<uint32_t> meshPos(model->m_nVerts, kNoPos);
    StoreMeshes(src, &model->m_RootNode, meshPos, db, why);
}

// ---- the keyframer ----

void StoreNodeMotion(const CModel* model, const CModelNode* node,
                     const std::vector<Matrix4>& matrices, uint32_t nKeys, Database3ds* db,
                     const NodeGeometry& geometry, const NodeNames& names) {
    ObjectMotion3ds* motion = nullptr;
    NewObjectMotion3ds(&motion, nKeys, nKeys, 0, 0, 0);
    if (ErrorPending3ds() || !motion) {
        DeleteObjectMotion3ds(&motion);
        return;
    }
    // A node without a mesh is a dummy for the keyframer.
    const char* name = HasMesh(node, geometry) ? names.byNode[node->m_iIndex].c_str() : kDummyName;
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

void StoreMotions(CModel* model, CModelAnim* anim, Database3ds* db, const NodeGeometry& geometry,
                  const NodeNames& names) {
    KfSettings3ds* settings = nullptr;
    NewKfSettings3ds(&settings);
    if (!settings) return;
    settings->length = anim->m_nKeyFrames;
    settings->currentFrame = 0;
    settings->segment.used = false;

    // Every node's matrix at every keyframe: matrices[k * nodes + node index],
    // without the quantization transforms, so that a rotated deforming node
    // gets its own rotation and every matrix can be inverted.
    std::vector<Matrix4> matrices;
    matrices.reserve(static_cast<size_t>(anim->m_nKeyFrames) * model->m_nNodes);
    for (uint32_t k = 0; k < anim->m_nKeyFrames; k++) {
        std::vector<Matrix4> nodes(model->m_nNodes, IdentityMatrix());
        PlaceNodes(&anim->m_RootNode, k, IdentityMatrix(), nodes);
        matrices.insert(matrices.end(), nodes.begin(), nodes.end());
    }
    // The node table is the tree in pre-order: each node before its children.
    for (uint32_t n = 0; n < model->m_nNodes && !ErrorPending3ds(); n++)
        StoreNodeMotion(model, model->m_pNodes[n], matrices, anim->m_nKeyFrames, db, geometry,
                        names);

    if (!ErrorPending3ds()) PutKfSettings3ds(db, settings);
    DeleteKfSettings3ds(&settings);
}

// The animation whose first keyframe places the meshes: the chosen one, or
// without one the model's first.
const CModelAnim* PlacingAnim(const CModel* model, const CModelAnim* anim) {
    if (anim) return anim;
    return model->m_nAnims > 0 ? &model->m_pAnims[0] : nullptr;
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

namespace {

// What every file of one model shares: the node geometry and the mesh names.
struct ModelParts {
    NodeGeometry geometry;
    NodeNames names;
};

ModelParts PrepareModel(const CModel* model, MeshbackNames& names) {
    ModelParts parts;
    parts.geometry = GroupByNode(model);
    parts.names.byNode.resize(model->m_nNodes);
    NameNodes(&model->m_RootNode, parts.geometry, names, parts.names);
    return parts;
}

} // namespace

std::vector<std::string> EmptyGeometryNodes(const CModel* model) {
    NodeGeometry geometry = GroupByNode(model);
    std::vector<std::string> empty;
    for (uint32_t n = 0; n < model->m_nNodes; n++) {
        const CModelNode* node = model->m_pNodes[n];
        if (!(node->m_Flags & kDummyFlag) && geometry.verts[node->m_iIndex].empty())
            empty.emplace_back(node->m_pName);
    }
    return empty;
}

void ConvertModel(CModel* model, CModelAnim* anim, Database3ds* db, MeshbackNames& names,
                  std::string* why) {
    ModelParts parts = PrepareModel(model, names);
    StoreFile(model, PlacingAnim(model, anim), 0, MeshStyle::kConverted, parts.geometry,
              parts.names, db, why);
    if (ErrorPending3ds() || !anim) return;
    StoreMotions(model, anim, db, parts.geometry, parts.names);
}

void ConvertPose(CModel* model, CModelAnim* anim, uint32_t keyFrame, Database3ds* db,
                 MeshbackNames& names) {
    ModelParts parts = PrepareModel(model, names);
    StoreFile(model, anim, keyFrame, MeshStyle::kPose, parts.geometry, parts.names, db, nullptr);
}
