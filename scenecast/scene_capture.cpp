/*
 * Converts a scene read through the SAA_ calls into a CModel: geometry first, then any number of
 * animations. BuildSceneGeometry picks the root, BuildNode mirrors the model hierarchy into nodes,
 * and ReadMesh appends each mesh's vertices, triangles and UVs to a shared Geometry.
 * FinishGeometry then prunes, welds or joins, remaps, filters and copies that Geometry into the
 * model's arrays. Each node keeps a copy of its scene element in m_pSourceMesh, which
 * CaptureAnimation reads to sample transforms and deforming vertices at key frames, so geometry
 * must be built first; ReleaseSceneRefs or FreeSceneModel frees the copies. Allocation failures
 * thrown by the containers become failure results at the two entry points.
 */
#include "scene_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "saa_host.h"

namespace {

// The format's limits: corners and vertex lists are 16-bit, the vertex's
// node is a byte.
constexpr uint32_t kMaxVerts = 65535;
// 256 because a vertex stores its node index in one byte; the same limit sizes the per-node
// tolerance table.
constexpr uint32_t kMaxNodes = 256;
// A hierarchy deeper than this is a loop in the scene's child lists.
constexpr int kMaxDepth = 1000;

// Copies of one vertex lie this close, relative to their node's box diagonal.
constexpr double kCopyTolerance = 1e-6;

// Formats into 256 bytes, truncating longer text, and sends the line to the debug output; format
// must take two strings, with b empty by default.
void Debug(const char* format, const char* a, const char* b = "") {
    char line[256];
    std::snprintf(line, sizeof line, format, a, b);
    SaaDebugOutput(line);
}

void DebugCount(const char* format, int n) {
    char line[256];
    std::snprintf(line, sizeof line, format, n);
    SaaDebugOutput(line);
}

// Errors reach the user as a message box with the information icon.
void SceneError(const char* text) {
    SaaShowMessage("Scenecast", text, MsgBoxStyle::Ok, MsgBoxIcon::Information);
}

// The leading decimal number of a name: white space skipped, an optional
// sign, then digits up to the first other character; 0 when there are none.
// Huge numbers saturate rather than overflow.
long long LeadingNumber(const char* s) {
    // Examples: "  -12_arm" gives −12, "Body" gives 0, "07x" gives 7. Digits stop being added once
    // the value reaches 10^12, so a long digit run stays below 10^13 instead of overflowing.
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    long long value = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        if (value < 1000000000000LL) value = value * 10 + (*s - '0');
    return negative ? -value : value;
}

const SAA_Elem* ElemOf(const CModelNode* node) {
    return static_cast<const SAA_Elem*>(node->m_pSourceMesh);
}

// What the node walk gathers before the model's arrays are made.
struct Geometry {
    const SAA_Elem* scene;
    CModel* model;
    std::vector<CModelVert> verts;
    std::vector<CModelTri> tris;
    std::vector<CTriUVs> uvs;
    uint32_t nNodes = 0;
    CaptureOptions options;
};

// Reads one mesh's triangles, their corners' vertex indices and UVs, then its vertex positions,
// and appends them at base, the number of vertices already gathered, so corner indices become
// global. Any failing SAA_ call gives false. Nothing is appended until the vertex count and every
// corner index have passed their checks.
bool ReadMesh(Geometry& g, CModelNode* node, const SAA_Elem* elem) {
    const SAA_Elem* scene = g.scene;
    uint32_t base = static_cast<uint32_t>(g.verts.size());
    int n = 0;
    if (SAA_modelGetNbTriangles(scene, elem, 0, 0, &n) != SAA_SUCCESS || n < 0) return false;
    DebugCount("nTris: %d\n", n);
    size_t corners = 3 * static_cast<size_t>(n);
    std::vector<SAA_Elem> tris(n), cvs(corners);
    std::vector<int> index(corners);
    if (SAA_modelGetTriangles(scene, elem, 0, 0, n, tris.data()) != SAA_SUCCESS ||
        SAA_triangleGetCtrlVertices(scene, elem, 0, 0, n, tris.data(), cvs.data()) != SAA_SUCCESS ||
        SAA_ctrlVertexGetIndices(scene, elem, static_cast<int>(corners), cvs.data(),
                                 index.data()) != SAA_SUCCESS)
        return false;

    // Without a 2D texture relation, every UV stays 0.
    std::vector<float> u(corners, 0.0f), v(corners, 0.0f);
    SAA_Elem texture;
    if (SAA_modelRelationGetT2DGlbElements(scene, elem, 1, &texture) == SAA_SUCCESS) {
        int uMin, vMin, uMax, vMax, w, h;
        // The crop maximum is raised to 0x7FFF and read back to learn the image size, then
        // restored to uMax, vMax so the texture's crop is left as it was.
        if (SAA_triCtrlVertexGetGlobalUVTxtCoords(scene, elem, static_cast<int>(corners),
                                                  cvs.data(), 1, &texture, u.data(),
                                                  v.data()) != SAA_SUCCESS ||
            SAA_texture2DGetCropMin(scene, &texture, &uMin, &vMin) != SAA_SUCCESS ||
            SAA_texture2DGetCropMax(scene, &texture, &uMax, &vMax) != SAA_SUCCESS ||
            SAA_texture2DSetCropMax(scene, &texture, 0x7FFF, 0x7FFF) != SAA_SUCCESS ||
            SAA_texture2DGetCropMax(scene, &texture, &w, &h) != SAA_SUCCESS ||
            SAA_texture2DSetCropMax(scene, &texture, uMax, vMax) != SAA_SUCCESS)
            return false;
        // The crop maximum reads back as the last pixel, so the size is one more.
        float W = static_cast<float>(w + 1), H = static_cast<float>(h + 1);
        // UVs are mapped into the crop window as fractions of the whole image. Example: crop
        // 0..127 on an image whose last pixel is 255 (W 256): u 1 gives 127 / 256 ≈ 0.496, and u 0
        // gives 0.
        for (size_t c = 0; c < corners; c++) {
            u[c] = u[c] * static_cast<float>(uMax - uMin) / W + static_cast<float>(uMin) / W;
            v[c] = v[c] * static_cast<float>(vMax - vMin) / H + static_cast<float>(vMin) / H;
        }
    }

    int m = 0;
    if (SAA_modelGetNbTriVertices(scene, elem, &m) != SAA_SUCCESS || m < 0) return false;
    std::vector<SAA_DVector> positions(m);
    if (SAA_modelGetTriVertices(scene, elem, m, positions.data()) != SAA_SUCCESS) return false;
    // Keeping base + m at 65535 or below keeps every global index, and m_iEndVert, within 16 bits.
    if (base + static_cast<uint64_t>(m) > kMaxVerts) {
        char text[128];
        std::snprintf(text, sizeof text, "Error: too many vertices in scene (more than %u)",
                      kMaxVerts);
        SceneError(text);
        return false;
    }
    // A corner naming no vertex of this mesh would be a vertex of another.
    for (int i : index)
        if (i < 0 || i >= m) return false;

    for (int t = 0; t < n; t++) {
        CModelTri tri{};
        CTriUVs uv{};
        // Corners are stored the other way round, each with its own coordinates.
        for (int c = 0; c < 3; c++) {
            // Example: corner 0 of triangle t reads stored corner 3t + 2, and corner 2 reads 3t.
            size_t from = 3 * static_cast<size_t>(t) + (2 - c);
            tri.m_Corners[c] = static_cast<uint16_t>(base + index[from]);
            uv.m_uv[c][0] = u[from];
            uv.m_uv[c][1] = v[from];
        }
        g.tris.push_back(tri);
        g.uvs.push_back(uv);
    }

    // The box starts inverted at ±1e37 so that the first vertex sets it; a mesh with no vertices
    // keeps this empty box.
    for (int i = 0; i < 3; i++) {
        node->m_Box.m_vMin[i] = 1e37f;
        node->m_Box.m_vMax[i] = -1e37f;
    }
    for (int i = 0; i < m; i++) {
        CModelVert vert{};
        const SAA_DVector& p = positions[i];
        vert.m_vPos[0] = static_cast<float>(p.x);
        vert.m_vPos[1] = static_cast<float>(p.y);
        vert.m_vPos[2] = static_cast<float>(p.z);
        for (int a = 0; a < 3; a++) {
            node->m_Box.m_vMin[a] = std::min(node->m_Box.m_vMin[a], vert.m_vPos[a]);
            node->m_Box.m_vMax[a] = std::max(node->m_Box.m_vMax[a], vert.m_vPos[a]);
        }
        g.verts.push_back(vert);
    }
    node->m_iFirstVert = static_cast<uint16_t>(base);
    node->m_iEndVert = static_cast<uint16_t>(base + m);
    // A deforming node lists its own vertices, base through base + m − 1; FinishGeometry remaps
    // the list after welding, and SampleDeforming checks its length.
    if (node->m_Flags & kNodeDeforming) {
        node->m_pVertexList = static_cast<uint16_t*>(ModelAllocArray(m, sizeof(uint16_t)));
        if (!node->m_pVertexList) return false;
        node->m_nVertexList = m;
        for (int i = 0; i < m; i++)
            node->m_pVertexList[i] = static_cast<uint16_t>(base + i);
    }
    SAA_modelClearTriangles(scene, elem);
    return true;
}

// Mirrors the scene model elem into node, children first, so that meshes
// append their geometry in post-order.
bool BuildNode(Geometry& g, CModelNode* node, const SAA_Elem* elem, int depth) {
    // Fails beyond kMaxDepth levels, which means a child list loops, or when the node count passes
    // kMaxVerts. The element is copied into model memory so the node can still reach it after the
    // caller's vector of children is gone.
    const SAA_Elem* scene = g.scene;
    if (depth > kMaxDepth || ++g.nNodes > kMaxVerts) return false;
    auto* copy = static_cast<SAA_Elem*>(ModelAlloc(sizeof(SAA_Elem)));
    if (!copy) return false;
    *copy = *elem;
    node->m_pSourceMesh = copy;

    int n = 0;
    if (SAA_modelGetNbChildren(scene, elem, &n) != SAA_SUCCESS || n < 0) return false;
    std::vector<SAA_Elem> children(n);
    if (SAA_modelGetChildren(scene, elem, n, children.data()) != SAA_SUCCESS) return false;
    // Children are built and filled before this node's own flags, name and mesh, so child meshes
    // append their geometry first.
    if (n > 0) {
        node->m_pChildren = NewNodes(n);
        if (!node->m_pChildren) return false;
        node->m_nChildren = n;
        for (int i = 0; i < n; i++)
            if (!BuildNode(g, &node->m_pChildren[i], &children[i], depth + 1)) return false;
    }

    char name[199];
    int type = 0;
    // A name that cannot be read becomes empty.
    if (SAA_elementGetName(scene, elem, sizeof name, name) != SAA_SUCCESS) name[0] = 0;
    if (SAA_modelGetType(scene, elem, &type) != SAA_SUCCESS) return false;
    // Only mesh and patch models carry geometry; anything else becomes an empty node that pruning
    // may remove. A mesh named with a D_ or d_ prefix is deforming and shown without it, so
    // "D_Arm" becomes "Arm".
    bool mesh = type == SAA_MODEL_MESH || type == SAA_MODEL_PATCH;
    const char* shown = name;
    if (!mesh) {
        node->m_Flags = kNodeEmpty;
    } else if ((name[0] == 'D' || name[0] == 'd') && name[1] == '_') {
        node->m_Flags = kNodeOwnsVerts | kNodeDeforming;
        shown = name + 2;
    } else {
        node->m_Flags = kNodeOwnsVerts;
    }
    node->m_pName = InternString(g.model, shown);
    if (!node->m_pName) return false;
    Debug("Node: %s (%s)\n", shown, node->m_Flags & kNodeDeforming ? "deformation" : "rigid");
    return !mesh || ReadMesh(g, node, elem);
}

// Whether pruning will remove node; releases the element records of what goes.
bool ReleasePrunable(CModelNode* node) {
    // Post-order: a node goes only when it is empty and every child goes, so an empty node that
    // leads to a mesh stays. Every child is visited even after one stays, so all prunable subtrees
    // release their copies.
    bool allGo = true;
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        if (!ReleasePrunable(&node->m_pChildren[i])) allGo = false;
    bool goes = allGo && node->m_Flags == kNodeEmpty;
    if (goes) {
        ModelFree(node->m_pSourceMesh);
        node->m_pSourceMesh = nullptr;
    }
    return goes;
}

// n = (p2 - p0) x (p1 - p0), unit length x 127; a zero-area triangle gets (0, 0, 0).
void TriangleNormal(const CModelVert* verts, CModelTri& tri) {
    // Example: p0 (0,0,0), p1 (1,0,0), p2 (0,1,0) give a = (0,1,0), b = (1,0,0) and n = (0,0,−1),
    // stored as (0,0,−127). Each component is truncated toward zero, and a NaN fails the range
    // test and stores 0.
    const float* p0 = verts[tri.m_Corners[0]].m_vPos;
    const float* p1 = verts[tri.m_Corners[1]].m_vPos;
    const float* p2 = verts[tri.m_Corners[2]].m_vPos;
    float a[3], b[3];
    for (int i = 0; i < 3; i++) {
        a[i] = p2[i] - p0[i];
        b[i] = p1[i] - p0[i];
    }
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; i++) {
        float f = len > 0.0f ? n[i] / len * 127.0f : 0.0f;
        tri.m_Normal[i] = f > -128.0f && f < 128.0f ? static_cast<int8_t>(static_cast<int>(f)) : 0;
    }
}

