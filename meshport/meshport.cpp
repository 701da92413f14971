// Meshport's conversion: 3DS files holding the same meshes become one model.
// The first file gives the nodes (a flat tree: its first mesh is the root,
// every other mesh a child), the vertices and the triangles; every further
// file gives one keyframe of a vertex animation.
#include "meshport.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "3dsrobj.h"
#include "Dbase3ds.h"
#include "bytestream.h"
#include "cli.h"
#include "model.h"
#include "safe_file.h"

const char kMsgCountMismatch[] = " Count Mismatch ! %d vs. %d";
const char kMsgTooManyVerts[] =
    " ERROR: The meshes hold more than 65536 vertices in all! Nothing converted!";
const char kMsgTooManyMeshes[] =
    " ERROR: The first file holds more than 256 meshes! Nothing converted!";
const char kMsgWriteFailed[] = " ERROR: Could not write the output file! Not saved!";
const char kMsgOutputIsInput[] = " ERROR: The output file is one of the input files! Not saved!";

namespace {

constexpr uint8_t kMeshNodeFlags = kNodeOwnsVerts | kNodeDeforming;
constexpr float kBoxStart = 9e9f;

// Meshes read from one file, owned until the file's work is done.
struct MeshList {
    std::vector<MeshRecord3ds*> meshes;
    ~MeshList() {
        for (MeshRecord3ds*& m : meshes)
            DeleteMesh3ds(&m);
    }
};

bool AllFinite(const float* v, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

std::string N(uint64_t v) {
    return std::to_string(v);
}

std::string QuotedName(const char* text, size_t capacity) {
    std::string name = "\"";
    for (const char* p = text; p && *p && p < text + capacity; p++)
        name += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    return name + "\"";
}

std::string MeshName(const MeshRecord3ds* m) {
    return QuotedName(m->name, sizeof(m->name));
}

std::string Meshes(uint32_t n) {
    return N(n) + (n == 1 ? " mesh" : " meshes");
}

// Why a mesh cannot be used: "" when the conversion can use it (vertices
// present, every value it reads a number, and for the first file every face
// corner a vertex of the mesh).
std::string MeshProblem(const MeshRecord3ds* m, uint32_t index, bool needFaces) {
    if (!m) return "mesh " + N(index) + " cannot be read";
    std::string which = "mesh " + MeshName(m);
    if (m->vertexCount == 0 || !m->vertices) return which + " has no vertices";
    for (uint32_t i = 0; i < m->vertexCount; i++) {
        const float p[3] = {m->vertices[i].x, m->vertices[i].y, m->vertices[i].z};
        if (!AllFinite(p, 3))
            return which + " has a vertex that is not a number (vertex " + N(i) + ")";
    }
    if (!AllFinite(m->localMatrix, 9)) return which + " has a matrix that is not a number";
    if (!needFaces) return "";
    if (m->faceCount > 0 && !m->faces) return which + " has no face list";
    for (uint32_t f = 0; f < m->faceCount; f++) {
        const Face3ds& face = m->faces[f];
        if (face.v1 >= m->vertexCount || face.v2 >= m->vertexCount || face.v3 >= m->vertexCount)
            return which + " has a face (face " + N(f) + ") past its " + N(m->vertexCount) +
                   " vertices";
    }
    if (m->texVertexCount >= m->vertexCount && !m->texVertices)
        return which + " has no texture coordinate list";
    return "";
}

// Why name cannot be a 3DS file, told before the toolkit tries it (which
// would take any file for one with no meshes): "" when it may be one.
std::string FileProblem(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) return OpenFailureText(errno);
    if (S_ISDIR(st.st_mode)) return "is a folder";
    FILE* f = fopen(name, "rb");
    if (!f) return OpenFailureText(errno);
    uint8_t head[2] = {0, 0};
    size_t got = fread(head, 1, 2, f);
    fclose(f);
    if (got == 0) return "the file is empty";
    unsigned tag = head[0] | (head[1] << 8);
    if (got < 2 || (tag != TAG_MAIN && tag != TAG_PROJECT && tag != TAG_MATLIB)) {
        char bytes[16];
        snprintf(bytes, sizeof(bytes), got < 2 ? "%02X" : "%02X %02X", head[0], head[1]);
        return std::string("not a 3DS file (it starts with ") + bytes + ")";
    }
    return "";
}

// The toolkit's first error, to its first full stop, as a reason.
std::string ToolkitProblem() {
    // The toolkit's detail is a name too long for its field, which the
    // strict reading refuses and --fix-names cuts.
    if (*ErrorDetail3ds())
        return std::string(ErrorDetail3ds()) +
               (cutlongnames3ds ? "" : "; --fix-names reads such files");
    const ErrRec3ds* list = GetErrorList3ds();
    const ErrRec3ds* first = list[0].code != 0 ? list : GetOverflowError3ds();
    std::string text = first->code != 0 && first->desc ? first->desc : "unknown error";
    size_t stop = text.find('.');
    if (stop != std::string::npos) text.resize(stop);
    return "damaged 3DS file (" + text + ")";
}

enum ReadResult { kReadOk, kReadFailed, kReadTooFew };

// Reads the meshes of a 3DS file in mesh-list order: all of them when wanted
// is 0, else the first `wanted`. kReadTooFew when the file holds no mesh or
// fewer than wanted (*found says how many); kReadFailed, with *why, when the
// file cannot be read, a mesh cannot be used or the toolkit records an error.
ReadResult ReadMeshes(const char* name, uint32_t wanted, bool needFaces, MeshList* out,
                      std::string* why, uint32_t* found) {
    *found = 0;
    *why = FileProblem(name);
    if (!why->empty()) return kReadFailed;
    File3ds* file = OpenDataFile3ds(name, "r");
    Database3ds* db = nullptr;
    NameStrings3ds* names = nullptr;
    bool ok = file && !errorflag3ds;
    if (ok) {
        NewDatabase3ds(&db);
        ok = db && !errorflag3ds;
    }
    if (ok) {
        LoadDatabase3ds(file, db);
        ok = !errorflag3ds;
    }
    if (ok) {
        ListMeshNames3ds(db, &names);
        ok = names && !errorflag3ds;
    }
    ReadResult result = ok ? kReadOk : kReadFailed;
    if (!ok) *why = ToolkitProblem();
    if (ok) {
        uint32_t count = wanted ? wanted : names->count;
        *found = names->count;
        if (count == 0 || names->count < count) result = kReadTooFew;
        for (uint32_t i = 0; result == kReadOk && i < count; i++) {
            // By place, not by name: two meshes of the same name each keep their own.
            MeshRecord3ds* mesh = nullptr;
            GetIndexedMesh3ds(db, i, &mesh);
            out->meshes.push_back(mesh);
            // A half-read record is never used.
            *why = errorflag3ds ? ToolkitProblem() : MeshProblem(mesh, i, needFaces);
            if (!why->empty()) result = kReadFailed;
        }
    }
    if (names) ReleaseNameStrings3ds(&names);
    if (db) DeleteDatabase3ds(&db);
    if (file) CloseDataFile3ds(file);
    return result;
}

// Replaces an array of `used` elements by one of `used + extra`, contents kept.
template <class T> bool GrowArray(T** array, uint32_t used, uint32_t extra) {
    if (extra == 0) return true;
    auto* bigger = static_cast<T*>(ModelAllocArray(static_cast<size_t>(used) + extra, sizeof(T)));
    if (!bigger) return false;
    if (*array && used) memcpy(bigger, *array, static_cast<size_t>(used) * sizeof(T));
    ModelFree(*array);
    *array = bigger;
    return true;
}

void Widen(CBox* box, const float p[3]) {
    for (int a = 0; a < 3; a++) {
        if (p[a] < box->m_vMin[a]) box->m_vMin[a] = p[a];
        if (p[a] > box->m_vMax[a]) box->m_vMax[a] = p[a];
    }
}

CBox StartBox() {
    CBox box;
    for (int a = 0; a < 3; a++) {
        box.m_vMin[a] = kBoxStart;
        box.m_vMax[a] = -kBoxStart;
    }
    return box;
}

// Appends a mesh's triangles and vertices to the model (whose arrays have
// room) and makes node a deforming node over them.
bool BuildNode(CModel* pModel, CModelNode* node, MeshRecord3ds* mesh) {
    node->m_pSourceMesh = mesh;
    node->m_pName = InternString(pModel, mesh->name);
    node->m_Flags = kMeshNodeFlags;
    if (!node->m_pName) return false;

    const uint32_t base = pModel->m_nVerts;
    const uint32_t n = mesh->vertexCount;
    // Texture coordinates of the mesh's own only when every vertex has one.
    const bool ownUVs = mesh->texVertexCount >= mesh->vertexCount;
    static const float kDefaultUVs[3][2] = {{0.01f, 0.01f}, {0.9f, 0.01f}, {0.01f, 0.9f}};
    for (uint32_t f = 0; f < mesh->faceCount; f++) {
        const Face3ds& face = mesh->faces[f];
        // Corners in reverse order, (c, b, a): the engine winds the other way.
        const uint16_t corners[3] = {face.v3, face.v2, face.v1};
        CModelTri& tri = pModel->m_pTris[pModel->m_nTris];
        CTriUVs& uvs = pModel->m_pTriUVs[pModel->m_nTris];
        pModel->m_nTris++;
        for (int c = 0; c < 3; c++) {
            tri.m_Corners[c] = static_cast<uint16_t>(corners[c] + base);
            uvs.m_uv[c][0] = ownUVs ? mesh->texVertices[corners[c]].u : kDefaultUVs[c][0];
            uvs.m_uv[c][1] = ownUVs ? mesh->texVertices[corners[c]].v : kDefaultUVs[c][1];
        }
    }

    node->m_iFirstVert = static_cast<uint16_t>(base);
    // A model of exactly 65536 vertices ends past uint16; the range is always
    // walked as first + vertex list count.
    node->m_iEndVert = static_cast<uint16_t>(base + n);
    node->m_pVertexList = static_cast<uint16_t*>(ModelAllocArray(n, sizeof(uint16_t)));
    if (!node->m_pVertexList) return false;
    node->m_nVertexList = n;
    node->m_Box = StartBox();
    for (uint32_t i = 0; i < n; i++) {
        node->m_pVertexList[i] = static_cast<uint16_t>(base + i);
        CModelVert& vert = pModel->m_pVerts[base + i];
        vert.m_vPos[0] = mesh->vertices[i].x;
        vert.m_vPos[1] = mesh->vertices[i].y;
        vert.m_vPos[2] = mesh->vertices[i].z;
        Widen(&node->m_Box, vert.m_vPos);
    }
    pModel->m_nVerts += n;
    return true;
}

// Gives every vertex the index of the node that owns it.
bool AssignVertexNodes(CModel* pModel, const CModelNode* node) {
    if (node->m_Flags & kNodeOwnsVerts) {
        uint32_t first = node->m_iFirstVert;
        for (uint32_t i = first; i < first + node->m_nVertexList; i++) {
            if (!MODEL_CHECK(i < pModel->m_nVerts, "meshport")) return false;
            pModel->m_pVerts[i].m_iNode = static_cast<uint8_t>(node->m_iIndex);
        }
    }
    for (uint32_t c = 0; c < node->m_nChildren; c++)
        if (!AssignVertexNodes(pModel, &node->m_pChildren[c])) return false;
    return true;
}

// Points the nodes at this file's meshes: the first to the root, mesh i + 1
// to child i.
void SetSourceMeshes(CModel* pModel, MeshList& list) {
    CModelNode& root = pModel->m_RootNode;
    root.m_pSourceMesh = list.meshes[0];
    for (uint32_t c = 0; c < root.m_nChildren; c++)
        root.m_pChildren[c].m_pSourceMesh = list.meshes[c + 1];
}

void ClearSourceMeshes(CModelNode* node) {
    node->m_pSourceMesh = nullptr;
    for (uint32_t c = 0; c < node->m_nChildren; c++)
        ClearSourceMeshes(&node->m_pChildren[c]);
}

// Keyframe j of one anim node, depth first: its transform, its children,
// then its vertices.
MeshportImport StoreKeyFrame(CAnimNode* an, uint32_t j, bool checkCounts,
                             MeshportCounts* mismatch) {
    const CModelNode* node = an->m_pNode;
    const auto* mesh = static_cast<const MeshRecord3ds*>(node ? node->m_pSourceMesh : nullptr);
    if (!mesh || !an->m_pKeyFrames) return kImportFailed;

    // The rows of the rotation are the mesh's X, Y and Z axes.
    Matrix4 rot = IdentityMatrix();
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            rot.m[r * 4 + c] = mesh->localMatrix[r * 3 + c];
    CNodeKeyFrame& key = an->m_pKeyFrames[j];
    key.m_vPos[0] = key.m_vPos[1] = key.m_vPos[2] = 0.0f;
    key.m_Rot = MatrixToQuat(rot);

    for (uint32_t c = 0; c < an->m_nChildren; c++) {
        MeshportImport r = StoreKeyFrame(&an->m_pChildren[c], j, checkCounts, mismatch);
        if (r != kImportOk) return r;
    }

    if (!(node->m_Flags & kNodeDeforming)) return kImportOk;
    uint32_t n = node->m_nVertexList;
    if (checkCounts && mesh->vertexCount != n) {
        if (mismatch) {
            mismatch->meshCount = mesh->vertexCount;
            mismatch->nodeCount = static_cast<int>(n);
            mismatch->meshName = MeshName(mesh);
            mismatch->nodeName = QuotedName(node->m_pName, sizeof(mesh->name));
        }
        return kImportCountMismatch;
    }
    if (!an->m_TempVertices || mesh->vertexCount < n) return kImportFailed;
    float* dst = an->m_TempVertices + static_cast<size_t>(j) * n * 3;
    for (uint32_t i = 0; i < n; i++) {
        dst[i * 3 + 0] = mesh->vertices[i].x;
        dst[i * 3 + 1] = mesh->vertices[i].y;
        dst[i * 3 + 2] = mesh->vertices[i].z;
    }
    return kImportOk;
}

// Quantizes every deforming anim node; the others get the neutral frame.
bool QuantizeTree(CAnimNode* an) {
    if (an->m_pNode && (an->m_pNode->m_Flags & kNodeDeforming)) {
        if (!QuantizeAnimNode(an)) return false;
    } else {
        for (int a = 0; a < 3; a++) {
            an->m_vScale[a] = 1.0f;
            an->m_vTranslation[a] = 0.0f;
        }
    }
    ModelFree(an->m_TempVertices);
    an->m_TempVertices = nullptr;
    for (uint32_t c = 0; c < an->m_nChildren; c++)
        if (!QuantizeTree(&an->m_pChildren[c])) return false;
    return true;
}

void FreeTempVertices(CAnimNode* an) {
    ModelFree(an->m_TempVertices);
    an->m_TempVertices = nullptr;
    for (uint32_t c = 0; an->m_pChildren && c < an->m_nChildren; c++)
        FreeTempVertices(&an->m_pChildren[c]);
}

// The weights of the sweep between two keyframes: 0, 0.01, ... accumulated in
// single precision while at most 1, which makes 101 with the last just below 1.
std::vector<float> SweepWeights() {
    std::vector<float> weights;
    for (float t = 0.0f; t <= 1.0f; t += 0.01f)
        weights.push_back(t);
    return weights;
}

// True when every node matrix is the same at every weight of the sweep from
// keyframe k to k + 1 and turns no axis into another (only its diagonal and
// translation are set). Each model-space coordinate of a vertex then moves
// monotonically with the weight, so the first and last weights give the very
// box the whole sweep gives.
bool SweepIsMonotone(CModel* pModel, CModelAnim* pAnim, uint32_t k,
                     const std::vector<float>& weights) {
    EvalNodeMatrices(pModel, pAnim, pAnim, k, k + 1, weights.front());
    std::vector<Matrix4> first(pModel->m_pNodeMatrices,
                               pModel->m_pNodeMatrices + pModel->m_nMatrices);
    for (const Matrix4& m : first) {
        if (m.m[1] != 0.0f || m.m[2] != 0.0f || m.m[4] != 0.0f || m.m[6] != 0.0f ||
            m.m[8] != 0.0f || m.m[9] != 0.0f || !AllFinite(m.m, 12))
            return false;
    }
    for (float t : weights) {
        EvalNodeMatrices(pModel, pAnim, pAnim, k, k + 1, t);
        if (memcmp(first.data(), pModel->m_pNodeMatrices, first.size() * sizeof(Matrix4)) != 0)
            return false;
    }
    return true;
}

MeshportResult Failure(MeshportStatus status, const char* message, std::string detail = "") {
    MeshportResult r;
    r.status = status;
    r.message = message;
    r.detail = std::move(detail);
    return r;
}

// The message of a failed import, and under it the file and the reason.
MeshportResult ImportFailure(MeshportImport r, const MeshportCounts& counts,
                             const std::vector<std::string>& files, size_t failed,
                             const std::string& why, uint32_t firstMeshes) {
    const std::string& file = files[failed];
    switch (r) {
    case kImportCountMismatch: {
        char text[64];
        snprintf(text, sizeof text, kMsgCountMismatch, counts.meshCount, counts.nodeCount);
        // Meshes are matched by place: when the names differ, each file's is told.
        std::string detail = "mesh " + counts.meshName + " has " + N(counts.meshCount) +
                             " vertices in " + file + ", ";
        if (counts.nodeName == counts.meshName)
            detail += N(counts.nodeCount) + " in " + files[0];
        else
            detail += "where the mesh in its place in " + files[0] + ", " + counts.nodeName +
                      ", has " + N(counts.nodeCount) + " (meshes are matched by their place)";
        return Failure(kMeshportCountMismatch, text, detail);
    }
    case kImportTooFewMeshes:
        return Failure(kMeshportLoadFailed, kMsgLoadFailed,
                       file + " has " + Meshes(counts.fileMeshes) + ", " + files[0] + " has " +
                           N(firstMeshes));
    case kImportTooManyVerts:
        return Failure(kMeshportLoadFailed, kMsgTooManyVerts, file + ": " + why);
    case kImportTooManyMeshes:
        return Failure(kMeshportLoadFailed, kMsgTooManyMeshes, file + ": " + why);
    default:
        return Failure(kMeshportLoadFailed, kMsgLoadFailed, why.empty() ? "" : file + ": " + why);
    }
}

// Writes the model beside the output and puts it in the output's place only
// after a complete write, so a failure never leaves a partial file.
bool WriteModelFile(CModel* pModel, const std::string& output, std::string* why) {
    PathWriter write = [pModel](const std::string& temp, std::string*) {
        ByteStream* stream = OpenFileByteStream(temp.c_str(), "wb");
        if (!stream) return false;
        SaveModel(pModel, stream);
        return CloseFileByteStream(stream) != 0;
    };
    return ReplaceFile(output, write, why);
}

} // namespace

