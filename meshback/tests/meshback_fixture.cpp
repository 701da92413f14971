#include "meshback_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "bytestream.h"

namespace mb {

using fixture::AddChildren;
using fixture::ModelPtr;

const AnimPlan kWalk = {"Walk", {0.4f, 0.9f, 1.7f}};
const AnimPlan kWave = {"Wave", {0.0f, 0.3f}};

const char kBanner[] = "MESHBACK v1.00\n"
                       "Converts a Talverin ABC model into a 3D Studio mesh file.\n"
                       "Part of the Talverin content-pipeline tools.\n\n";

namespace {

// Node indices in pre-order.
enum { kBody = 0, kArm = 1, kHand = 2, kHelper = 3, kEmpty = 4 };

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
            key.m_vPos[0] = key.m_vPos[2] = 0.0f;
            key.m_vPos[1] = up[index];
            key.m_Rot = Quat{0.0f, 0.0f, 0.0f, 1.0f};
        }
    }
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        FillAnimNode(&an->m_pChildren[i], nKeys, plan, up);
}

} // namespace

ModelPtr MakeModel(const std::vector<AnimPlan>& anims, unsigned options) {
    ModelPtr m(CreateModel());
    CModel* p = m.get();
    CModelNode& body = p->m_RootNode;
    body.m_pName = InternString(p, "body");
    body.m_Flags = kNodeOwnsVerts;
    CModelNode* kids = (options & kEmptyGeometryNode)
                           ? AddChildren(p, &body, {"LeftUpperArm", "helper", "empty"})
                           : AddChildren(p, &body, {"LeftUpperArm", "helper"});
    kids[0].m_Flags = kNodeOwnsVerts;
    kids[1].m_Flags = kNodeEmpty;
    if (options & kEmptyGeometryNode) kids[2].m_Flags = kNodeOwnsVerts;
    CModelNode* hand = AddChildren(p, &kids[0], {"hand"});
    hand->m_Flags = kNodeOwnsVerts;
    fixture::FinishNodes(p);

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
    const uint16_t corners[4][3] = {{0, 1, 3}, {0, 3, 9}, {2, 4, 5}, {8, 7, 6}};
    p->m_nTris = 4;
    p->m_pTris = static_cast<CModelTri*>(ModelAllocArray(4, sizeof(CModelTri)));
    p->m_pTriUVs = static_cast<CTriUVs*>(ModelAllocArray(4, sizeof(CTriUVs)));
    p->m_pProjUVs = static_cast<CTriUVs*>(ModelAllocArray(4, sizeof(CTriUVs)));
    for (uint32_t t = 0; t < 4; t++) {
        std::copy(corners[t], corners[t] + 3, p->m_pTris[t].m_Corners);
        p->m_pTris[t].m_iNode = owner[corners[t][0]];
    }
    // Vertex texture coordinates travel only in the strips section.
    if (options & kWithStrips) {
        p->m_nStripWords = 1;
        p->m_pStripWords = static_cast<uint32_t*>(ModelAllocArray(1, 4));
    }

    const float up[] = {0.0f, 1.0f, 0.5f, 4.0f, 0.0f};
    for (const AnimPlan& plan : anims) {
        uint32_t nKeys = static_cast<uint32_t>(plan.angles.size());
        CModelAnim* anim = AppendAnim(p, nKeys, plan.name);
        FillAnimNode(&anim->m_RootNode, nKeys, plan, up);
        BuildAnimTables(p, anim);
    }
    return m;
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

Loaded3ds::Loaded3ds(const std::string& path) {
    ClearErrors3ds();
    file = OpenDataFile3ds(path.c_str(), "r");
    if (!errorflag3ds) NewDatabase3ds(&db);
    if (!errorflag3ds) LoadDatabase3ds(file, db);
    if (errorflag3ds) DeleteDatabase3ds(&db);
}

Loaded3ds::~Loaded3ds() {
    DeleteDatabase3ds(&db);
    if (file) CloseDataFile3ds(file);
    ClearErrors3ds();
}

namespace {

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
