/*
 * Builds the in-memory ABC models the converter tests use, runs the converter in memory or as a
 * shell command, and reads written 3DS files back through the toolkit. MakeModel and
 * MakeDeformingModel create the node tree first, then vertices and triangles that refer to
 * pre-order node indices, then each animation's keyframes, calling BuildAnimTables once an
 * animation's data is complete. ModelPositions evaluates an animation while leaving stored
 * positions untouched. Loaded3ds clears the toolkit's global error state when it is built and when
 * it is destroyed, and ChunkTree, ChunkAt and ChildrenOf walk the loaded chunks through their
 * child and sibling links.
 */
#include "meshback_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "bytestream.h"

namespace mb {

using fixture::AddChildren;
using fixture::ModelPtr;

// Body angles about y of 0.4, 0.9 and 1.7, so the converted rotation keys turn by 0.4, then 0.5,
// then 0.8.
const AnimPlan kWalk = {"Walk", {0.4f, 0.9f, 1.7f}};
const AnimPlan kWave = {"Wave", {0.0f, 0.3f}};

// Sessions are expected to begin their standard output with exactly these bytes, blank line
// included, so the text must match the converter's banner character for character.
const char kBanner[] = "MESHBACK v1.00\n"
                       "Converts a Talverin ABC model into a 3D Studio mesh file.\n"
                       "Part of the Talverin content-pipeline tools.\n\n";

namespace {

// Node indices in pre-order.
enum { kBody = 0, kArm = 1, kHand = 2, kHelper = 3, kEmpty = 4 };

// Writes keyframes for an animation node and then recursively for every descendant. Only the body
// moves: at key k it sits at (1 + k, 2, 3k), turned by angles[k] about y as the quaternion (0,
// sin(a/2), 0, cos(a/2)). For Walk at k = 1 that is (2, 2, 3) with (0, sin 0.45, 0, cos 0.45). The
// caller must give every node nKeys keyframes and an up entry for each node index.
void FillAnimNode(CAnimNode* an, uint32_t nKeys, const AnimPlan& plan, const float up[]) {
    int index = an->m_pNode->m_iIndex;
    for (uint32_t k = 0; k < nKeys; k++) {
        CNodeKeyFrame& key = an->m_pKeyFrames[k];
        if (index == kBody) {
            float half = plan.angles[k] * 0.5f;
            key.m_vPos[0] = 1.0f + k;
            key.m_vPos[1] = 2.0f;
            key.m_vPos[2] = 3.0f * k;
            key.m_Rot = Quat{0.0f, std::sin(half), 0.0f, std::cos(half)};
        } else {
            // Zero x and z with identity rotation keep each child on its parent's y axis, so
            // turning the body about y never moves the children sideways.
            key.m_vPos[0] = key.m_vPos[2] = 0.0f;
            key.m_vPos[1] = up[index];
            key.m_Rot = Quat{0.0f, 0.0f, 0.0f, 1.0f};
        }
    }
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        FillAnimNode(&an->m_pChildren[i], nKeys, plan, up);
}

} // namespace

// Nodes come first so FinishNodes runs before vertices and triangles use the pre-order indices in
// the enum; animations come last, one per plan, in the given order.
ModelPtr MakeModel(const std::vector<AnimPlan>& anims, unsigned options) {
    ModelPtr m(CreateModel());
    CModel* p = m.get();
    CModelNode& body = p->m_RootNode;
    body.m_pName = InternString(p, "body");
    body.m_Flags = kNodeOwnsVerts;
    // With kEmptyGeometryNode a third child, "empty", joins the body; no owner entry names index
    // 4, so it is flagged with geometry yet owns no vertex, which the converter warns about.
    CModelNode* kids = (options & kEmptyGeometryNode)
                           ? AddChildren(p, &body, {"LeftUpperArm", "helper", "empty"})
                           : AddChildren(p, &body, {"LeftUpperArm", "helper"});
    kids[0].m_Flags = kNodeOwnsVerts;
    kids[1].m_Flags = kNodeEmpty;
    if (options & kEmptyGeometryNode) kids[2].m_Flags = kNodeOwnsVerts;
    CModelNode* hand = AddChildren(p, &kids[0], {"hand"});
    hand->m_Flags = kNodeOwnsVerts;
    fixture::FinishNodes(p);

    // Vertices of different nodes are interleaved, so the converter must gather each node's
    // vertices rather than take a contiguous run: body owns 0, 1, 3 and 9.
    const uint8_t owner[10] = {kBody, kBody, kArm, kBody, kArm, kArm, kHand, kHand, kHand, kBody};
    p->m_nVerts = p->m_nBaseVerts = 10;
    p->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(10, sizeof(CModelVert)));
    for (uint32_t i = 0; i < 10; i++) {
        CModelVert& v = p->m_pVerts[i];
        v.m_vPos[0] = i + 0.5f;
        v.m_vPos[1] = 10.0f + i;
        v.m_vPos[2] = 20.0f + i;
        v.m_u = 0.01f * i;
        v.m_v = 0.5f + 0.01f * i;
        v.m_iNode = owner[i];
    }
    // The hand's triangle lists its corners in descending order, so a mesh's vertex order and its
    // face corner order differ.
    const uint16_t corners[4][3] = {{0, 1, 3}, {0, 3, 9}, {2, 4, 5}, {8, 7, 6}};
    p->m_nTris = 4;
    p->m_pTris = static_cast<CModelTri*>(ModelAllocArray(4, sizeof(CModelTri)));
    p->m_pTriUVs = static_cast<CTriUVs*>(ModelAllocArray(4, sizeof(CTriUVs)));
    p->m_pProjUVs = static_cast<CTriUVs*>(ModelAllocArray(4, sizeof(CTriUVs)));
    for (uint32_t t = 0; t < 4; t++) {
        std::copy(corners[t], corners[t] + 3, p->m_pTris[t].m_Corners);
        p->m_pTris[t].m_iNode = owner[corners[t][0]];
        for (int c = 0; c < 3; c++) {
            // Each corner gets its own pair: triangle 2, corner 1 gets (0.55, 0.45).
            p->m_pTriUVs[t].m_uv[c][0] = 0.1f + 0.2f * t + 0.05f * c;
            p->m_pTriUVs[t].m_uv[c][1] = 0.9f - 0.2f * t - 0.05f * c;
        }
    }
    // Vertex texture coordinates travel only in the strips section.
    if (options & kWithStrips) {
        // One strip word is allocated so the model carries a strips section; its value is not set
        // here.
        p->m_nStripWords = 1;
        p->m_pStripWords = static_cast<uint32_t*>(ModelAllocArray(1, 4));
    }

