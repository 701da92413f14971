/*
 * Builds the test models and moves them between models and file bytes. Models are put together
 * field by field with the model allocator. FinishNodes then builds the node tables, the deforming
 * table and the matrices, and it must run before any animation is appended: FillAnim reads each
 * anim node's node flags and vertex list, and BuildAnimTables finishes each animation.
 * SaveToBytes, LoadFromBytes and LoadFromFile wrap the memory and file ByteStreams. ReadSections,
 * FindIn, BodyOf and Rechain split a saved file into named section bodies and chain them again, so
 * tests can reorder, drop or add sections.
 */
#include "model_fixture.h"

#include <cstdio>
#include <cstring>

#include "bytestream.h"
#include "test_files.h"

namespace fixture {

// Replaces the node's child array with one new child per name and returns it, so the caller can
// set flags or nest further.
CModelNode* AddChildren(CModel* m, CModelNode* node, std::initializer_list<const char*> names) {
    node->m_nChildren = static_cast<uint32_t>(names.size());
    node->m_pChildren = NewNodes(node->m_nChildren);
    uint32_t i = 0;
    for (const char* name : names)
        node->m_pChildren[i++].m_pName = InternString(m, name);
    return node->m_pChildren;
}

void SetVertexList(CModelNode* node, std::initializer_list<uint16_t> list) {
    node->m_nVertexList = static_cast<uint32_t>(list.size());
    // Two-byte elements, one per listed vertex.
    node->m_pVertexList = static_cast<uint16_t*>(ModelAllocArray(list.size(), 2));
    uint32_t i = 0;
    for (uint16_t v : list)
        node->m_pVertexList[i++] = v;
}

// Tables first, then the deforming table, then the matrices. Call it once the tree and geometry
// are complete and before AppendAnim.
void FinishNodes(CModel* m) {
    BuildNodeTables(m);
    BuildDeformingTable(m);
    AllocNodeMatrices(m);
}

// Deterministic data. Vertex 1 sits at (2, -0.5, 0.25). Corner i gets u = 0.125 + 0.0625 * (i % 7)
// and v = 0.75 - 0.03125 * (i % 5), so corner 0 is (0.125, 0.75). Projected UVs are only
// allocated.
void SetGeometry(CModel* m, uint32_t nVerts, std::initializer_list<uint16_t> corners) {
    m->m_nVerts = m->m_nBaseVerts = nVerts;
    m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(nVerts, sizeof(CModelVert)));
    for (uint32_t v = 0; v < nVerts; v++) {
        CModelVert& vert = m->m_pVerts[v];
        vert.m_vPos[0] = 1.0f + v;
        vert.m_vPos[1] = -0.5f * v;
        vert.m_vPos[2] = 0.25f * (v % 3);
        vert.m_Normal[0] = static_cast<int8_t>(v * 10);
        vert.m_Normal[1] = -127;
        vert.m_Normal[2] = static_cast<int8_t>(-3 - v);
    }
    m->m_nTris = static_cast<uint32_t>(corners.size() / 3);
    m->m_pTris = static_cast<CModelTri*>(ModelAllocArray(m->m_nTris, sizeof(CModelTri)));
    m->m_pTriUVs = static_cast<CTriUVs*>(ModelAllocArray(m->m_nTris, sizeof(CTriUVs)));
    m->m_pProjUVs = static_cast<CTriUVs*>(ModelAllocArray(m->m_nTris, sizeof(CTriUVs)));
    uint32_t i = 0;
    for (uint16_t c : corners) {
        m->m_pTris[i / 3].m_Corners[i % 3] = c;
        m->m_pTriUVs[i / 3].m_uv[i % 3][0] = 0.125f + 0.0625f * (i % 7);
        m->m_pTriUVs[i / 3].m_uv[i % 3][1] = 0.75f - 0.03125f * (i % 5);
        i++;
    }
    // Only x and z of each triangle normal are set. z = 127 is the byte the layout test reads at
    // 124.
    for (uint32_t t = 0; t < m->m_nTris; t++) {
        m->m_pTris[t].m_Normal[0] = static_cast<int8_t>(t);
        m->m_pTris[t].m_Normal[2] = 127;
    }
}