// Allocates at least one element so that an empty vector still gets an allocation; null therefore
// means out of memory.
template <class T> T* ToModelArray(const std::vector<T>& v) {
    auto* out = static_cast<T*>(ModelAllocArray(v.size() ? v.size() : 1, sizeof(T)));
    if (out && !v.empty()) std::memcpy(out, v.data(), v.size() * sizeof(T));
    return out;
}

// The order matters. Pruning comes before the node tables, and node indices go into the vertices
// before welding, because welding only joins vertices with the same node byte. Corners and vertex
// lists are remapped right after. Degenerate triangles are found on the remapped corners, and
// normals are computed last, on the final positions.
bool FinishGeometry(Geometry& g) {
    CModel* model = g.model;
    ReleasePrunable(&model->m_RootNode);
    PruneNodes(&model->m_RootNode);
    if (!BuildNodeTables(model) || !BuildDeformingTable(model) || !AllocNodeMatrices(model))
        return false;
    // Checked only after BuildNodeTables, which is where m_nNodes is read from.
    if (model->m_nNodes > kMaxNodes) {
        char text[128];
        std::snprintf(text, sizeof text, "Error: too many nodes in scene (more than %u)",
                      kMaxNodes);
        SceneError(text);
        return false;
    }
    for (uint32_t i = 0; i < model->m_nNodes; i++) {
        const CModelNode* node = model->m_pNodes[i];
        if (!(node->m_Flags & kNodeOwnsVerts)) continue;
        // With at most 256 nodes, indices 0..255 fit the byte.
        for (uint32_t v = node->m_iFirstVert; v < node->m_iEndVert; v++)
            g.verts[v].m_iNode = static_cast<uint8_t>(node->m_iIndex);
    }

    uint32_t nVerts = static_cast<uint32_t>(g.verts.size());
    std::vector<uint32_t> newIndex(nVerts);
    uint32_t kept;
    // A positive weldDistance joins the vertices of a node lying within that distance, passed
    // squared because WeldVertices compares squared lengths; otherwise only near-exact copies
    // join, with a tolerance per node.
    if (g.options.weldDistance > 0) {
        float d = g.options.weldDistance;
        kept = WeldVertices(g.verts.data(), nVerts, newIndex.data(), d * d);
    } else {
        // The tolerance follows each node's size, so that a small part keeps its detail.
        float tolerance[kMaxNodes] = {};
        for (uint32_t i = 0; i < model->m_nNodes; i++) {
            const CModelNode* node = model->m_pNodes[i];
            if (!(node->m_Flags & kNodeOwnsVerts) || node->m_iEndVert <= node->m_iFirstVert)
                continue;
            double d2 = 0;
            for (int a = 0; a < 3; a++) {
                double e = static_cast<double>(node->m_Box.m_vMax[a]) - node->m_Box.m_vMin[a];
                d2 += e * e;
            }
            // Example: a box diagonal of 100 joins copies within 0.0001. An infinite box gives 0,
            // so only exact copies join, and nodes without vertices also keep 0.
            double t = kCopyTolerance * std::sqrt(d2);
            tolerance[i] = std::isfinite(t) ? static_cast<float>(t) : 0.0f;
        }
        kept = JoinVertexCopies(g.verts.data(), nVerts, newIndex.data(), tolerance);
    }
    g.verts.resize(kept);
    // Corners and deforming vertex lists are remapped through newIndex, which sends each old
    // vertex to the vertex that replaces it.
    for (CModelTri& tri : g.tris)
        for (uint16_t& c : tri.m_Corners)
            c = static_cast<uint16_t>(newIndex[c]);
    for (uint32_t i = 0; i < model->m_nNodes; i++) {
        CModelNode* node = model->m_pNodes[i];
        for (uint32_t j = 0; j < node->m_nVertexList; j++)
            node->m_pVertexList[j] = static_cast<uint16_t>(newIndex[node->m_pVertexList[j]]);
    }

    size_t keptTris = 0;
    std::vector<uint32_t> dropped(model->m_nNodes, 0);
    for (size_t t = 0; t < g.tris.size(); t++) {
        const uint16_t* c = g.tris[t].m_Corners;
        // A triangle with two corners welded into one vertex has no area. It is counted against
        // the node of its first corner and removed; tris and uvs are compacted with the same index
        // so they stay in step.
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
            uint8_t node = g.verts[c[0]].m_iNode;
            if (node < dropped.size()) dropped[node]++;
            continue;
        }
        g.tris[keptTris] = g.tris[t];
        g.uvs[keptTris] = g.uvs[t];
        keptTris++;
    }
    g.tris.resize(keptTris);
    g.uvs.resize(keptTris);
    // A dropped triangle is lost detail: the user hears of every one.
    for (uint32_t i = 0; i < model->m_nNodes; i++) {
        if (!dropped[i]) continue;
        char text[300];
        std::snprintf(text, sizeof text, "node %s: %u degenerate triangle%s dropped",
                      model->m_pNodes[i]->m_pName, dropped[i], dropped[i] == 1 ? "" : "s");
        SaaShowMessage("Scenecast", text, MsgBoxStyle::Ok, MsgBoxIcon::Warning);
    }
    if (keptTris == 0) {
        SceneError("Error: no triangles in scene; a model without one shows nothing");
        return false;
    }
    for (CModelTri& tri : g.tris) {
        TriangleNormal(g.verts.data(), tri);
        // A triangle belongs to the node of its first corner.
        tri.m_iNode = g.verts[tri.m_Corners[0]].m_iNode;
    }

    model->m_pVerts = ToModelArray(g.verts);
    model->m_pTris = ToModelArray(g.tris);
    model->m_pTriUVs = ToModelArray(g.uvs);
    // A single-entry LOD table is allocated although m_nLODs is set to 0.
    model->m_pLODTable = static_cast<uint16_t*>(ModelAlloc(sizeof(uint16_t)));
    if (!model->m_pVerts || !model->m_pTris || !model->m_pTriUVs || !model->m_pLODTable)
        return false;
    model->m_nVerts = kept;
    // The base count follows the weld: a count above the vertices would make
    // the written file one the reader refuses.
    model->m_nBaseVerts = kept;
    model->m_nTris = static_cast<uint32_t>(keptTris);
    model->m_nLODs = 0;
    ComputeVertNormals(model);
    model->m_CommandString = InternString(model, "");
    return model->m_CommandString != nullptr;
}

