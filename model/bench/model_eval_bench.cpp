// Frame evaluation and geometry: normals of a large mesh and the animation box
// of a deforming model (201 evaluations per keyframe interval).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "model.h"

namespace {

// A torus of rows x cols vertices, two triangles per grid cell. Corners are
// 16-bit, so past 65536 vertices the triangles reach back into the first
// ones; the work per vertex and triangle is what is measured.
CModel* MakeTorus(uint32_t rows, uint32_t cols) {
    CModel* m = CreateModel();
    // The base and current vertex counts start out equal; 250 x 400 gives 100000.
    m->m_nVerts = m->m_nBaseVerts = rows * cols;
    m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(m->m_nVerts, sizeof(CModelVert)));
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t c = 0; c < cols; c++) {
            // a sweeps around the z axis and b around the tube, with radii 10 and 3. Row 0, column
            // 0 therefore lies at (13, 0, 0).
            float a = 6.2831853f * static_cast<float>(r) / static_cast<float>(rows);
            float b = 6.2831853f * static_cast<float>(c) / static_cast<float>(cols);
            float* p = m->m_pVerts[r * cols + c].m_vPos;
            p[0] = (10.0f + 3.0f * std::cos(b)) * std::cos(a);
            p[1] = (10.0f + 3.0f * std::cos(b)) * std::sin(a);
            p[2] = 3.0f * std::sin(b);
        }
    m->m_nTris = 2 * rows * cols;
    m->m_pTris = static_cast<CModelTri*>(ModelAllocArray(m->m_nTris, sizeof(CModelTri)));
    uint32_t t = 0;
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t c = 0; c < cols; c++) {
            // The modulo wraps the last row and column back to 0, which closes the torus. The cast
            // then keeps 16 bits, so vertex 70000 becomes corner 4464.
            auto at = [&](uint32_t rr, uint32_t cc) {
                return static_cast<uint16_t>((rr % rows) * cols + (cc % cols));
            };
            CModelTri* tri = &m->m_pTris[t++];
            // Each cell splits along its diagonal from (r, c) to (r+1, c+1) into two triangles
            // that share that edge, filling slot t and then t+1.
            tri->m_Corners[0] = at(r, c);
            tri->m_Corners[1] = at(r + 1, c);
            tri->m_Corners[2] = at(r + 1, c + 1);
            tri = &m->m_pTris[t++];
            tri->m_Corners[0] = at(r, c);
            tri->m_Corners[1] = at(r + 1, c + 1);
            tri->m_Corners[2] = at(r, c + 1);
        }
    return m;
}

// 100 000 vertices, 200 000 triangles.
constexpr uint32_t kTorusRows = 250, kTorusCols = 400;

void BM_TriNormals(benchmark::State& state) {
    CModel* m = MakeTorus(kTorusRows, kTorusCols);
    for (auto _ : state) {
        // DoNotOptimize on the first normal keeps the pass from being discarded.
        ComputeTriNormals(m);
        benchmark::DoNotOptimize(m->m_pTris[0].m_Normal[0]);
    }
    // Items are triangles, so the reported rate is triangles per second.
    state.SetItemsProcessed(state.iterations() * m->m_nTris);
    FreeModel(m);
}
BENCHMARK(BM_TriNormals)->Unit(benchmark::kMillisecond);

void BM_VertNormals(benchmark::State& state) {
    CModel* m = MakeTorus(kTorusRows, kTorusCols);
    // Triangle normals are filled once, before timing, so only ComputeVertNormals is measured.
    ComputeTriNormals(m);
    for (auto _ : state) {
        ComputeVertNormals(m);
        benchmark::DoNotOptimize(m->m_pVerts[0].m_Normal[0]);
    }
    state.SetItemsProcessed(state.iterations() * m->m_nVerts);
    FreeModel(m);
}
BENCHMARK(BM_VertNormals)->Unit(benchmark::kMillisecond);

// No item count is set, so this reports only the time of one combined pass.
void BM_TriAndVertNormals(benchmark::State& state) {
    CModel* m = MakeTorus(kTorusRows, kTorusCols);
    for (auto _ : state) {
        ComputeTriNormals(m);
        ComputeVertNormals(m);
        benchmark::DoNotOptimize(m->m_pVerts[0].m_Normal[0]);
    }
    FreeModel(m);
}
BENCHMARK(BM_TriAndVertNormals)->Unit(benchmark::kMillisecond);