namespace {

// Walks the anim tree, adding one to salt per level so children's data differ. Keyframe 0 gets
// rotation w = 1, odd keyframes get (0, 0.6, 0, 0.8). Deforming nodes get keyframes * list * 3
// vertex bytes, with byte i = i * 37 + salt truncated to 8 bits.
void FillAnim(CModelAnim* anim, CAnimNode* an, uint32_t salt) {
    for (uint32_t k = 0; k < anim->m_nKeyFrames; k++) {
        CNodeKeyFrame& key = an->m_pKeyFrames[k];
        key.m_vPos[0] = 0.5f * k + salt;
        key.m_vPos[1] = -1.0f * k;
        key.m_vPos[2] = 2.0f;
        key.m_Rot = Quat{0.0f, 0.6f * (k % 2), 0.0f, k % 2 ? 0.8f : 1.0f};
    }
    if (an->m_pNode->m_Flags & kNodeDeforming) {
        size_t n = static_cast<size_t>(anim->m_nKeyFrames) * an->m_pNode->m_nVertexList * 3;
        for (size_t i = 0; i < n; i++)
            an->m_pVertData[i] = static_cast<uint8_t>(i * 37 + salt);
        for (int i = 0; i < 3; i++) {
            an->m_vScale[i] = 0.01f * (i + 1) + salt;
            an->m_vTranslation[i] = -1.5f * (i + 1);
        }
    }
    for (uint32_t i = 0; i < an->m_nChildren; i++)
        FillAnim(anim, &an->m_pChildren[i], salt + 1);
}

// With size 2, keyframe 0 spans (-2, -3, -4) to (2, 3, 4). The animation box runs from -6 on every
// axis to (5, 6, 7), and dims are (5.5, 6.5, 7.5).
void SetKeys(CModel* m, CModelAnim* anim, float size) {
    for (uint32_t k = 0; k < anim->m_nKeyFrames; k++) {
        CBox& b = anim->m_pKeyFrames[k].m_Box;
        for (int i = 0; i < 3; i++) {
            b.m_vMin[i] = -size - k - i;
            b.m_vMax[i] = size + 0.5f * k + i;
        }
    }
    // Only keyframe 1 gets a string, so both empty and non-empty keyframe strings are written.
    if (anim->m_nKeyFrames > 1) anim->m_pKeyFrames[1].m_pString = InternString(m, "step");
    for (int i = 0; i < 3; i++) {
        anim->m_Box.m_vMin[i] = -size - 4.0f;
        anim->m_Box.m_vMax[i] = size + 3.0f + i;
        anim->m_vDims[i] = size + 3.5f + i;
    }
}

} // namespace

ModelPtr MakeChain(int depth) {
    ModelPtr m(CreateModel());
    CModelNode* node = &m->m_RootNode;
    // Each pass nests one child named "n" under the last; the root stays unnamed.
    for (int i = 0; i < depth; i++)
        node = AddChildren(m.get(), node, {"n"});
    FinishNodes(m.get());
    return m;
}

ModelPtr MakeExampleModel() {
    ModelPtr m(CreateModel());
    CModelNode& root = m->m_RootNode;
    root.m_pName = InternString(m.get(), "root");
    // 0x06 in the file, as the layout test checks at offset 236.
    root.m_Flags = kNodeOwnsVerts | kNodeDeforming;
    SetVertexList(&root, {0, 1, 2});
    SetGeometry(m.get(), 3, {0, 1, 2});
    FinishNodes(m.get());
    CModelAnim* anim = AppendAnim(m.get(), 1, "Idle");
    FillAnim(anim, &anim->m_RootNode, 0);
    SetKeys(m.get(), anim, 2.0f);
    BuildAnimTables(m.get(), anim);
    return m;
}

ModelPtr MakeRichModel() {
    ModelPtr m(CreateModel());
    CModel* p = m.get();
    p->m_CommandString = InternString(p, "LODSTARTDIST 100;LODMAXDIST 5000");
    CModelNode& root = p->m_RootNode;
    root.m_pName = InternString(p, "root");
    root.m_Flags = kNodeOwnsVerts;
    // Four nodes: root, body, arm and hand. Only body and hand deform.
    CModelNode* kids = AddChildren(p, &root, {"body", "arm"});
    kids[0].m_Flags = kNodeOwnsVerts | kNodeDeforming;
    SetVertexList(&kids[0], {0, 1, 2});
    kids[1].m_Flags = kNodeOwnsVerts;
    CModelNode* hand = AddChildren(p, &kids[1], {"hand"});
    hand->m_Flags = kNodeOwnsVerts | kNodeDeforming;
    SetVertexList(hand, {3, 4, 5});
    for (int i = 0; i < 3; i++) {
        kids[0].m_Box.m_vMin[i] = -1.0f - i;
        kids[0].m_Box.m_vMax[i] = 1.0f + i;
    }
    SetGeometry(p, 6, {0, 1, 2, 2, 1, 0, 3, 4, 5, 0, 3, 5});
    for (uint32_t v = 0; v < 6; v++) {
        // Vertices 0..2 belong to node 1 and 3..5 to node 3. Every triangle says node 1, so a
        // loader that derives the node from the first corner gives triangle 2 node 3.
        p->m_pVerts[v].m_iNode = v < 3 ? 1 : 3;
        p->m_pVerts[v].m_iReplacement = static_cast<uint16_t>(v + 7);
        p->m_pVerts[v].m_iSecondRef = static_cast<uint16_t>(100 + v);
    }
    for (uint32_t t = 0; t < p->m_nTris; t++)
        p->m_pTris[t].m_iNode = 1;
    // Vertex coordinates as the scene exporter's copy from the triangles makes
    // them, so both readers round-trip them.
    for (uint32_t t = 0; t < p->m_nTris; t++)
        for (int c = 0; c < 3; c++) {
            CModelVert& v = p->m_pVerts[p->m_pTris[t].m_Corners[c]];
            v.m_u = p->m_pTriUVs[t].m_uv[c][0];
            v.m_v = p->m_pTriUVs[t].m_uv[c][1];
        }
    // The LOD table holds m_nLODs + 1 entries.
    p->m_nLODs = 2;
    p->m_pLODTable = static_cast<uint16_t*>(ModelAllocArray(3, 2));
    p->m_pLODTable[0] = 3;
    p->m_pLODTable[1] = 5;
    p->m_pLODTable[2] = 7;
    p->m_nStripShorts = 3;
    p->m_pStripShorts = static_cast<uint16_t*>(ModelAllocArray(3, 2));
    for (uint16_t i = 0; i < 3; i++)
        p->m_pStripShorts[i] = static_cast<uint16_t>(i + 1);
    p->m_nStripWords = 2;
    p->m_pStripWords = static_cast<uint32_t*>(ModelAllocArray(2, 4));
    p->m_pStripWords[0] = 10;
    p->m_pStripWords[1] = 0xDEADBEEF;
    p->m_nStripTris = 2;
    // The strip triangles point into m_pTris, in the order 2 then 0.
    p->m_pStripTris = static_cast<CModelTri**>(ModelAllocArray(2, sizeof(CModelTri*)));
    p->m_pStripTris[0] = &p->m_pTris[2];
    p->m_pStripTris[1] = &p->m_pTris[0];
    // Runs after geometry and strips are set, and before the animations.
    FinishNodes(p);

    const char* names[] = {"Walk", "Idle"};
    // Walk gets 3 keyframes, salt 0 and size 3; Idle gets 2 keyframes, salt 10 and size 4.
    uint32_t keys[] = {3, 2};
    for (int a = 0; a < 2; a++) {
        CModelAnim* anim = AppendAnim(p, keys[a], names[a]);
        FillAnim(anim, &anim->m_RootNode, 10u * a);
        SetKeys(p, anim, 3.0f + a);
        BuildAnimTables(p, anim);
    }
    return m;
}