// ---- animation ----

void MarkCurve(const SAA_Elem* scene, const SAA_Elem* curve, int start, int end,
               std::vector<int>& marked) {
    // Each key time of a valid curve becomes a frame clamped into start..end, so keys outside the
    // play range sample at its ends; the caller removes duplicates.
    if (!SAA_elementIsValid(scene, curve)) return;
    int n = 0;
    if (SAA_fcurveGetNbKeys(scene, curve, &n) != SAA_SUCCESS || n <= 0) return;
    std::vector<SAA_FcurveKey> keys(n);
    if (SAA_fcurveGetKeys(scene, curve, n, keys.data()) != SAA_SUCCESS) return;
    for (const SAA_FcurveKey& key : keys) {
        double seconds = 0;
        if (SAA_fcurveKeyGetTime(scene, &key, &seconds) != SAA_SUCCESS) continue;
        int f = SAA_seconds2Frame(scene, seconds);
        marked.push_back(std::clamp(f, start, end));
    }
}

void MarkKeyFrames(const SAA_Elem* scene, const CModelNode* node, int start, int end,
                   std::vector<int>& marked) {
    // Rotation, translation and shape curves of every node with an element copy go into one list,
    // so a key on any node becomes a sample of the whole hierarchy. Each curve is checked with
    // SAA_elementIsValid in MarkCurve. Nodes without a copy are skipped, but their children are
    // still visited.
    if (const SAA_Elem* elem = ElemOf(node)) {
        SAA_Elem curves[kSaaCurveCount];
        std::memset(curves, 0, sizeof curves);
        SAA_modelFcurveGetRotation(scene, elem, &curves[0], &curves[1], &curves[2]);
        SAA_modelFcurveGetTranslation(scene, elem, &curves[3], &curves[4], &curves[5]);
        SAA_modelFcurveGetShapeInterpolation(scene, elem, &curves[6]);
        for (const SAA_Elem& c : curves)
            MarkCurve(scene, &c, start, end, marked);
    }
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        MarkKeyFrames(scene, &node->m_pChildren[i], start, end, marked);
}