namespace {

MeshportImport BuildFromMeshes(CModel* pModel, MeshList& list, uint32_t nKeyFrames,
                               const char* animName, std::string* why) {
    const uint32_t nMeshes = static_cast<uint32_t>(list.meshes.size());
    if (nMeshes > kMaxModelNodes) {
        *why = "holds " + Meshes(nMeshes);
        return kImportTooManyMeshes;
    }
    uint32_t nVerts = 0, nTris = 0; // at most 256 meshes of 16-bit counts
    for (const MeshRecord3ds* m : list.meshes) {
        nVerts += m->vertexCount;
        nTris += m->faceCount;
    }
    if (static_cast<uint64_t>(pModel->m_nVerts) + nVerts > kMaxModelVerts) {
        *why = "its meshes hold " + N(nVerts) + " vertices";
        return kImportTooManyVerts;
    }

    // The arrays are sized once for all meshes of the file.
    if (!GrowArray(&pModel->m_pVerts, pModel->m_nVerts, nVerts) ||
        !GrowArray(&pModel->m_pTris, pModel->m_nTris, nTris) ||
        !GrowArray(&pModel->m_pTriUVs, pModel->m_nTris, nTris))
        return kImportFailed;

    CModelNode& root = pModel->m_RootNode;
    if (nMeshes > 1) {
        root.m_pChildren = NewNodes(nMeshes - 1);
        if (!root.m_pChildren) return kImportFailed;
        root.m_nChildren = nMeshes - 1;
    }
    // Children's vertices first, then the root's.
    for (uint32_t c = 0; c < root.m_nChildren; c++)
        if (!BuildNode(pModel, &root.m_pChildren[c], list.meshes[c + 1])) return kImportFailed;
    if (!BuildNode(pModel, &root, list.meshes[0])) return kImportFailed;
    pModel->m_nBaseVerts = pModel->m_nVerts;

    PruneNodes(&root);
    if (!BuildNodeTables(pModel) || !BuildDeformingTable(pModel) || !AllocNodeMatrices(pModel))
        return kImportFailed;
    if (!AssignVertexNodes(pModel, &root)) return kImportFailed;
    ComputeTriNormals(pModel);
    ComputeVertNormals(pModel);

    ModelFree(pModel->m_pLODTable);
    pModel->m_nLODs = 0;
    pModel->m_pLODTable = static_cast<uint16_t*>(ModelAllocArray(1, sizeof(uint16_t)));
    pModel->m_CommandString = InternString(pModel, "");
    if (!pModel->m_pLODTable || !pModel->m_CommandString) return kImportFailed;

    CModelAnim* anim = AppendAnim(pModel, nKeyFrames, animName ? animName : "");
    if (!anim) return kImportFailed;
    return StoreKeyFrame(&anim->m_RootNode, 0, false, nullptr);
}

} // namespace