Bytes SaveToBytes(CModel* m) {
    ByteStream* s = NewMemByteStream();
    SaveModel(m, s);
    uint32_t size = 0;
    // The data belongs to the stream, so it is copied before the stream is freed.
    const uint8_t* data = MemByteStreamData(s, &size);
    Bytes out(data, data + size);
    FreeMemByteStream(s);
    return out;
}

ModelPtr LoadFromBytes(const Bytes& bytes, const ModelLoadOptions& options) {
    ByteStream* s = NewMemByteStreamFrom(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ModelPtr m(LoadModel(s, nullptr, options));
    FreeMemByteStream(s);
    return m;
}

ModelPtr LoadFromFile(const Bytes& bytes, const std::string& name,
                      const ModelLoadOptions& options) {
    // Returns nullptr if the temporary file can't be written. The file is removed after loading.
    if (!testkit::WriteBytes(name, bytes)) return nullptr;
    ByteStream* s = OpenFileByteStream(name.c_str(), "rb");
    ModelPtr m(LoadModel(s, nullptr, options));
    CloseFileByteStream(s);
    remove(name.c_str());
    return m;
}

std::vector<Section> ReadSections(const Bytes& b) {
    std::vector<Section> out;
    uint32_t pos = 0;
    // Follows the next offsets from 0 and stops at kNoSection, when fewer than 6 bytes remain, or
    // after 64 sections, so a looping chain still ends.
    while (pos + 6 <= b.size() && out.size() < 64) {
        uint16_t len;
        memcpy(&len, b.data() + pos, 2);
        Section s;
        s.name.assign(reinterpret_cast<const char*>(b.data()) + pos + 2, len);
        s.start = pos;
        s.nextField = pos + 2 + len;
        s.body = s.nextField + 4;
        uint32_t next = GetU32(b, s.nextField);
        // The last section runs to the end of the buffer.
        s.end = next == kNoSection ? static_cast<uint32_t>(b.size()) : next;
        out.push_back(s);
        if (next == kNoSection) break;
        pos = next;
    }
    return out;
}

const Section* FindIn(const std::vector<Section>& sections, const std::string& name) {
    for (const Section& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

Bytes BodyOf(const Bytes& src, const Section& s) {
    return Bytes(src.begin() + s.body, src.begin() + s.end);
}

// Chains the sections in the given order. Lengths and offsets are written byte by byte in
// little-endian order. Example: "A" with a 2-byte body at offset 0 gets next = 3 + 4 + 2 = 9, and
// the last section gets kNoSection.
Bytes Rechain(const std::vector<std::pair<std::string, Bytes>>& sections) {
    Bytes out;
    for (size_t i = 0; i < sections.size(); i++) {
        const auto& [name, body] = sections[i];
        uint16_t len = static_cast<uint16_t>(name.size());
        out.push_back(static_cast<uint8_t>(len & 0xFF));
        out.push_back(static_cast<uint8_t>(len >> 8));
        out.insert(out.end(), name.begin(), name.end());
        uint32_t next = static_cast<uint32_t>(out.size() + 4 + body.size());
        if (i + 1 == sections.size()) next = kNoSection;
        for (int k = 0; k < 4; k++)
            out.push_back(static_cast<uint8_t>(next >> (8 * k)));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

} // namespace fixture