// Returns 0, or a code naming the failing step: 1 triangle count, 2 triangles, 3 vertex count, 4 a
// count unequal to the node's vertex list, 5 positions. Key k's positions fill row k of
// m_TempVertices, starting k × m × 3 floats in, x, y, z per vertex. Once the count is read, the
// triangles are cleared on every path.
int SampleDeforming(const SAA_Elem* scene, CAnimNode* an, const SAA_Elem* elem, uint32_t k) {
    int n = 0;
    if (SAA_modelGetNbTriangles(scene, elem, 2, 0, &n) != SAA_SUCCESS || n < 0) return 1;
    std::vector<SAA_Elem> tris(n);
    int code = 0;
    int m = 0;
    if (SAA_modelGetTriangles(scene, elem, 2, 0, n, tris.data()) != SAA_SUCCESS) {
        code = 2;
    } else if (SAA_modelGetNbTriVertices(scene, elem, &m) != SAA_SUCCESS || m < 0) {
        code = 3;
    } else if (static_cast<uint32_t>(m) != an->m_pNode->m_nVertexList) {
        code = 4;
    } else {
        std::vector<SAA_DVector> v(m);
        if (SAA_modelGetTriVertices(scene, elem, m, v.data()) != SAA_SUCCESS) {
            code = 5;
        } else {
            float* out = an->m_TempVertices + static_cast<size_t>(k) * m * 3;
            for (int i = 0; i < m; i++) {
                out[3 * i] = static_cast<float>(v[i].x);
                out[3 * i + 1] = static_cast<float>(v[i].y);
                out[3 * i + 2] = static_cast<float>(v[i].z);
            }
        }
    }
    SAA_modelClearTriangles(scene, elem);
    return code;
}