MeshportImport ImportFirstFile(CModel* pModel, const char* name, uint32_t nKeyFrames,
                               const char* animName, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    // A model made by CreateModel: the first file gives the whole node tree.
    if (!pModel || !name || nKeyFrames == 0 || pModel->m_RootNode.m_nChildren || pModel->m_nAnims)
        return kImportFailed;
    MeshList list;
    uint32_t found = 0;
    ReadResult read = ReadMeshes(name, 0, true, &list, why, &found);
    if (read == kReadTooFew) *why = "holds no mesh";
    if (read != kReadOk) return kImportFailed;
    MeshportImport r = BuildFromMeshes(pModel, list, nKeyFrames, animName, why);
    // The meshes go with this file; the nodes must not keep pointing at them.
    ClearSourceMeshes(&pModel->m_RootNode);
    return r;
}

MeshportImport ImportNextFile(CModel* pModel, const char* name, uint32_t keyFrame,
                              MeshportCounts* mismatch, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    if (!pModel || !name || pModel->m_nAnims == 0) return kImportFailed;
    CModelAnim* anim = &pModel->m_pAnims[pModel->m_nAnims - 1];
    if (keyFrame >= anim->m_nKeyFrames) return kImportFailed;
    MeshList list;
    uint32_t found = 0;
    ReadResult read =
        ReadMeshes(name, pModel->m_RootNode.m_nChildren + 1, false, &list, why, &found);
    if (read == kReadTooFew) {
        if (mismatch) mismatch->fileMeshes = found;
        return kImportTooFewMeshes;
    }
    if (read != kReadOk) return kImportFailed;
    SetSourceMeshes(pModel, list);
    MeshportImport r = StoreKeyFrame(&anim->m_RootNode, keyFrame, true, mismatch);
    ClearSourceMeshes(&pModel->m_RootNode);
    return r;
}