    // Indexed by pre-order node index: arm 1 above body, hand 0.5 above arm, helper 4 above body;
    // body and the optional empty node use 0.
    const float up[] = {0.0f, 1.0f, 0.5f, 4.0f, 0.0f};
    for (const AnimPlan& plan : anims) {
        uint32_t nKeys = static_cast<uint32_t>(plan.angles.size());
        // BuildAnimTables runs only after FillAnimNode has written every node's keys for this
        // animation.
        CModelAnim* anim = AppendAnim(p, nKeys, plan.name);
        FillAnimNode(&anim->m_RootNode, nKeys, plan, up);
        BuildAnimTables(p, anim);
    }
    return m;
}

namespace {

// Rotation by angle about one of the model's axes (0 x, 1 y, 2 z).
Quat AxisQuat(int axis, float angle) {
    float v[3] = {0.0f, 0.0f, 0.0f};
    v[axis] = std::sin(angle * 0.5f);
    return Quat{v[0], v[1], v[2], std::cos(angle * 0.5f)};
}

void SetKey(CAnimNode* an, uint32_t k, float x, float y, float z, const Quat& rot) {
    an->m_pKeyFrames[k] = CNodeKeyFrame{{x, y, z}, rot};
}

// One animation of the deforming model; rest selects the second one.
void FillDeformingAnim(CModel* p, CModelAnim* anim, bool rest) {
    CAnimNode* body = &anim->m_RootNode;
    CAnimNode* arm = &body->m_pChildren[0];
    CAnimNode* ghost = &body->m_pChildren[1];
    CAnimNode* hand = &arm->m_pChildren[0];
    // Rest shifts positions, angles and, through r below, every vertex byte, so none of its
    // transforms or bytes matches Swing.
    float shift = rest ? 0.5f : 0.0f;
    for (uint32_t k = 0; k < anim->m_nKeyFrames; k++) {
        float f = static_cast<float>(k);
        SetKey(body, k, 1.0f + f - shift, 2.0f, 3.0f * f, AxisQuat(1, 0.3f + 0.4f * f + shift));
        SetKey(arm, k, 1.2f, 1.5f + shift, 0.0f, AxisQuat(0, 0.2f + 0.5f * f - shift));
        SetKey(hand, k, 0.0f, 0.8f, 0.1f + shift, AxisQuat(2, 0.7f - 0.3f * f));
        SetKey(ghost, k, 0.0f, 4.0f, 0.0f, Quat{0.0f, 0.0f, 0.0f, 1.0f});
    }
    // Arm: every vertex at one height, so no step on y.
    const float armScale[3] = {0.01f, 0.0f, 0.02f}, armTrans[3] = {-0.5f, 0.3f, -1.0f};
    const float handScale[3] = {0.02f, 0.01f, 0.03f}, handTrans[3] = {0.0f, 0.5f, 0.0f};
    for (int a = 0; a < 3; a++) {
        arm->m_vScale[a] = armScale[a];
        arm->m_vTranslation[a] = armTrans[a];
        hand->m_vScale[a] = handScale[a];
        hand->m_vTranslation[a] = handTrans[a];
    }
    int r = rest ? 7 : 0;
    for (uint32_t k = 0; k < anim->m_nKeyFrames; k++) {
        for (uint32_t j = 0; j < 4; j++) {
            // Arm bytes run keyframe by keyframe, four vertices of three bytes each: key 2, vertex
            // 1 starts at (2 * 4 + 1) * 3 = 27 and holds (50, 0, 88) in Swing.
            uint8_t* b = &arm->m_pVertData[(k * 4 + j) * 3];
            b[0] = static_cast<uint8_t>(10 * j + 20 * k + r);
            b[1] = 0;
            // The largest byte written, this one at j = 3 in Swing's key 2, is 168, so no value
            // wraps in the cast.
            b[2] = static_cast<uint8_t>(30 + 40 * j + 9 * k + r);
        }
        for (uint32_t j = 0; j < 3; j++) {
            // Hand bytes use three vertices per key: key 1, vertex 2 starts at 15 and holds (75,
            // 140, 17) in Swing.
            uint8_t* b = &hand->m_pVertData[(k * 3 + j) * 3];
            b[0] = static_cast<uint8_t>(50 + 10 * j + 5 * k + r);
            b[1] = static_cast<uint8_t>(100 + 20 * j + r);
            b[2] = static_cast<uint8_t>(7 * j + 3 * k + r);
        }
    }
    BuildAnimTables(p, anim);
}

} // namespace

