// The weld gives exactly what removing vertices one at a time in index order
// gives, on clustered random vertices where the order of removals matters.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "scene_capture.h"

namespace {

struct Result {
    std::vector<CModelVert> verts;
    std::vector<uint32_t> refs;
};

// Removal as described for the exporter: for each vertex j in turn, the first
// other vertex k of its node byte closer than the weld distance takes its
// references, higher indices move down by one, and position j is looked at again.
Result WeldOneByOne(std::vector<CModelVert> v) {
    std::vector<uint32_t> refs(v.size());
    for (uint32_t i = 0; i < refs.size(); i++)
        refs[i] = i;
    for (uint32_t j = 0; j < v.size();) {
        uint32_t k = 0;
        for (; k < v.size(); k++) {
            if (k == j || v[k].m_iNode != v[j].m_iNode) continue;
            float dx = v[j].m_vPos[0] - v[k].m_vPos[0];
            float dy = v[j].m_vPos[1] - v[k].m_vPos[1];
            float dz = v[j].m_vPos[2] - v[k].m_vPos[2];
            if (dx * dx + dy * dy + dz * dz < 0.00001f) break;
        }
        if (k == v.size()) {
            j++;
            continue;
        }
        for (uint32_t& r : refs) {
            if (r == j) r = k;
            if (r > j) r--;
        }
        v.erase(v.begin() + j);
    }
    return {v, refs};
}

Result WeldFast(std::vector<CModelVert> v) {
    std::vector<uint32_t> index(v.size());
    uint32_t kept = WeldVertices(v.data(), static_cast<uint32_t>(v.size()), index.data());
    v.resize(kept);
    return {v, index};
}

CModelVert Vert(float x, float y, float z, uint8_t node = 0) {
    CModelVert v{};
    v.m_vPos[0] = x, v.m_vPos[1] = y, v.m_vPos[2] = z;
    v.m_iNode = node;
    return v;
}

void ExpectSame(const std::vector<CModelVert>& in) {
    Result want = WeldOneByOne(in);
    Result got = WeldFast(in);
    ASSERT_EQ(got.verts.size(), want.verts.size());
    for (size_t i = 0; i < want.verts.size(); i++) {
        for (int a = 0; a < 3; a++) {
            float w = want.verts[i].m_vPos[a], g = got.verts[i].m_vPos[a];
            EXPECT_TRUE(w == g || (std::isnan(w) && std::isnan(g))) << i;
        }
        EXPECT_EQ(got.verts[i].m_iNode, want.verts[i].m_iNode);
    }
    EXPECT_EQ(got.refs, want.refs);
}

TEST(Weld, ClusteredRandomVerticesWeldAsOneByOneRemovalDoes) {
    for (unsigned seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> cell(0, 4), node(0, 2);
        std::uniform_real_distribution<float> jitter(0.0f, 0.0025f);
        std::vector<CModelVert> v;
        for (int i = 0; i < 300; i++)
            v.push_back(Vert(cell(rng) * 0.003f + jitter(rng), cell(rng) * 0.003f + jitter(rng),
                             jitter(rng), static_cast<uint8_t>(node(rng))));
        // Enough close pairs that removals chain, not so many that all go.
        size_t kept = WeldFast(v).verts.size();
        EXPECT_GT(kept, 10u);
        EXPECT_LT(kept, 290u);
        ExpectSame(v);
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed;
            return;
        }
    }
}

TEST(Weld, EdgeCases) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    std::vector<std::vector<CModelVert>> cases = {
        {},
        {Vert(0, 0, 0)},
        {Vert(0, 0, 0), Vert(0, 0, 0), Vert(0, 0, 0)},                  // a run goes to its last
        {Vert(0, 0, 0), Vert(0.001f, 0, 0), Vert(0.002f, 0, 0)},        // a chain
        {Vert(0, 0, 0, 0), Vert(0, 0, 0, 1)},                           // other node
        {Vert(0.0039f, 0, 0), Vert(0.0041f, 0, 0)},                     // across a cell wall
        {Vert(-0.0001f, 0, 0), Vert(0.0001f, 0, 0)},                    // across zero
        {Vert(nan, 0, 0), Vert(nan, 0, 0), Vert(0, 0, 0)},              // NaN welds with nothing
        {Vert(inf, 0, 0), Vert(inf, 0, 0)},                             // nor does infinity
        {Vert(3e38f, 0, 0), Vert(3e38f, 0, 0), Vert(-3e38f, 1e30f, 0)}, // huge but equal
        {Vert(1, 0, 0), Vert(0, 0, 0), Vert(1, 0, 0), Vert(0, 0, 0.003f)},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        ExpectSame(cases[i]);
    }
}

TEST(Weld, ThresholdIsASquaredDistanceBelowOneHundredThousandth) {
    std::vector<CModelVert> close = {Vert(0, 0, 0), Vert(0.00316f, 0, 0)};
    std::vector<CModelVert> apart = {Vert(0, 0, 0), Vert(0.00317f, 0, 0)};
    EXPECT_EQ(WeldFast(close).verts.size(), 1u);
    EXPECT_EQ(WeldFast(apart).verts.size(), 2u);
}

} // namespace