// Gives the animation node an a-node matching each model node, recursing through the children at
// the same indices, with random keyframes and random 3-byte-per-vertex data, all drawn from the
// one shared generator.
void MirrorAnimNodes(CModelAnim* anim, CModelNode* node, CAnimNode* an, std::mt19937* rng) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    uint32_t nKeys = anim->m_nKeyFrames;
    an->m_pNode = node;
    an->m_pAnim = anim;
    an->m_pKeyFrames = static_cast<CNodeKeyFrame*>(ModelAllocArray(nKeys, sizeof(CNodeKeyFrame)));
    for (uint32_t k = 0; k < nKeys; k++) {
        CNodeKeyFrame& key = an->m_pKeyFrames[k];
        for (float& p : key.m_vPos)
            p = 10.0f * unit(*rng);
        // x, y and z lie in [-1, 1] while w is 2, so len is at least 2 and never zero. After the
        // division, w still dominates, which keeps each rotation well short of a half turn.
        key.m_Rot = Quat{unit(*rng), unit(*rng), unit(*rng), 2.0f};
        float len = std::sqrt(key.m_Rot.x * key.m_Rot.x + key.m_Rot.y * key.m_Rot.y +
                              key.m_Rot.z * key.m_Rot.z + key.m_Rot.w * key.m_Rot.w);
        key.m_Rot =
            Quat{key.m_Rot.x / len, key.m_Rot.y / len, key.m_Rot.z / len, key.m_Rot.w / len};
    }
    for (int i = 0; i < 3; i++) {
        an->m_vScale[i] = 0.05f;
        an->m_vTranslation[i] = -6.0f;
    }
    // Three bytes per vertex per keyframe: 10 keys x 2000 vertices gives 60000 bytes per node.
    size_t bytes = static_cast<size_t>(nKeys) * node->m_nVertexList * 3;
    an->m_pVertData = static_cast<uint8_t*>(ModelAlloc(bytes));
    for (size_t i = 0; i < bytes; i++)
        an->m_pVertData[i] = static_cast<uint8_t>(byte(*rng));
    an->m_nChildren = node->m_nChildren;
    an->m_pChildren =
        static_cast<CAnimNode*>(ModelAllocArray(node->m_nChildren, sizeof(CAnimNode)));
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        MirrorAnimNodes(anim, &node->m_pChildren[i], &an->m_pChildren[i], rng);
}

// A root with nNodes - 1 children, every node deforming its own vertsPerNode
// vertices, and one animation of nKeys keyframes.
CModel* MakeDeformingModel(uint32_t nNodes, uint32_t vertsPerNode, uint32_t nKeys) {
    CModel* m = CreateModel();
    // nNodes counts the root, so 10 nodes gives 9 children.
    m->m_RootNode.m_nChildren = nNodes - 1;
    m->m_RootNode.m_pChildren = NewNodes(nNodes - 1);
    // The loop below indexes m_pNodes, so the node table is built first.
    BuildNodeTables(m);
    m->m_nVerts = m->m_nBaseVerts = nNodes * vertsPerNode;
    m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(m->m_nVerts, sizeof(CModelVert)));
    for (uint32_t n = 0; n < nNodes; n++) {
        CModelNode* node = m->m_pNodes[n];
        node->m_Flags = kNodeOwnsVerts | kNodeDeforming;
        node->m_nVertexList = vertsPerNode;
        node->m_pVertexList =
            static_cast<uint16_t*>(ModelAllocArray(vertsPerNode, sizeof(uint16_t)));
        for (uint32_t i = 0; i < vertsPerNode; i++) {
            // Node n owns the consecutive block starting at n * vertsPerNode. With 10 x 2000, the
            // last index is 19999, which fits the 16-bit list entries.
            uint32_t v = n * vertsPerNode + i;
            node->m_pVertexList[i] = static_cast<uint16_t>(v);
            m->m_pVerts[v].m_iNode = static_cast<uint8_t>(n);
        }
    }
    // The deforming table and node matrices are built only after every node's flags and vertex
    // list are set.
    BuildDeformingTable(m);
    AllocNodeMatrices(m);
    m->m_nAnims = 1;
    m->m_pAnims = NewAnims(1);
    CModelAnim* anim = &m->m_pAnims[0];
    anim->m_nKeyFrames = nKeys;
    anim->m_pKeyFrames = NewKeyFrames(nKeys);
    // The fixed seed makes every run build identical keyframes and vertex data.
    std::mt19937 rng(99);
    MirrorAnimNodes(anim, &m->m_RootNode, &anim->m_RootNode, &rng);
    // The animation tables are built only once the whole a-node tree is filled.
    BuildAnimTables(m, anim);
    return m;
}

void BM_AnimBox(benchmark::State& state) {
    // 10 nodes of 2000 vertices each, with 10 keyframes, gives 9 intervals.
    CModel* m = MakeDeformingModel(10, 2000, 10);
    CModelAnim* anim = &m->m_pAnims[0];
    for (auto _ : state) {
        CBox box;
        AnimBox(m, anim, &box);
        benchmark::DoNotOptimize(box);
    }
    // 201 evaluated frames per keyframe interval.
    state.SetItemsProcessed(state.iterations() * 201 * (anim->m_nKeyFrames - 1));
    // The counter reports 20000 vertices alongside the frame rate.
    state.counters["verts"] = m->m_nVerts;
    FreeModel(m);
}
BENCHMARK(BM_AnimBox)->Unit(benchmark::kMillisecond);

} // namespace