ModelPtr MakeDeformingModel() {
    ModelPtr m(CreateModel());
    CModel* p = m.get();
    CModelNode& body = p->m_RootNode;
    body.m_pName = InternString(p, "body");
    body.m_Flags = kNodeOwnsVerts;
    CModelNode* kids = AddChildren(p, &body, {"arm", "ghost"});
    kids[0].m_Flags = kNodeOwnsVerts | kNodeDeforming;
    fixture::SetVertexList(&kids[0], {4, 5, 6, 7});
    // Ghost is flagged with geometry, but no owner entry names index 3, so it owns no vertex.
    kids[1].m_Flags = kNodeOwnsVerts;
    CModelNode* hand = AddChildren(p, &kids[0], {"hand"});
    hand->m_Flags = kNodeOwnsVerts | kNodeDeforming;
    fixture::SetVertexList(hand, {8, 9, 10});
    fixture::FinishNodes(p);
    // Pre-order: body 0, arm 1, hand 2, ghost 3.
    fixture::SetGeometry(p, 11, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10});
    const uint8_t owner[11] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2};
    // Only body's rigid vertices get stored positions here; the deforming ones are set from their
    // bytes at the end.
    const float bodyVerts[4][3] = {{-1, 0, 0}, {1, 0, 0}, {1, 2, 0}, {-1, 2, 0}};
    for (uint32_t v = 0; v < 11; v++) {
        p->m_pVerts[v].m_iNode = owner[v];
        if (v < 4) std::copy(bodyVerts[v], bodyVerts[v] + 3, p->m_pVerts[v].m_vPos);
    }
    for (uint32_t t = 0; t < p->m_nTris; t++) {
        p->m_pTris[t].m_iNode = owner[p->m_pTris[t].m_Corners[0]];
        for (int c = 0; c < 3; c++) {
            // Values depend on the triangle index, so vertex 0, shared by triangles 0 and 1, has
            // (0.05, 0.9) in one and (0.15, 0.82) in the other.
            p->m_pTriUVs[t].m_uv[c][0] = 0.05f + 0.1f * t + 0.03f * c;
            p->m_pTriUVs[t].m_uv[c][1] = 0.9f - 0.08f * t - 0.02f * c;
        }
    }
    FillDeformingAnim(p, AppendAnim(p, 3, "Swing"), false);
    FillDeformingAnim(p, AppendAnim(p, 2, "Rest"), true);
    // The deforming vertices keep their keyframe-0 bytes, as evaluation
    // leaves them.
    EvalDeformVerts(p, &p->m_pAnims[0], &p->m_pAnims[0], 0, 0, 0.0f);
    return m;
}