// The node's transform at keyframe k, then its children's, then its own vertices.
int SampleNode(const SAA_Elem* scene, CAnimNode* an, uint32_t k) {
    // Samples the node's rotation and translation; Capture sets the scene's frame before each
    // call. The rotation angles become a matrix and then a quaternion. The first nonzero code from
    // a child or from SampleDeforming stops the walk and is returned.
    const SAA_Elem* elem = ElemOf(an->m_pNode);
    if (elem) {
        double rx = 0, ry = 0, rz = 0, x = 0, y = 0, z = 0;
        SAA_modelGetRotation(scene, elem, 0, &rx, &ry, &rz);
        SAA_modelGetTranslation(scene, elem, 0, &x, &y, &z);
        float m[16];
        SAA_matrixCreateXYZRotation(rx, ry, rz, m);
        CNodeKeyFrame& key = an->m_pKeyFrames[k];
        key.m_vPos[0] = static_cast<float>(x);
        key.m_vPos[1] = static_cast<float>(y);
        key.m_vPos[2] = static_cast<float>(z);
        key.m_Rot = SceneMatrixToQuat(m);
    }
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        if (int code = SampleNode(scene, &an->m_pChildren[i], k)) return code;
    if (elem && (an->m_pNode->m_Flags & kNodeDeforming)) return SampleDeforming(scene, an, elem, k);
    return 0;
}

void Quantize(CAnimNode* an, uint32_t nKeys) {
    if (an->m_pNode && (an->m_pNode->m_Flags & kNodeDeforming) && an->m_TempVertices) {
        // Each axis is packed separately over all keys of the node. lo goes to m_vTranslation, and
        // the range × 0.003921569 (about 1/255) goes to m_vScale. Values map to (v − lo) × 255.9 /
        // range, truncated. Example: with lo 0 and hi 10, 5 gives 127 and 10 gives 255. A flat
        // axis stores 0 throughout. The temporary vertices are then freed.
        size_t count = static_cast<size_t>(nKeys) * an->m_pNode->m_nVertexList;
        const float* in = an->m_TempVertices;
        for (int a = 0; a < 3; a++) {
            float lo = 1e37f, hi = -1e37f;
            for (size_t i = 0; i < count; i++) {
                lo = std::min(lo, in[3 * i + a]);
                hi = std::max(hi, in[3 * i + a]);
            }
            an->m_vScale[a] = (hi - lo) * 0.003921569f;
            an->m_vTranslation[a] = lo;
            float step = hi == lo ? 0.0f : 255.9f / (hi - lo);
            for (size_t i = 0; i < count; i++) {
                float q = (in[3 * i + a] - lo) * step;
                an->m_pVertData[3 * i + a] =
                    q >= 0.0f ? (q < 255.0f ? static_cast<uint8_t>(static_cast<int>(q)) : 255) : 0;
            }
        }
        ModelFree(an->m_TempVertices);
        an->m_TempVertices = nullptr;
    }
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        Quantize(&an->m_pChildren[i], nKeys);
}