int QuantizeAnimNode(CAnimNode* pNode) {
    if (!pNode || !pNode->m_pNode || !pNode->m_pAnim) return 0;
    if (!MODEL_CHECK(pNode->m_TempVertices, "meshport")) return 0;
    size_t count =
        static_cast<size_t>(pNode->m_pAnim->m_nKeyFrames) * pNode->m_pNode->m_nVertexList;
    if (!MODEL_CHECK(count > 0, "meshport")) return 0;
    if (!pNode->m_pVertData) return 0;

    const float* v = pNode->m_TempVertices;
    for (int a = 0; a < 3; a++) {
        float lo = kBoxStart, hi = -kBoxStart;
        for (size_t i = 0; i < count; i++) {
            float x = v[i * 3 + a];
            if (!std::isfinite(x)) return 0;
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        float range = hi - lo;
        // A coordinate that is not finite, or a spread beyond float range,
        // cannot be quantized: every byte would decode to NaN.
        if (!std::isfinite(range)) return 0;
        pNode->m_vScale[a] = range / 255.0f;
        pNode->m_vTranslation[a] = lo;
        // 255.9 rather than 255 so that the maximum itself lands on 255.
        float toByte = range != 0.0f ? 255.9f / range : 0.0f;
        for (size_t i = 0; i < count; i++) {
            float q = (v[i * 3 + a] - lo) * toByte;
            pNode->m_pVertData[i * 3 + a] = q >= 255.0f ? 255
                                            : q > 0.0f  ? static_cast<uint8_t>(q)
                                                        : 0;
        }
    }
    return 1;
}

int FinishImport(CModel* pModel, CModelAnim* pAnim) {
    if (!pModel || !pAnim || pAnim->m_nKeyFrames == 0 || !pAnim->m_pKeyFrames) return 0;
    if (!QuantizeTree(&pAnim->m_RootNode)) {
        FreeTempVertices(&pAnim->m_RootNode);
        return 0;
    }
    if (!BuildAnimTables(pModel, pAnim)) return 0;

    CBox animBox = StartBox();
    for (uint32_t k = 0; k < pAnim->m_nKeyFrames; k++) {
        CBox keyBox = StartBox();
        ExtendBox(pModel, pAnim, k, k, 0.0f, &keyBox);
        pAnim->m_pKeyFrames[k].m_Box = keyBox;
        Widen(&animBox, keyBox.m_vMin);
        Widen(&animBox, keyBox.m_vMax);
    }
    const std::vector<float> weights = SweepWeights();
    for (uint32_t k = 0; k + 1 < pAnim->m_nKeyFrames; k++) {
        if (pModel->m_pNodeMatrices && SweepIsMonotone(pModel, pAnim, k, weights)) {
            ExtendBox(pModel, pAnim, k, k + 1, weights.front(), &animBox);
            ExtendBox(pModel, pAnim, k, k + 1, weights.back(), &animBox);
            continue;
        }
        for (float t : weights)
            ExtendBox(pModel, pAnim, k, k + 1, t, &animBox);
    }
    pAnim->m_Box = animBox;
    for (int a = 0; a < 3; a++)
        pAnim->m_vDims[a] = (animBox.m_vMax[a] - animBox.m_vMin[a]) * 0.5f;
    return 1;
}

bool NaturalLess(const std::string& a, const std::string& b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto fold = [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
    };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Compared as numbers of any length: without their leading zeros,
            // the longer run is the larger number, else the first differing digit.
            size_t iEnd = i, jEnd = j;
            while (iEnd < a.size() && digit(a[iEnd]))
                iEnd++;
            while (jEnd < b.size() && digit(b[jEnd]))
                jEnd++;
            while (i + 1 < iEnd && a[i] == '0')
                i++;
            while (j + 1 < jEnd && b[j] == '0')
                j++;
            if (iEnd - i != jEnd - j) return iEnd - i < jEnd - j;
            int c = a.compare(i, iEnd - i, b, j, jEnd - j);
            if (c != 0) return c < 0;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (fold(a[i]) != fold(b[j])) return fold(a[i]) < fold(b[j]);
        i++;
        j++;
    }
    if (i < a.size() || j < b.size()) return i == a.size(); // a prefix comes first
    return a < b; // the same name but for case or leading zeros
}