// Saves every stored position, evaluates node matrices and deforming vertices at keyframe k,
// transforms each vertex by its owner node's matrix, then puts the saved positions back so the
// model can be saved or evaluated again unchanged. Output coordinate i is row i of the matrix
// applied to (x, y, z, 1), with the translation in entry 4i + 3.
std::vector<std::array<float, 3>> ModelPositions(CModel* model, CModelAnim* anim, uint32_t k) {
    std::vector<std::array<float, 3>> stored(model->m_nVerts), out(model->m_nVerts);
    for (uint32_t v = 0; v < model->m_nVerts; v++)
        std::copy(model->m_pVerts[v].m_vPos, model->m_pVerts[v].m_vPos + 3, stored[v].begin());
    // The same animation and keyframe on both ends give keyframe k alone; the node matrices are
    // what the loop below reads.
    EvalNodeMatrices(model, anim, anim, k, k, 0.0f);
    EvalDeformVerts(model, anim, anim, k, k, 0.0f);
    for (uint32_t v = 0; v < model->m_nVerts; v++) {
        const Matrix4& m = model->m_pNodeMatrices[model->m_pVerts[v].m_iNode];
        const float* p = model->m_pVerts[v].m_vPos;
        for (int i = 0; i < 3; i++)
            out[v][i] =
                m.m[4 * i] * p[0] + m.m[4 * i + 1] * p[1] + m.m[4 * i + 2] * p[2] + m.m[4 * i + 3];
    }
    for (uint32_t v = 0; v < model->m_nVerts; v++)
        std::copy(stored[v].begin(), stored[v].end(), model->m_pVerts[v].m_vPos);
    return out;
}

void WriteModel(CModel* model, const std::string& path) {
    testkit::WriteBytes(path, fixture::SaveToBytes(model));
}

Session RunSession(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = RunMeshback(args, in, out, err);
    return Session{status, out.str(), err.str()};
}