void Widen(CBox& box, const CBox& by) {
    for (int i = 0; i < 3; i++) {
        box.m_vMin[i] = std::min(box.m_vMin[i], by.m_vMin[i]);
        box.m_vMax[i] = std::max(box.m_vMax[i], by.m_vMax[i]);
    }
}

void EmptyBox(CBox& box) {
    for (int i = 0; i < 3; i++) {
        box.m_vMin[i] = 1e37f;
        box.m_vMax[i] = -1e37f;
    }
}

// Key frames are the sorted, distinct frames of every curve key in the play range, or the start
// frame alone when there are none. Times are milliseconds after the start frame, truncated, with 0
// for a negative, NaN or too-large value. Example: a frame 0.5 s after the start gets time 500.
// The animation's length is the last key's time.
int Capture(const SAA_Elem* scene, CModel* model, const char* name) {
    int start = 0, end = 0;
    SAA_sceneGetPlayCtrlStartFrame(scene, &start);
    SAA_sceneGetPlayCtrlEndFrame(scene, &end);
    // A play range that ends before it starts is the start frame alone.
    if (end < start) end = start;

    std::vector<int> frames;
    MarkKeyFrames(scene, &model->m_RootNode, start, end, frames);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    if (frames.empty()) frames.push_back(start);
    uint32_t nKeys = static_cast<uint32_t>(frames.size());

    CModelAnim* anim = AppendAnim(model, nKeys, name);
    if (!anim) return kCaptureNoMemory;
    double t0 = SAA_frame2Seconds(scene, start);
    for (uint32_t k = 0; k < nKeys; k++) {
        double ms = (SAA_frame2Seconds(scene, frames[k]) - t0) * 1000.0;
        anim->m_pKeyFrames[k].m_Time = ms > 0 && ms < 4294967295.0 ? static_cast<uint32_t>(ms) : 0;
    }
    anim->m_Length = anim->m_pKeyFrames[nKeys - 1].m_Time;

    // The scene's current frame is set before the hierarchy is sampled for key k, and the first
    // failure code is returned as it is.
    for (uint32_t k = 0; k < nKeys; k++) {
        SAA_sceneSetPlayCtrlCurrentFrame(scene, frames[k]);
        if (int code = SampleNode(scene, &anim->m_RootNode, k)) return code;
    }
    Quantize(&anim->m_RootNode, nKeys);
    if (!BuildAnimTables(model, anim)) return kCaptureNoMemory;

    // The overall box is the union of each key's box and of the boxes between consecutive keys at
    // t = 0, 0.01, … up to about 1, so motion between keys is covered too; m_vDims are its half
    // extents.
    EmptyBox(anim->m_Box);
    for (uint32_t k = 0; k < nKeys; k++) {
        CBox& box = anim->m_pKeyFrames[k].m_Box;
        EmptyBox(box);
        ExtendBox(model, anim, k, k, 0.0f, &box);
        Widen(anim->m_Box, box);
    }
    for (uint32_t k = 0; k + 1 < nKeys; k++) {
        char text[256];
        std::snprintf(text, sizeof text, "Generating bounding box from keyframe %u / %u", k + 1,
                      nKeys);
        SaaSetStatusText(text);
        for (float t = 0.0f; t <= 1.0f; t += 0.01f)
            ExtendBox(model, anim, k, k + 1, t, &anim->m_Box);
    }
    for (int i = 0; i < 3; i++)
        anim->m_vDims[i] = (anim->m_Box.m_vMax[i] - anim->m_Box.m_vMin[i]) * 0.5f;
    return 0;
}

// One cell of the weld's spatial hash: vertices of one node byte in a cube a
// little larger than the weld distance, in index order; head skips those
// already examined.
struct WeldCell {
    std::vector<uint32_t> verts;
    size_t head = 0;
};

// The node byte is part of the key, so vertices of different nodes never share a cell and never
// join.
struct CellKey {
    int64_t x, y, z;
    uint8_t node;
    bool operator==(const CellKey&) const = default;
};

struct CellKeyHash {
    // Mixes the three cell coordinates and the node into one value; equal keys always hash alike,
    // which is all the map needs.
    size_t operator()(const CellKey& k) const {
        uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ULL;
        h ^= static_cast<uint64_t>(k.y) * 0xC2B2AE3D27D4EB4FULL + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(k.z) * 0x165667B19E3779F9ULL + (h << 6) + (h >> 2);
        return static_cast<size_t>(h ^ k.node);
    }
};

// Example: with cell 0.5, f −0.2 gives −1 and f 1.2 gives 2. The result is clamped to ±4·10^18 so
// that the int64 cast holds and the neighbour offsets of ±1 cannot overflow.
int64_t CellCoord(float f, double cell) {
    double c = std::floor(static_cast<double>(f) / cell);
    return c < -4e18 ? static_cast<int64_t>(-4e18)
                     : (c > 4e18 ? static_cast<int64_t>(4e18) : static_cast<int64_t>(c));
}