MeshportResult ConvertMeshFiles(const std::vector<std::string>& files, const std::string& output,
                                const std::string& animName) {
    if (output.empty()) return Failure(kMeshportNoOutput, kMsgNoOutput);
    if (files.empty()) return Failure(kMeshportNoInput, kMsgNoInput);
    std::string input = InputNamedAsOutput(output, files);
    if (!input.empty())
        return Failure(kMeshportOutputIsInput, kMsgOutputIsInput,
                       input + ": also named as the output");
    // A toolkit error of an earlier conversion must not fail this one.
    ClearErrors3ds();

    // One file gives a static model: a single keyframe posed by that file.
    uint32_t nKeyFrames = files.size() > 1 ? static_cast<uint32_t>(files.size() - 1) : 1;

    CModel* model = CreateModel();
    if (!model) return Failure(kMeshportLoadFailed, kMsgNotEnoughMemory);
    MeshportCounts counts;
    std::string why;
    size_t at = 0;
    MeshportImport r = ImportFirstFile(model, files[0].c_str(), nKeyFrames, animName.c_str(), &why);
    uint32_t firstMeshes = model->m_RootNode.m_nChildren + 1;
    for (size_t i = 1; r == kImportOk && i < files.size(); i++) {
        at = i;
        r = ImportNextFile(model, files[i].c_str(), static_cast<uint32_t>(i - 1), &counts, &why);
    }
    if (r != kImportOk) {
        FreeModel(model);
        return ImportFailure(r, counts, files, at, why, firstMeshes);
    }
    CModelAnim* anim = &model->m_pAnims[model->m_nAnims - 1];
    if (!FinishImport(model, anim)) {
        FreeModel(model);
        return Failure(kMeshportLoadFailed, kMsgLoadFailed,
                       "the poses cannot be quantized (coordinates too far apart)");
    }
    MeshportResult done;
    done.status = kMeshportOk;
    done.nodes = model->m_nNodes;
    done.vertices = model->m_nVerts;
    done.keyFrames = anim->m_nKeyFrames;
    bool written = WriteModelFile(model, output, &why);
    FreeModel(model);
    if (!written) return Failure(kMeshportWriteFailed, kMsgWriteFailed, output + ": " + why);
    return done;
}