std::string BinDir() {
    const char* dir = getenv("TALV_BIN_DIR");
    return dir ? dir : "";
}

// Standard input comes from /dev/null so a menu question reads end of input instead of waiting,
// and the capture files are removed afterwards so folder listings don't see them. Status is -1
// when the shell did not exit normally. Only dir is quoted here, so callers quote paths inside
// command themselves.
CommandRun RunCommand(const std::string& dir, const std::string& command) {
    std::string cmd = "cd '" + dir + "' && " + command + " </dev/null >stdout.txt 2>stderr.txt";
    int raw = std::system(cmd.c_str());
    CommandRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir + "/stdout.txt"),
                   ReadText(dir + "/stderr.txt")};
    std::filesystem::remove(dir + "/stdout.txt");
    std::filesystem::remove(dir + "/stderr.txt");
    return run;
}

bool OnPath(const std::string& program) {
    return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

std::array<float, 3> ToFileAxes(const std::array<float, 3>& p) {
    return {-p[0], p[2], p[1]};
}

// Each toolkit step runs only while no error is flagged; on any error the database is deleted,
// giving the empty state tests check through db. An opened file stays for the destructor to close.
Loaded3ds::Loaded3ds(const std::string& path) {
    ClearErrors3ds();
    file = OpenDataFile3ds(path.c_str(), "r");
    if (!errorflag3ds) NewDatabase3ds(&db);
    if (!errorflag3ds) LoadDatabase3ds(file, db);
    if (errorflag3ds) DeleteDatabase3ds(&db);
}

// Runs for loaded and failed objects alike; clearing errors at the end keeps this file's toolkit
// state from reaching later tests.
Loaded3ds::~Loaded3ds() {
    DeleteDatabase3ds(&db);
    if (file) CloseDataFile3ds(file);
    ClearErrors3ds();
}

namespace {

// Depth-first walk over a sibling list, writing each chunk before its children with one more space
// of indent. A memory-only chunk is skipped together with its whole subtree, since continue comes
// before the recursion.
void AddTree(Chunk3dsNode* c, int depth, std::vector<std::string>& lines) {
    for (; c; c = c->sibling) {
        if (LookupTag3ds(static_cast<uint16_t>(c->tag))->kind == TAGKIND_MEMORY) continue;
        char text[16];
        snprintf(text, sizeof(text), "%04X", static_cast<unsigned>(c->tag));
        lines.push_back(std::string(depth, ' ') + text);
        AddTree(c->children, depth + 1, lines);
    }
}

} // namespace

// Cuts the top chunk's sibling link for the walk, so only the top chunk's own tree is listed, and
// restores it so the database is unchanged. A null db or missing top chunk gives no lines.
std::vector<std::string> ChunkTree(Database3ds* db) {
    std::vector<std::string> lines;
    if (db && db->topchunk) {
        Chunk3dsNode* top = db->topchunk;
        Chunk3dsNode* next = top->sibling;
        top->sibling = nullptr;
        AddTree(top, 0, lines);
        top->sibling = next;
    }
    return lines;
}

// Each tag is searched among the children of the chunk reached so far; a miss leaves null, which
// the next step or the return passes on. An empty path returns the top chunk itself.
Chunk3dsNode* ChunkAt(Database3ds* db, std::initializer_list<uint16_t> path) {
    Chunk3dsNode* c = db ? db->topchunk : nullptr;
    for (uint16_t tag : path) {
        if (!c) return nullptr;
        Chunk3dsNode* found = nullptr;
        FindNextChunk3ds(c->children, tag, &found);
        c = found;
    }
    return c;
}

std::vector<Chunk3dsNode*> ChildrenOf(Chunk3dsNode* parent, uint16_t tag) {
    std::vector<Chunk3dsNode*> out;
    for (Chunk3dsNode* c = parent ? parent->children : nullptr; c; c = c->sibling)
        if (c->tag == tag) out.push_back(c);
    return out;
}

} // namespace mb