float Distance2(const CModelVert& a, const CModelVert& b) {
    float dx = a.m_vPos[0] - b.m_vPos[0];
    float dy = a.m_vPos[1] - b.m_vPos[1];
    float dz = a.m_vPos[2] - b.m_vPos[2];
    return dx * dx + dy * dy + dz * dz;
}

// Cells a little wider than the distance, so that two vertices that join lie
// in the same or neighbouring cells.
double CellSize(double distance) {
    // The floor of 1e-30 keeps a zero distance from dividing by zero in CellCoord.
    return std::max(distance * 1.265, 1e-30);
}

} // namespace

// Example with one node: vertices 0, 1 and 2, where 0–1 and 1–2 lie within the distance but 0–2
// does not. Vertex 0 targets 1, 1 targets 2, and 2 is kept as new index 0; the backward pass then
// gives 1 and 0 index 0 too. The test is strict, so a distance of 0 welds nothing.
uint32_t WeldVertices(CModelVert* verts, uint32_t n, uint32_t* newIndex, float distance2) {
    // Removing vertex j in favour of the first other vertex k close to it, in
    // index order, never picks an earlier vertex: every earlier one still
    // there was kept while j was present, so it lies farther than the weld
    // distance from j. Each vertex thus goes to the first close vertex after
    // it, and the removals chain to the last of a run.
    constexpr uint32_t kKept = 0xFFFFFFFF;
    std::vector<uint32_t> target(n, kKept);
    std::unordered_map<CellKey, uint32_t, CellKeyHash> index;
    std::vector<WeldCell> cells;
    std::vector<uint32_t> cellOf(n, kKept);
    double cell = CellSize(std::sqrt(static_cast<double>(std::max(distance2, 0.0f))));
    auto keyOf = [&](const CModelVert& v) {
        return CellKey{CellCoord(v.m_vPos[0], cell), CellCoord(v.m_vPos[1], cell),
                       CellCoord(v.m_vPos[2], cell), v.m_iNode};
    };
    for (uint32_t v = 0; v < n; v++) {
        const float* p = verts[v].m_vPos;
        // A vertex with a coordinate that is no finite number welds with nothing.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        // A new cell gets the next index into cells; cellOf records each vertex's cell and stays
        // kKept for non-finite vertices, which keeps them unwelded.
        auto [it, added] = index.try_emplace(keyOf(verts[v]), static_cast<uint32_t>(cells.size()));
        if (added) cells.emplace_back();
        cells[it->second].verts.push_back(v);
        cellOf[v] = it->second;
    }
    for (uint32_t v = 0; v < n; v++) {
        if (cellOf[v] == kKept) continue;
        cells[cellOf[v]].head++; // v is the first unexamined vertex of its cell
        CellKey key = keyOf(verts[v]);
        uint32_t best = kKept;
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dz = -1; dz <= 1; dz++) {
                    CellKey near{key.x + dx, key.y + dy, key.z + dz, key.node};
                    auto it = index.find(near);
                    if (it == index.end()) continue;
                    const WeldCell& cell = cells[it->second];
                    // Cells list vertices in index order and head skips those already visited, so
                    // only later vertices are candidates. The scan stops at the first close one,
                    // or at an index not below the best already found in another cell.
                    for (size_t i = cell.head; i < cell.verts.size(); i++) {
                        uint32_t w = cell.verts[i];
                        if (w >= best) break;
                        if (Distance2(verts[v], verts[w]) < distance2) {
                            best = w;
                            break;
                        }
                    }
                }
        target[v] = best;
    }
    // Final places: a kept vertex takes the next free index; a removed one
    // the place of the vertex its run ends at (always later, so known by then
    // when walking backwards, after the kept ones are numbered).
    uint32_t kept = 0;
    // Kept vertices move down in place; kept never exceeds v, so no unread vertex is overwritten.
    for (uint32_t v = 0; v < n; v++)
        if (target[v] == kKept) {
            newIndex[v] = kept;
            verts[kept++] = verts[v];
        }
    for (uint32_t v = n; v-- > 0;)
        if (target[v] != kKept) newIndex[v] = newIndex[target[v]];
    return kept;
}

// A vertex joins the lowest-indexed kept vertex of its node within the tolerance of that node
// (tolerance[m_iNode]) and takes its new index; otherwise it is kept. The test is ≤ tol², so a
// tolerance of 0 joins exact copies. Non-finite vertices are kept but never entered, so nothing
// joins them. orig holds the input because verts is compacted in place while later vertices are
// still read.
uint32_t JoinVertexCopies(CModelVert* verts, uint32_t n, uint32_t* newIndex,
                          const float* tolerance) {
    // Only kept vertices are looked for, so a vertex never joins through a
    // neighbour that itself joined another.
    std::unordered_map<CellKey, std::vector<uint32_t>, CellKeyHash> kept;
    std::vector<CModelVert> orig(verts, verts + n);
    uint32_t count = 0;
    for (uint32_t v = 0; v < n; v++) {
        const float* p = orig[v].m_vPos;
        uint8_t node = orig[v].m_iNode;
        // Cell size follows the node's tolerance; since the node is in the key, each node's cells
        // use its own size consistently.
        double tol = std::max(0.0f, tolerance[node]);
        double cell = CellSize(tol);
        bool finite = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
        CellKey key{CellCoord(p[0], cell), CellCoord(p[1], cell), CellCoord(p[2], cell), node};
        uint32_t best = 0xFFFFFFFF;
        if (finite)
            for (int dx = -1; dx <= 1; dx++)
                for (int dy = -1; dy <= 1; dy++)
                    for (int dz = -1; dz <= 1; dz++) {
                        auto it = kept.find(CellKey{key.x + dx, key.y + dy, key.z + dz, node});
                        if (it == kept.end()) continue;
                        for (uint32_t w : it->second) {
                            if (w >= best) break;
                            if (Distance2(orig[v], orig[w]) <= tol * tol) {
                                best = w;
                                break;
                            }
                        }
                    }
        if (best != 0xFFFFFFFF) {
            newIndex[v] = newIndex[best];
            continue;
        }
        newIndex[v] = count;
        if (finite) kept[key].push_back(v);
        verts[count++] = orig[v];
    }
    return count;
}

int BuildSceneGeometry(const SAA_Elem* scene, CModel* model, const SAA_Elem* models, int nModels,
                       const CaptureOptions& options) {
    SaaSetStatusText("Retrieving model geometry");
    // The root is the top-level model (hierarchy level 0) whose name has the smallest leading
    // number, the first one on ties; only numbers below 600000 qualify. Example: "2_body" and
    // "1_arm" pick "1_arm", and a name without a number counts as 0. If every name is 600000 or
    // more, the scene is refused. Returns 1 on success and 0 on failure.
    int root = -1;
    long long best = 600000;
    for (int i = 0; i < nModels; i++) {
        int level = 0;
        if (SAA_elementGetHierarchyLevel(scene, &models[i], &level) != SAA_SUCCESS) return 0;
        if (level != 0) continue;
        char name[500];
        if (SAA_elementGetName(scene, &models[i], sizeof name, name) != SAA_SUCCESS) name[0] = 0;
        long long value = LeadingNumber(name);
        if (value < best) {
            best = value;
            root = i;
        }
    }
    if (root < 0) {
        SceneError("Error: no models found in scene");
        return 0;
    }

    // std::bad_alloc from the containers becomes a plain 0.
    try {
        Geometry g{scene, model, {}, {}, {}, 0, options};
        SaaDebugOutput("Building geometry ---------\n");
        if (!BuildNode(g, &model->m_RootNode, &models[root], 0)) return 0;
        SaaDebugOutput("---------------------------\n\n");
        return FinishGeometry(g) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Returns Capture's result, which is 0 or a sampling code, or kCaptureNoMemory, also when an
// allocation throws.
int CaptureAnimation(const SAA_Elem* scene, CModel* model, const char* name) {
    SaaSetStatusText("Retrieving animation");
    try {
        return Capture(scene, model, name);
    } catch (const std::bad_alloc&) {
        return kCaptureNoMemory;
    }
}

// Frees every element copy in the subtree and nulls each pointer.
void ReleaseSceneRefs(CModelNode* node) {
    ModelFree(node->m_pSourceMesh);
    node->m_pSourceMesh = nullptr;
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        ReleaseSceneRefs(&node->m_pChildren[i]);
}

// Null does nothing; otherwise the nodes' element copies are released before the model.
void FreeSceneModel(CModel* model) {
    if (!model) return;
    ReleaseSceneRefs(&model->m_RootNode);
    FreeModel(model);
}

// m[5i] is the i-th diagonal entry. When the trace is clearly positive, w comes from its root.
// Example: the identity has trace 4, giving w = 1 and (0, 0, 0).
Quat SceneMatrixToQuat(const float m[16]) {
    float q[3], w;
    float trace = m[0] + m[5] + m[10] + 1.0f;
    // A clearly negative trace belongs to no rotation and has no root; such a
    // matrix takes the diagonal case below.
    if (trace >= 0.00001f) {
        float s = std::sqrt(trace);
        w = s / 2.0f;
        float f = 0.5f / s;
        q[0] = (m[9] - m[6]) * f;
        q[1] = (m[2] - m[8]) * f;
        q[2] = (m[4] - m[1]) * f;
    } else {
        // Otherwise the largest diagonal entry i gives the largest vector part, and j and k are
        // the next two axes in turn. Example: a half turn with diagonal (1, −1, −1) picks i = 0,
        // so r = 4, s = 2, q = (1, 0, 0) and w = 0. A non-positive r returns the identity
        // quaternion.
        int i = 0;
        if (m[0] < m[5]) i = 1;
        if (m[10] > m[5 * i]) i = 2;
        int j = (i + 1) % 3, k = (j + 1) % 3;
        float r = m[5 * i] - (m[5 * k] + m[5 * j]) + 1.0f;
        if (!(r > 0.0f)) return Quat{0.0f, 0.0f, 0.0f, 1.0f};
        float s = std::sqrt(r);
        q[i] = s / 2.0f;
        float f = 0.5f / s;
        w = (m[4 * k + j] - m[4 * j + k]) * f;
        q[j] = (m[4 * i + j] + m[4 * j + i]) * f;
        q[k] = (m[4 * i + k] + m[4 * k + i]) * f;
    }
    return Quat{q[0], q[1], q[2], w};
}
