// The engine host's worlds: the compiled tree (areas kept where nothing is
// hidden, no straddling polygon, point queries and their visible sets,
// front-to-back order from either side of a plane), texture axes, vertex light, missing
// textures, sky portals, world models, placements, the start camera, and
// world files that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine_world.h"
#include "enginehost.h"
#include "sample_krt.h"
#include "sample_level.h"
#include "sample_world.h"
#include "scratch.h"
#include "test_files.h"
#include "world.h"
#include "world_building.h"

using namespace testkit;

namespace {

// ---- building worlds in memory ----

CBrush* AddQuad(CWorld& world, std::vector<std::array<float, 3>> corners, const char* texture,
                CWorldNode* parent = nullptr) {
    // Corners become the brush's vertices in order, and the one polygon's indices run 0, 1, 2, …
    // so the polygon keeps the given winding.
    CBrush* brush = world.AddBrush();
    CPolygon* poly = brush->AddPolygon();
    for (const auto& c : corners) {
        poly->m_Indices.push_back(uint16_t(brush->m_Verts.size()));
        brush->m_Verts.push_back({c[0], c[1], c[2]});
    }
    // The texture name goes into the world's string pool; the polygon stores the pooled pointer.
    poly->m_pTexture = world.m_StringPool.Add(texture);
    (parent ? parent : &world.m_Root)->AddChild(brush);
    return brush;
}

CBrush* AddBox(CWorld& world, const float lo[3], const float hi[3], bool inwards,
               const char* texture = "wall", CWorldNode* parent = nullptr) {
    // All six faces take the same texture.
    const char* const textures[6] = {texture, texture, texture, texture, texture, texture};
    // inwards picks the side the faces point to; these tests pass true for rooms and false for
    // solid crates and doors.
    CBrush* brush = AddBoxBrush(world, lo, hi, textures, inwards);
    (parent ? parent : &world.m_Root)->AddChild(brush);
    return brush;
}

CWorldNode* AddObject(CWorld& world, const char* className, const char* name = "") {
    return AddNode(world.m_Root, className, name);
}

// Builds into the scratch folder; a failure is reported with its error but the null result is
// still returned, so callers ASSERT on it.
std::unique_ptr<EngineWorld> Build(const CWorld& world,
                                   std::vector<std::string>* warnings = nullptr,
                                   EngineHost* host = nullptr,
                                   const EngineWorldOptions& options = {}) {
    std::string error;
    auto built = EngineBuildWorld(host, world, ScratchDir(), options, warnings, &error);
    EXPECT_TRUE(built) << error;
    return built;
}

// A level of rooms, pillars and crates: inward and outward boxes that cut
// one another's planes.
void MakeRooms(CWorld& world) {
    // An 800 by 300 by 800 room, and a hall leaving its +x wall.
    const float roomLo[3] = {-400, 0, -400}, roomHi[3] = {400, 300, 400};
    AddBox(world, roomLo, roomHi, true);
    const float hallLo[3] = {400, 0, -80}, hallHi[3] = {900, 150, 80};
    AddBox(world, hallLo, hallHi, true);
    // A fixed seed, so every run builds the same crates.
    uint32_t seed = 7;
    auto next = [&seed](float range) {
        // A linear congruential step; its top 24 bits divided by 2^24 give a fraction in [0, 1),
        // scaled by range.
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24) * range;
    };
    // 24 boxes with corners from -380 to 300 in x and z, 10 to 100 wide and 20 to 280 tall,
    // standing on the floor and free to overlap.
    for (int i = 0; i < 24; i++) {
        float x = -380 + next(680), z = -380 + next(680);
        float lo[3] = {x, 0, z}, hi[3] = {x + 10 + next(90), 20 + next(260), z + 10 + next(90)};
        AddBox(world, lo, hi, false);
    }
    // A slanted slab, so that not every plane is axial.
    AddQuad(world, {{-300, 10, -300}, {-100, 80, -300}, {-100, 80, -100}, {-300, 10, -100}},
            "ramp");
}

// Signed distance of v from the plane in double: positive in front, negative behind.
double Dist(const WorldPlane& p, const float* v) {
    return double(p.normal[0]) * v[0] + double(p.normal[1]) * v[1] + double(p.normal[2]) * v[2] -
           p.distance;
}

// Newell's method: the summed cross terms give a vector whose length is twice the area of a planar
// polygon, whatever its winding.
double Area(const WorldPolygon* poly) {
    double n[3] = {0, 0, 0};
    const WorldPolygonVertex* v = poly->vertices;
    for (int i = 0; i < poly->vertexCount; i++) {
        const float* a = v[i].position;
        const float* b = v[(i + 1) % poly->vertexCount].position;
        n[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
        n[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
        n[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
    }
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
}

// The same area summed over every polygon of every brush before building, for comparison with the
// tree's polygons.
double InputArea(const CWorld& world) {
    double sum = 0;
    for (const auto& brush : world.m_Brushes)
        for (const auto& poly : brush->m_Polys) {
            double n[3] = {0, 0, 0};
            size_t count = poly->m_Indices.size();
            for (size_t i = 0; i < count; i++) {
                const CVertex& a = brush->m_Verts[poly->m_Indices[i]];
                const CVertex& b = brush->m_Verts[poly->m_Indices[(i + 1) % count]];
                n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
                n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
                n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
            }
            sum += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
        }
    return sum;
}

// Every node below, children that are missing (a chain's middle) left out.
void ForSubtree(const WorldNode* node, const std::function<void(const WorldNode*)>& visit) {
    // Depth first with an explicit stack; front is pushed last, so it is visited first.
    std::vector<const WorldNode*> stack{node};
    while (!stack.empty()) {
        const WorldNode* n = stack.back();
        stack.pop_back();
        // Null children are skipped.
        if (!n) continue;
        visit(n);
        if (!(n->flags & WORLD_NODE_LEAF)) {
            stack.push_back(n->back);
            stack.push_back(n->front);
        }
    }
}

// The visible set the module picks for a camera: the last one on the way down
// (front at distance >= −0.0001), and the leaf it ends in.
const uint8_t* ViewerSet(const WorldNode* node, const float c[3], const WorldNode** leaf) {
    const uint8_t* set = nullptr;
    while (node && !(node->flags & WORLD_NODE_LEAF)) {
        // A deeper set replaces a higher one, so the set kept is the last one met before the leaf.
        if (node->visibility) set = node->visibility;
        // A camera within 0.0001 behind the plane still counts as in front.
        node = Dist(*node->plane, c) >= -0.0001 ? node->front : node->back;
    }
    *leaf = node;
    return set;
}

bool SphereHolds(const float outer[4], const float inner[4]) {
    float d = std::sqrt((outer[0] - inner[0]) * (outer[0] - inner[0]) +
                        (outer[1] - inner[1]) * (outer[1] - inner[1]) +
                        (outer[2] - inner[2]) * (outer[2] - inner[2]));
    // Allows a relative 0.01% and an absolute 0.01 for float rounding.
    return d + inner[3] <= outer[3] * 1.0001f + 0.01f;
}

// ---- the tree ----

TEST(WorldTree, HidesFacesAndLeavesNoPolygonAcrossAPlane) {
    CWorld world;
    MakeRooms(world);
    auto w = Build(world);
    ASSERT_TRUE(w);
    // No polygon of MakeRooms is refused, and the tree is compiled.
    EXPECT_EQ(w->stats.refusedPolygons, 0u);
    EXPECT_TRUE(w->stats.compiled);
    EXPECT_GT(w->stats.level.facesOut, 0u);

    // Crates standing on the floor hide their bottoms and the floor under them.
    double tree = 0;
    for (const WorldPolygon* p : w->treePolygons)
        tree += Area(p);
    // Hidden faces remove area, so the tree holds less than 99.9% of the input but more than half
    // of it.
    EXPECT_LT(tree, InputArea(world) * 0.999);
    EXPECT_GT(tree, InputArea(world) * 0.5);

    // Below each node: front subtree polygons in front of its plane, back ones behind.
    size_t inner = 0;
    ForSubtree(w->data.root, [&](const WorldNode* n) {
        if (n->flags & WORLD_NODE_LEAF) return;
        inner++;
        // A node's own polygon lies in its plane within 0.05.
        if (n->polygon) {
            for (int i = 0; i < n->polygon->vertexCount; i++)
                EXPECT_NEAR(Dist(*n->plane, n->polygon->vertices[i].position), 0, 0.05);
        }
        for (const WorldNode* side : {n->front, n->back}) {
            // Front subtrees must lie at distance ≥ -0.1 and back subtrees ≤ 0.1; flipping the
            // sign lets one test serve both.
            double sign = side == n->front ? 1 : -1;
            // ...and inside its sphere, which the module tests in their place.
            ForSubtree(side, [&](const WorldNode* m) {
                if (m->flags & WORLD_NODE_LEAF || !m->polygon) return;
                for (int i = 0; i < m->polygon->vertexCount; i++) {
                    const float* v = m->polygon->vertices[i].position;
                    ASSERT_GE(sign * Dist(*n->plane, v), -0.1);
                    const float point[4] = {v[0], v[1], v[2], 0};
                    ASSERT_TRUE(SphereHolds(n->sphere, point));
                }
            });
        }
        // Back may be null, front may not.
        EXPECT_TRUE(n->front) << "every inner node goes on in front";
        // DRAWS holds exactly when the node has a polygon or a child that draws; leaf children
        // count through their own flag.
        bool below = (n->front && (n->front->flags & WORLD_NODE_DRAWS)) ||
                     (n->back && (n->back->flags & WORLD_NODE_DRAWS));
        EXPECT_EQ(bool(n->flags & WORLD_NODE_DRAWS), n->polygon != nullptr || below);
        if (n->polygon) {
            EXPECT_LE(n->polygon->vertexCount, kWorldMaxPolygonVertices);
        }
    });
    // Each non-leaf node is counted once, and the total must match the builder's statistic.
    EXPECT_EQ(inner, w->stats.innerNodes);

    // Each node polygon is listed by a leaf it faces into, and lies in that leaf's sphere.
    std::vector<int> listed(w->treePolygons.size(), 0);
    for (uint32_t i = 0; i < w->data.leafCount; i++) {
        const WorldLeaf& leaf = w->data.leaves[i];
        for (int k = 0; k < leaf.polygonCount; k++) {
            const WorldPolygon* p = leaf.polygons[k];
            auto at = std::find(w->treePolygons.begin(), w->treePolygons.end(), p);
            ASSERT_NE(at, w->treePolygons.end());
            // The index comes from searching treePolygons, so only pointers from that list are
            // accepted.
            listed[size_t(at - w->treePolygons.begin())]++;
            for (int c = 0; c < p->vertexCount; c++) {
                const float* v = p->vertices[c].position;
                float d = std::sqrt((v[0] - leaf.sphere[0]) * (v[0] - leaf.sphere[0]) +
                                    (v[1] - leaf.sphere[1]) * (v[1] - leaf.sphere[1]) +
                                    (v[2] - leaf.sphere[2]) * (v[2] - leaf.sphere[2]));
                EXPECT_LE(d, leaf.sphere[3] + 0.01f);
            }
        }
    }
    // Every tree polygon must be listed by at least one leaf.
    for (size_t i = 0; i < listed.size(); i++)
        EXPECT_GT(listed[i], 0) << "polygon " << i << " is in no leaf";
}

TEST(WorldTree, KeepsEveryAreaWhereNothingIsHidden) {
    // Walls apart from one another: nothing to hide, every area drawn once.
    CWorld world;
    for (float z : {0.0f, 100.0f, 250.0f})
        AddQuad(world, {{-50, 0, z}, {-50, 100, z}, {50, 100, z}, {50, 0, z}}, "wall");
    AddQuad(world, {{-300, 0, -50}, {-300, 100, -50}, {-300, 100, 50}, {-300, 0, 50}}, "wall");
    AddQuad(world, {{-50, -20, -50}, {50, -20, -50}, {50, -20, 300}, {-50, -20, 300}}, "floor");
    auto w = Build(world);
    ASSERT_TRUE(w);
    double tree = 0;
    for (const WorldPolygon* p : w->treePolygons)
        tree += Area(p);
    // Relative tolerance 1e-5: the whole input area comes through.
    EXPECT_NEAR(tree, InputArea(world), InputArea(world) * 1e-5);
}

TEST(WorldTree, APointFallsInALeafWhoseSphereHoldsIt) {
    CWorld world;
    MakeRooms(world);
    auto w = Build(world);
    ASSERT_TRUE(w);
    // Seed 99 and the same step as MakeRooms give 2000 fixed points inside the world's bounding
    // box.
    uint32_t seed = 99;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + float(seed >> 8) / float(1u << 24) * (hi - lo);
    };
    for (int i = 0; i < 2000; i++) {
        float p[3] = {next(w->boxMin[0], w->boxMax[0]), next(w->boxMin[1], w->boxMax[1]),
                      next(w->boxMin[2], w->boxMax[2])};
        // The leaf index must lie in 0..leafCount-1 and its sphere must hold the point.
        int32_t leaf = EngineWorldFindLeaf(w.get(), p);
        ASSERT_GE(leaf, 0);
        ASSERT_LT(uint32_t(leaf), w->data.leafCount);
        const float* s = w->data.leaves[leaf].sphere;
        float d = std::sqrt((p[0] - s[0]) * (p[0] - s[0]) + (p[1] - s[1]) * (p[1] - s[1]) +
                            (p[2] - s[2]) * (p[2] - s[2]));
        EXPECT_LE(d, s[3]) << p[0] << " " << p[1] << " " << p[2];
    }
}

TEST(WorldTree, EveryEmptyLeafCarriesItsVisibleSet) {
    // Two rooms joined by a door, a start in one: sealed, so with visible sets.
    CWorld world;
    const float aLo[3] = {-400, 0, -200}, aHi[3] = {0, 200, 200};
    const float bLo[3] = {0, 0, -200}, bHi[3] = {400, 200, 200};
    AddBox(world, aLo, aHi, true);
    AddBox(world, bLo, bHi, true);
    const float crateLo[3] = {-300, 0, -100}, crateHi[3] = {-260, 40, -60};
    AddBox(world, crateLo, crateHi, false, "crate");
    // The start object sits at (-200, 50, 0), inside room a.
    CWorldNode* start = AddObject(world, "PlayerStart", "Start");
    AddVectorProp(*start, "Pos", -200, 50, 0);
    std::vector<std::string> warnings;
    auto w = Build(world, &warnings);
    ASSERT_TRUE(w);
    // The rooms must not leak and the world must carry visibility; the warnings are gathered but
    // not checked.
    ASSERT_FALSE(w->stats.level.leak.leaks);
    ASSERT_NE(w->data.hasVisibility, 0);
    uint32_t seed = 5;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + float(seed >> 8) / float(1u << 24) * (hi - lo);
    };
    int inside = 0;
    for (int i = 0; i < 500; i++) {
        // Points one unit inside the rooms' outer walls, spread over both rooms.
        float p[3] = {next(-399, 399), next(1, 199), next(-199, 199)};
        int32_t found = EngineWorldFindLeaf(w.get(), p);
        ASSERT_GE(found, 0);
        // Solid leaves have no viewer and are skipped.
        if (w->leafSolid[size_t(found)]) continue;
        inside++;
        const WorldNode* leaf = nullptr;
        const uint8_t* set = ViewerSet(w->data.root, p, &leaf);
        ASSERT_TRUE(leaf);
        // The leaf's index is its offset in the leaves array.
        uint32_t index = uint32_t(leaf->leaf - w->data.leaves);
        ASSERT_TRUE(set) << "no visible set above leaf " << index;
        // The set is the leaf's own: it sees itself and not the solid.
        EXPECT_TRUE(set[index >> 3] >> (index & 7) & 1);
        for (uint32_t k = 0; k < w->data.leafCount; k++)
            if (w->leafSolid[k]) {
                EXPECT_FALSE(set[k >> 3] >> (k & 7) & 1);
            }
    }
    // More than 400 of the 500 points must land in empty leaves.
    EXPECT_GT(inside, 400);
}

// The walk the module makes: near side first, the node's polygon only from its front.
void Walk(const WorldNode* n, const float cam[3], std::vector<const WorldPolygon*>* out) {
    if (n->flags & WORLD_NODE_LEAF) return;
    // The camera counts as in front only when more than 0.001 from the plane; on the plane it
    // walks the back first and draws nothing of the node.
    bool front = Dist(*n->plane, cam) > 0.001;
    const WorldNode* first = front ? n->front : n->back;
    const WorldNode* second = front ? n->back : n->front;
    // Subtrees without DRAWS are skipped.
    if (first && first->flags & WORLD_NODE_DRAWS) Walk(first, cam, out);
    if (front && n->polygon) out->push_back(n->polygon);
    if (second && second->flags & WORLD_NODE_DRAWS) Walk(second, cam, out);
}

TEST(WorldTree, WalksFrontToBackFromEveryCamera) {
    // Walls across z, facing −z, and walls across x, facing +x, all apart.
    CWorld world;
    for (float z : {0.0f, 100.0f, 250.0f, 300.0f})
        AddQuad(world, {{-50, 0, z}, {-50, 100, z}, {50, 100, z}, {50, 0, z}}, "wall");
    for (float x : {-300.0f, -200.0f})
        AddQuad(world, {{x, 0, -50}, {x, 100, -50}, {x, 100, 50}, {x, 0, 50}}, "wall");
    auto w = Build(world);
    ASSERT_TRUE(w);
    const float cameras[][3] = {{0, 50, -100}, {0, 50, 150},  {0, 50, 280},
                                {-100, 50, 0}, {-250, 50, 0}, {0, 50, 400}};
    for (const auto& cam : cameras) {
        std::vector<const WorldPolygon*> order;
        // The walk for each camera is compared with a count made polygon by polygon.
        Walk(w->data.root, cam, &order);
        // Visible ones only, nearest first; the distance along each wall's normal.
        size_t expected = 0;
        // Expected count: every tree polygon whose plane has the camera in front.
        for (const WorldPolygon* p : w->treePolygons)
            if (Dist(p->plane, cam) > 0.001) expected++;
        EXPECT_EQ(order.size(), expected);
        // Walls of one direction, which hide one another, are met nearest first.
        for (size_t i = 0; i < order.size(); i++)
            for (size_t j = i + 1; j < order.size(); j++) {
                // Pairs are compared only when normal z matches, grouping the −z walls and the x
                // walls. From (0, 50, -100) the z walls lie 100, 200, 350 and 400 in front, and
                // the walls at x -200 and -300 lie 200 and 300 in front, so each group must come
                // out in that order.
                if (order[i]->plane.normal[2] != order[j]->plane.normal[2]) continue;
                EXPECT_LT(Dist(order[i]->plane, cam), Dist(order[j]->plane, cam))
                    << "camera " << cam[0] << "," << cam[2];
            }
    }
}

TEST(WorldTree, LongPolygonsAreCutIntoFans) {
    CWorld world;
    std::vector<std::array<float, 3>> ring;
    // A 100-corner circle of radius 100 in the plane y = 0.
    for (int i = 0; i < 100; i++) {
        float a = float(i) * 2 * float(M_PI) / 100;
        ring.push_back({100 * std::cos(a), 0, -100 * std::sin(a)});
    }
    AddQuad(world, ring, "floor");
    auto w = Build(world);
    ASSERT_TRUE(w);
    double area = 0;
    for (const WorldPolygon* p : w->treePolygons) {
        // Each piece is within the vertex limit; together the pieces keep the circle's area within
        // 1e-3, and there is more than one.
        EXPECT_LE(p->vertexCount, kWorldMaxPolygonVertices);
        area += Area(p);
    }
    EXPECT_NEAR(area, InputArea(world), 1e-3);
    EXPECT_GT(w->treePolygons.size(), 1u);
}

// ---- texture axes ----

TEST(WorldTexture, AxesFollowScaleOffsetRotationAndOrigin) {
    // Each case is a polygon's normal and texture settings, another of its corners, and the texels
    // that corner must get.
    struct Case {
        const char* what;
        std::array<float, 3> normal;
        float scaleU, scaleV, offU, offV, rotation;
        uint32_t origin;
        std::array<float, 3> corner; // a point of the polygon besides the first
        float u, v;                  // its texels
    };
    // First corner at (10, 0, 20) for the floor, (10, 20, 0) for the wall.
    const Case cases[] = {
        {"floor, plain", {0, 1, 0}, 1, 1, 0, 0, 0, 0, {74, 0, 84}, 74, 84},
        {"floor, scaled and offset", {0, 1, 0}, 2, 4, 8, 4, 0, 0, {74, 0, 84}, 45, 25},
        {"floor, turned a quarter, anchored",
         {0, 1, 0},
         2,
         2,
         8,
         4,
         float(M_PI / 2),
         1,
         {74, 0, 84},
         8 + 32,
         4 - 32},
        {"wall facing z", {0, 0, 1}, 1, 1, 0, 0, 0, 0, {74, 84, 0}, 74, -84},
        {"wall facing x", {1, 0, 0}, 1, 1, 0, 0, 0, 0, {0, 84, 74}, 74, -84},
        {"wall facing z, anchored", {0, 0, -1}, 0.5f, 1, 0, 0, 0, 1, {74, 84, 0}, 128, -64},
    };
    // Unanchored floors map x to u and z to v, divided by scale plus offset: (74, 0, 84) with
    // scales 2 and 4 and offsets 8 and 4 gives 74/2 + 8 = 45 and 84/4 + 4 = 25. Walls map height
    // to −v, so wall corners at height 84 get v -84.
    for (const Case& c : cases) {
        CPolygon poly;
        poly.m_fScaleU = c.scaleU, poly.m_fScaleV = c.scaleV;
        poly.m_fOffsetU = c.offU, poly.m_fOffsetV = c.offV;
        poly.m_fRotation = c.rotation;
        poly.m_nTexOrigin = c.origin;
        float first[3] = {10, 0, 20};
        // Walls take their first corner at (10, 20, 0), those facing x at (0, 20, 10), so each
        // case's corner is 64 from the first along both surface axes.
        if (c.normal[1] == 0) {
            first[1] = 20;
            first[2] = 0;
        }
        if (c.normal[0] != 0) {
            first[0] = 0;
            first[2] = 10;
        }
        float s[3], t[3], os, ot;
        // Returns the s and t axes and their offsets, so a point's texel is axis · point + offset.
        EngineTextureAxes(poly, c.normal.data(), first, s, t, &os, &ot);
        auto texel = [&](const float* p, const float* axis, float off) {
            return axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2] + off;
        };
        // Anchored cases put the first corner exactly on the offsets; the last case then gives its
        // corner 64/0.5 = 128 in u and -64 in v.
        if (c.origin) {
            EXPECT_NEAR(texel(first, s, os), c.offU, 1e-4) << c.what;
            EXPECT_NEAR(texel(first, t, ot), c.offV, 1e-4) << c.what;
        }
        EXPECT_NEAR(texel(c.corner.data(), s, os), c.u, 1e-3) << c.what;
        EXPECT_NEAR(texel(c.corner.data(), t, ot), c.v, 1e-3) << c.what;
    }
}

TEST(WorldTexture, VertexTexelsMatchTheSurfaceAxes) {
    CWorld world;
    CBrush* b = AddQuad(world, {{0, 0, 0}, {0, 0, 64}, {128, 0, 64}, {128, 0, 0}}, "floor");
    CPolygon& poly = *b->m_Polys[0];
    // Scale 2 and offset 5 on u, anchored at the first corner (0, 0, 0).
    poly.m_fScaleU = 2, poly.m_fOffsetU = 5, poly.m_nTexOrigin = 1;
    auto w = Build(world);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->treePolygons.size(), 1u);
    const WorldPolygon* p = w->treePolygons[0];
    // u = x/2 + 5 gives 5 and 69 for x 0 and 128; v follows z, 0 and 64.
    const float expectU[] = {5, 5, 69, 69}, expectV[] = {0, 64, 64, 0};
    for (int i = 0; i < p->vertexCount; i++) {
        const float* pos = p->vertices[i].position;
        // Corners are matched by position, since the built polygon may start at another corner.
        int k = pos[0] == 0 ? (pos[2] == 0 ? 0 : 1) : (pos[2] == 0 ? 3 : 2);
        EXPECT_NEAR(p->vertices[i].u, expectU[k], 1e-4);
        EXPECT_NEAR(p->vertices[i].v, expectV[k], 1e-4);
    }
}

// ---- light ----

TEST(WorldLight, FallsOffWithDistanceOnTheLitSideOnly) {
    CWorld world;
    // Ambient 0, so vertex colours come from the lamp alone.
    AddVectorProp(world.m_Root, "AmbientLight", 0, 0, 0);
    // Floor corners 100, 141 and beyond 200 from the light; a ceiling facing away.
    AddQuad(world, {{0, 0, 0}, {0, 0, 100}, {300, 0, 100}, {300, 0, 0}}, "floor");
    AddQuad(world, {{0, 200, 0}, {0, 200, 100}, {300, 200, 100}, {300, 200, 0}}, "roof");
    CWorldNode* light = AddObject(world, "Light", "Lamp");
    AddVectorProp(*light, "Pos", 0, 100, 0);
    AddVectorProp(*light, "Color", 1.0f, 0.5f, 0.0f);
    // Colour (1, 0.5, 0) out to radius 200.
    AddRealProp(*light, "Radius", 200);
    auto w = Build(world);
    ASSERT_TRUE(w);
    int checked = 0;
    for (const WorldPolygon* p : w->treePolygons)
        for (int i = 0; i < p->vertexCount; i++) {
            const WorldPolygonVertex& v = p->vertices[i];
            const float* pos = v.position;
            if (pos[1] == 200) {
                EXPECT_EQ(v.red, 0) << "the roof faces away from the light";
                continue;
            }
            // Distance from the lamp at (0, 100, 0), which stands 100 above the floor.
            float d = std::sqrt(pos[0] * pos[0] + 100 * 100 + pos[2] * pos[2]);
            // Linear falloff to zero at the radius: the corner at the origin, 100 away, gets 255 ×
            // 0.5 = 127.5, the one at (0, 0, 100), about 141 away, about 75, and the corners at x
            // 300 nothing.
            float f = d < 200 ? 1 - d / 200 : 0;
            EXPECT_NEAR(v.red, 255 * f, 1.0) << pos[0] << "," << pos[2];
            EXPECT_NEAR(v.green, 255 * f * 0.5f, 1.0);
            EXPECT_EQ(v.blue, 0);
            EXPECT_EQ(v.alpha, 255);
            checked++;
        }
    // Exactly the four floor corners are checked, so the floor stays one polygon.
    EXPECT_EQ(checked, 4);

    // The grid holds the light too, and the scene's lookup reads it.
    ASSERT_TRUE(w->data.lightGrid.samples);
    float rgb[3];
    uint8_t alpha = 0;
    const float nearLight[3] = {0, 0, 0};
    // The lookup reads the light grid at the floor point under the lamp.
    EngineWorldLightAt(w.get(), nearLight, rgb, &alpha);
    EXPECT_GT(rgb[0], 100);
    EXPECT_GT(alpha, 0);
}

TEST(WorldLight, AmbientComesFromTheRootOrADefault) {
    CWorld world;
    AddQuad(world, {{0, 0, 0}, {0, 0, 100}, {100, 0, 100}, {100, 0, 0}}, "floor");
    auto w = Build(world);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->treePolygons[0]->vertices[0].red, 64); // 0.25 of 255, rounded
    // After adding the root property the world is built again; components scale by 255 and round
    // to nearest, so 0.5, 0.2 and 0.1 give 127.5 → 128, 51 and 25.5 → 26.
    AddVectorProp(world.m_Root, "AmbientLight", 0.5f, 0.2f, 0.1f);
    w = Build(world);
    ASSERT_TRUE(w);
    const WorldPolygonVertex& v = w->treePolygons[0]->vertices[0];
    EXPECT_EQ(v.red, 128);
    EXPECT_EQ(v.green, 51);
    EXPECT_EQ(v.blue, 26);
}

// ---- textures, sky ----

TEST(WorldSurfaces, MissingTextureIsACheckerboardWithOneWarning) {
    // A scratch texture folder holding only stone/Wall.krt.
    std::string dir = ScratchFolder("textures");
    ASSERT_EQ(mkdir((dir + "/stone").c_str(), 0777), 0);
    ASSERT_TRUE(WriteSampleKrt(dir + "/stone/Wall.krt"));
    CWorld world;
    // Neither the folder (old) nor the case (wall) match the file, yet it is found, as the check
    // on tex->name shows.
    AddQuad(world, {{0, 0, 0}, {0, 100, 0}, {100, 100, 0}, {100, 0, 0}}, "old\\wall");
    // Two polygons share one missing name, which gives a single warning.
    AddQuad(world, {{0, 0, 50}, {0, 100, 50}, {100, 100, 50}, {100, 0, 50}}, "gone\\nothere");
    AddQuad(world, {{0, 0, 90}, {0, 100, 90}, {100, 100, 90}, {100, 0, 90}}, "gone\\nothere");
    // This name comes out as a sky surface with no texture.
    AddQuad(world, {{0, 0, 99}, {0, 100, 99}, {100, 100, 99}, {100, 0, 99}}, "textures\\SkyBlue");
    EngineHost host;
    host.echo = false;
    EngineWorldOptions options;
    options.textureFolders.push_back(dir);
    std::vector<std::string> warnings;
    {
        // The world is built in an inner block, so it is gone before the host unloads.
        auto w = Build(world, &warnings, &host, options);
        ASSERT_TRUE(w);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "Warning: texture gone\\nothere not found; drawn as a checkerboard");
        ASSERT_EQ(w->surfaceTextures.size(), 4u);
        for (size_t i = 0; i < w->surfaces.size(); i++) {
            const WorldSurface& s = w->surfaces[i];
            const std::string& name = w->surfaceTextures[i];
            // The world holds surface textures as opaque pointers to host textures.
            auto* tex = reinterpret_cast<HostTexture*>(s.texture);
            if (name == "old\\wall") {
                ASSERT_TRUE(tex);
                EXPECT_EQ(tex->name, dir + "/stone/Wall.krt");
                EXPECT_EQ(s.flags, 0u);
            } else if (name == "gone\\nothere") {
                ASSERT_TRUE(tex);
                EXPECT_EQ(tex->name, "checkerboard");
                EXPECT_EQ(tex->data.levelCount, 4);
                // Texels 0 and 8 of the top level differ, showing the checker pattern.
                EXPECT_NE(tex->data.levels[0].texels[0], tex->data.levels[0].texels[8]);
            } else {
                EXPECT_EQ(s.flags, uint32_t(WORLD_SURFACE_SKY));
                EXPECT_EQ(tex, nullptr);
            }
        }
        // One checkerboard for both missing polygons, one texture for the wall.
        EXPECT_EQ(host.textures.size(), 2u);
    }
    EngineHostUnload(&host);
}

TEST(WorldSurfaces, OnlySkyBelowANodeMeansNothingToDraw) {
    CWorld world;
    AddQuad(world, {{0, 0, 0}, {0, 100, 0}, {100, 100, 0}, {100, 0, 0}}, "sky");
    AddQuad(world, {{0, 0, 50}, {0, 100, 50}, {100, 100, 50}, {100, 0, 50}}, "Invisible");
    auto w = Build(world);
    ASSERT_TRUE(w);
    // Sky and invisible surfaces are not drawn by the tree, so the root has nothing to draw.
    EXPECT_FALSE(w->data.root->flags & WORLD_NODE_DRAWS);
    uint32_t flags = 0;
    for (const WorldSurface& s : w->surfaces)
        flags |= s.flags;
    EXPECT_EQ(flags, uint32_t(WORLD_SURFACE_SKY | WORLD_SURFACE_INVISIBLE));
}

// Sky objects: the one naming a model is a sky placement, the other stands
// in the sky list undrawn; its sky box is taken only with all six faces.
TEST(WorldSky, SkyObjectsAndTheSkyBoxTheyName) {
    std::string dir = ScratchFolder("skytextures");
    ASSERT_EQ(mkdir((dir + "/sky").c_str(), 0777), 0);
    const char* endings[6] = {"_ft", "_rt", "_bk", "_lf", "_up", "_dn"};
    // Only five of the six faces are written; _dn is missing.
    for (int f = 0; f < 5; f++)
        ASSERT_TRUE(WriteSampleKrt(dir + "/sky/Dusk" + endings[f] + ".krt"));
    CWorld world;
    // A room of sky round the objects, so that they do not see the outside.
    const float lo[3] = {-200, -200, -200}, hi[3] = {200, 200, 200};
    // Faces inward with the sky texture.
    AddBox(world, lo, hi, true, "sky");
    CWorldNode* pointer = AddObject(world, "SkyPointer", "Sky");
    AddVectorProp(*pointer, "Pos", 1, 2, 3);
    AddStringProp(*pointer, "SkyBox", "sky\\dusk");
    CWorldNode* dome = AddObject(world, "SkyDome", "Dome");
    AddStringProp(*dome, "Filename", "dome.abc");
    AddVectorProp(*dome, "Pos", 7, 8, 9);
    EngineHost host;
    host.echo = false;
    EngineWorldOptions options;
    options.textureFolders.push_back(dir);
    {
        std::vector<std::string> warnings;
        auto w = Build(world, &warnings, &host, options);
        ASSERT_TRUE(w);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0],
                  "Warning: sky box sky\\dusk: texture sky\\dusk_dn not found; the sky "
                  "objects are drawn instead");
        // A partial box is dropped: all six slots stay null.
        for (HostTexture* t : w->skyBox)
            EXPECT_EQ(t, nullptr);
        ASSERT_EQ(w->placements.size(), 1u);
        // The dome names a model, so it becomes the one placement, marked as sky.
        EXPECT_TRUE(w->placements[0].sky);
        ASSERT_EQ(w->data.skyObjectCount, 1u);
        const RenderObject* marker = w->data.skyObjects[0];
        EXPECT_EQ(marker->type, RENDER_TYPE_PLAIN);
        EXPECT_EQ(marker->flags & RENDER_OBJECT_VISIBLE, 0u);
        // The pointer becomes an invisible plain object at its Pos (1, 2, 3), which is also the
        // sky origin.
        EXPECT_EQ(marker->position[2], 3);
        EXPECT_EQ(std::vector<float>(w->data.skyOrigin, w->data.skyOrigin + 3),
                  (std::vector<float>{1, 2, 3}));
        RenderObject model{};
        // Adds an object to the sky list after building; the list keeps the given pointer.
        EngineWorldAddSkyObject(w.get(), &model);
        ASSERT_EQ(w->data.skyObjectCount, 2u);
        EXPECT_EQ(w->data.skyObjects[1], &model);
    }
    // Writing the missing face in lower case completes the box.
    ASSERT_TRUE(WriteSampleKrt(dir + "/sky/dusk_dn.krt"));
    {
        std::vector<std::string> warnings;
        auto w = Build(world, &warnings, &host, options);
        ASSERT_TRUE(w);
        EXPECT_TRUE(warnings.empty()) << warnings[0];
        for (int f = 0; f < 6; f++) {
            ASSERT_NE(w->skyBox[f], nullptr);
            // Found whatever the case of the file's name.
            EXPECT_EQ(w->skyBox[f]->name,
                      dir + "/sky/" + (f < 5 ? "Dusk" : "dusk") + endings[f] + ".krt");
        }
    }
    // Host textures are released once both worlds are gone.
    EngineHostUnload(&host);
}

// ---- objects ----

TEST(WorldObjects, MovableBrushesBecomeWorldModelsInTheirOwnSpace) {
    CWorld world;
    const float roomLo[3] = {-200, 0, -200}, roomHi[3] = {200, 200, 200};
    AddBox(world, roomLo, roomHi, true);
    CWorldNode* door = AddObject(world, "SlidingDoor", "Door1");
    AddVectorProp(*door, "Pos", 50, 0, 0);
    const float lo[3] = {40, 0, -30}, hi[3] = {60, 100, 30};
    // The door box is a child of the SlidingDoor object, so it stays out of the tree.
    AddBox(world, lo, hi, false, "door", door);
    auto w = Build(world);
    ASSERT_TRUE(w);
    // Only the room's six faces remain in the tree.
    EXPECT_EQ(w->stats.treePolygons, 6u); // the room only
    ASSERT_EQ(w->data.modelCount, 1u);
    const RenderWorldModel& m = *w->data.models[0];
    EXPECT_EQ(m.object.type, RENDER_TYPE_WORLD_MODEL);
    EXPECT_EQ(m.object.position[0], 50);
    ASSERT_EQ(m.polygonCount, 6u);
    for (uint32_t i = 0; i < m.polygonCount; i++) {
        const WorldPolygon* p = m.polygons[i];
        const WorldSurface& s = *p->surface;
        for (int c = 0; c < p->vertexCount; c++) {
            const float* local = p->vertices[c].position;
            // The model's polygons are relative to the object's Pos (50, 0, 0): the box from x 40
            // to 60 becomes -10 to 10.
            EXPECT_LE(std::fabs(local[0]), 10.0f);
            EXPECT_NEAR(Dist(p->plane, local), 0, 1e-3);
            // The texels are those of the corner where it stands in the world.
            float world[3] = {local[0] + 50, local[1], local[2]};
            CPolygon plain;
            float ax[3], ay[3], os, ot;
            // Default texture settings, applied at the corner's world position.
            EngineTextureAxes(plain, p->plane.normal, world, ax, ay, &os, &ot);
            EXPECT_NEAR(p->vertices[c].u, ax[0] * world[0] + ax[1] * world[1] + ax[2] * world[2],
                        1e-3);
            // The surface's axes on the local position give the same u, so its offset carries the
            // object's position.
            EXPECT_NEAR(s.axisS[0] * local[0] + s.axisS[1] * local[1] + s.axisS[2] * local[2] +
                            s.offsetS,
                        p->vertices[c].u, 1e-3);
        }
    }
}

TEST(WorldObjects, ModelPlacementsAndObjectsInLeaves) {
    CWorld world;
    const float roomLo[3] = {-200, 0, -200}, roomHi[3] = {200, 200, 200};
    AddBox(world, roomLo, roomHi, true);
    // A file named thing.abc; only its name matters here.
    ASSERT_TRUE(WriteText(ScratchPath("thing.abc"), "x"));
    CWorldNode* prop = AddObject(world, "Prop", "Thing");
    AddStringProp(*prop, "Filename", "models\\thing.abc");
    AddVectorProp(*prop, "Pos", 10, 20, 30);
    auto w = Build(world);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->placements.size(), 1u);
    const EngineWorldPlacement& p = w->placements[0];
    EXPECT_EQ(p.modelFile, ScratchDir() + "/thing.abc"); // found by its file part
    EXPECT_EQ(p.className, "Prop");
    EXPECT_EQ(p.position[1], 20);
    ASSERT_GE(p.leaf, 0);
    RenderObject object{};
    memcpy(object.position, p.position, sizeof(object.position));
    // Placing links the object into the leaf holding its position.
    ASSERT_TRUE(EngineWorldPlaceObject(w.get(), &object));
    const WorldLeaf& leaf = w->data.leaves[p.leaf];
    ASSERT_EQ(leaf.objectCount, 1u);
    EXPECT_EQ(leaf.objects[0], &object);
}

TEST(WorldCamera, StartsAtTheStartObjectElseOutsideLookingIn) {
    float q[4], f[3];
    auto ahead = [&](float yaw, float pitch) {
        // Yaw turns about y and pitch lifts, so the forward vector should be (sin yaw cos pitch,
        // sin pitch, cos yaw cos pitch).
        EngineCameraQuaternion(yaw, pitch, q);
        // q turns world directions into camera space, so the camera looks
        // along the direction it turns into +z: the third row of its matrix.
        f[0] = 2 * (q[0] * q[2] - q[3] * q[1]);
        f[1] = 2 * (q[1] * q[2] + q[3] * q[0]);
        f[2] = 1 - 2 * (q[0] * q[0] + q[1] * q[1]);
    };
    ahead(0.7f, 0.3f);
    EXPECT_NEAR(f[0], std::sin(0.7f) * std::cos(0.3f), 1e-5);
    EXPECT_NEAR(f[1], std::sin(0.3f), 1e-5);
    EXPECT_NEAR(f[2], std::cos(0.7f) * std::cos(0.3f), 1e-5);

    CWorld world;
    const float roomLo[3] = {-200, 0, -200}, roomHi[3] = {200, 200, 200};
    AddBox(world, roomLo, roomHi, true);
    auto w = Build(world);
    ASSERT_TRUE(w);
    // Without a start object the camera stands outside the room's box and looks at (0, 100, 0),
    // the room's centre.
    EXPECT_FALSE(w->start.fromStartObject);
    const float* p = w->start.position;
    EXPECT_TRUE(p[0] < -200 || p[0] > 200 || p[1] < 0 || p[1] > 200 || p[2] < -200 || p[2] > 200);
    ahead(w->start.yaw, w->start.pitch);
    float to[3] = {0 - p[0], 100 - p[1], 0 - p[2]};
    float len = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(f[k], to[k] / len, 1e-4);

    CWorldNode* start = AddObject(world, "PlayerStart", "Start");
    AddVectorProp(*start, "Pos", 1, 2, 3);
    // The Rotation's y component becomes the yaw.
    AddVectorProp(*start, "Rotation", 0, 1.5f, 0);
    w = Build(world);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->start.fromStartObject);
    EXPECT_EQ(w->start.position[2], 3);
    EXPECT_FLOAT_EQ(w->start.yaw, 1.5f);

    // A world scene reports kind 1 and uses the world's light lookup with the world as its user
    // pointer; a 640 by 480 view is wider than tall.
    SceneDescription scene = EngineWorldScene(w.get(), 640, 480, 1, 2, 3, 0.5f, 0);
    EXPECT_EQ(scene.kind, 1);
    EXPECT_EQ(scene.lightAt, &EngineWorldLightAt);
    EXPECT_EQ(scene.lightAtUser, w.get());
    EXPECT_EQ(scene.viewRect[2], 640);
    EXPECT_LT(scene.fovY, scene.fovX);
}

// ---- untrusted data ----

TEST(WorldRefusal, BadPolygonsAreLeftOutWithOneWarningEach) {
    CWorld world;
    AddQuad(world, {{0, 0, 0}, {0, 100, 0}, {100, 100, 0}, {100, 0, 0}}, "good");
    const float nan = std::nanf("");
    // A non-finite y refuses brush 1.
    AddQuad(world, {{0, 0, 0}, {0, nan, 0}, {100, 100, 0}}, "nan");
    // Only two distinct corners.
    AddQuad(world, {{0, 0, 0}, {0, 0, 0}, {100, 100, 0}, {100, 100, 0}}, "two");
    // The corner at (50, 10, 0) bends the outline inward.
    AddQuad(world, {{0, 0, 0}, {50, 10, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}}, "dent");
    // One corner stands 50 off the z = 0 plane.
    AddQuad(world, {{0, 0, 0}, {0, 100, 0}, {100, 100, 50}, {100, 0, 0}}, "bent");
    CBrush* wild = AddQuad(world, {{0, 0, 0}, {0, 100, 0}, {100, 100, 0}}, "index");
    // Index 7 is past the three vertices.
    wild->m_Polys[0]->m_Indices[1] = 7;
    std::vector<std::string> warnings;
    auto w = Build(world, &warnings);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->stats.treePolygons, 1u);
    // Only brush 0 survives; each of the five others gives one warning naming polygon and brush
    // index, in building order.
    EXPECT_EQ(w->stats.refusedPolygons, 5u);
    const char* expected[] = {
        "Warning: polygon 0 of brush 1 left out: non-finite coordinates",
        "Warning: polygon 0 of brush 2 left out: fewer than three distinct corners",
        "Warning: polygon 0 of brush 3 left out: not convex",
        "Warning: polygon 0 of brush 4 left out: not flat",
        "Warning: polygon 0 of brush 5 left out: a corner index out of range",
    };
    ASSERT_EQ(warnings.size(), 5u);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(warnings[i], expected[i]);
}

TEST(WorldRefusal, ManyBadPolygonsSayTheRestInOneLine) {
    CWorld world;
    AddQuad(world, {{0, 0, 0}, {0, 100, 0}, {100, 100, 0}, {100, 0, 0}}, "good");
    for (int i = 0; i < 150; i++)
        AddQuad(world, {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}, "bad");
    std::vector<std::string> warnings;
    auto w = Build(world, &warnings);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->stats.refusedPolygons, 150u);
    // Warnings stop at kWorldMaxPolygonWarnings and one more line counts the rest: 150 refused
    // with 50 unlisted, so the test expects a limit of 100.
    ASSERT_EQ(warnings.size(), kWorldMaxPolygonWarnings + 1);
    EXPECT_EQ(warnings.back(), "Warning: 50 more polygons left out");
}

TEST(WorldRefusal, AnEmptyWorldIsOneLeaf) {
    CWorld world;
    auto w = Build(world);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->data.root);
    // With no polygons the root is the only leaf, draws nothing, and every point finds leaf 0.
    EXPECT_TRUE(w->data.root->flags & WORLD_NODE_LEAF);
    EXPECT_FALSE(w->data.root->flags & WORLD_NODE_DRAWS);
    EXPECT_EQ(w->data.leafCount, 1u);
    const float p[3] = {5, 5, 5};
    EXPECT_EQ(EngineWorldFindLeaf(w.get(), p), 0);
    EXPECT_FALSE(w->start.fromStartObject);
}

TEST(WorldRefusal, TruncatedAndHostileFilesAreRefusedWithTheReason) {
    // A valid sample level is written and read back as bytes, the source of the damaged copies.
    ASSERT_TRUE(WriteSampleLevel(ScratchPath("level.ed")));
    std::vector<uint8_t> bytes = ReadBytes(ScratchPath("level.ed"));
    ASSERT_GT(bytes.size(), 100u);
    std::vector<std::string> warnings;
    std::string error;
    EngineWorldOptions options;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60)});
    cases.push_back({"cut in the header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3)});
    std::vector<uint8_t> version = bytes;
    // Changing the first byte gives a version the loader refuses.
    version[0] = 7;
    cases.push_back({"wrong version", version});
    // A plain header and a brush count no file could hold.
    std::vector<uint8_t> huge = {0xDF, 0x04, 0, 0, 0, 0, 0, 0, 0};
    huge.resize(9 + 32, 0);
    huge.insert(huge.end(), {0xF0, 0xFF, 0xFF, 0x7F});
    cases.push_back({"absurd brush count", huge});
    // One brush claiming 65535 vertices and nothing after.
    std::vector<uint8_t> verts = {0xDF, 0x04, 0, 0, 0, 0, 0, 0, 0};
    verts.resize(9 + 32, 0);
    verts.insert(verts.end(), {1, 0, 0, 0, 255, 255, 255, 0xFF, 0xFF, 0, 0});
    cases.push_back({"absurd vertex count", verts});
    // Each damaged file must fail with "Error loading <path>: " and a non-empty reason, adding no
    // warning.
    for (const Case& c : cases) {
        std::string path = ScratchPath("bad.ed");
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        error.clear();
        auto w = EngineLoadWorld(nullptr, path, options, &warnings, &error);
        EXPECT_FALSE(w) << c.what;
        EXPECT_EQ(error.rfind("Error loading " + path + ": ", 0), 0u) << c.what << ": " << error;
        EXPECT_GT(error.size(), ("Error loading " + path + ": ").size()) << c.what;
    }
    EXPECT_TRUE(warnings.empty());
    auto missing = EngineLoadWorld(nullptr, ScratchPath("none.ed"), options, &warnings, &error);
    EXPECT_FALSE(missing);
    // A missing file reports the system's own error text.
    EXPECT_EQ(error, "Error loading " + ScratchPath("none.ed") + ": No such file or directory");
}

TEST(WorldRefusal, AWorldTooLargeForALightGridGetsNone) {
    CWorld world;
    // Floor and wall span ten million units, too far for a light grid.
    AddQuad(world, {{-5e6f, 0, -5e6f}, {-5e6f, 0, 5e6f}, {5e6f, 0, 5e6f}, {5e6f, 0, -5e6f}},
            "floor");
    AddQuad(world, {{0, -5e6f, 0}, {0, 5e6f, 0}, {10, 5e6f, 0}, {10, -5e6f, 0}}, "wall");
    std::vector<std::string> warnings;
    auto w = Build(world, &warnings);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->data.lightGrid.samples, nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Warning: the world is too large for a light grid; fog is not lit");
    float rgb[3];
    uint8_t alpha;
    const float at[3] = {0, 0, 0};
    EngineWorldLightAt(w.get(), at, rgb, &alpha); // the ambient, no grid read
    // Falls back to the default ambient, 0.25 of 255.
    EXPECT_NEAR(rgb[0], 0.25f * 255, 1e-3);
}

// ---- the sample level ----

TEST(WorldSample, TheSampleLevelLoadsWithItsTexturesLightsSkyAndStart) {
    std::string dir = ScratchFolder("sample");
    ASSERT_TRUE(WriteSampleLevel(dir + "/level.ed"));
    EngineHost host;
    host.echo = false;
    EngineWorldOptions options;
    // Textures are looked up under the sample's textures folder.
    options.textureFolders.push_back(dir + "/textures");
    std::vector<std::string> warnings;
    std::string error;
    {
        auto w = EngineLoadWorld(&host, dir + "/level.ed", options, &warnings, &error);
        ASSERT_TRUE(w) << error;
        EXPECT_TRUE(warnings.empty()) << warnings[0];
        EXPECT_TRUE(w->start.fromStartObject);
        EXPECT_EQ(w->stats.refusedPolygons, 0u);
        size_t sky = 0, textured = 0;
        for (const WorldSurface& s : w->surfaces) {
            if (s.flags & WORLD_SURFACE_SKY) sky++;
            if (s.texture) textured++;
        }
        EXPECT_GT(sky, 0u);
        // Every surface is either textured or sky.
        EXPECT_EQ(textured + sky, w->surfaces.size());
        EXPECT_GE(w->data.modelCount, 1u);
        for (HostTexture* t : w->skyBox)
            EXPECT_NE(t, nullptr);
        EXPECT_EQ(w->data.skyObjectCount, 1u);
        ASSERT_EQ(w->placements.size(), 1u);
        // The placement's model file resolves next to the level.
        EXPECT_EQ(w->placements[0].modelFile, dir + "/sample.abc");
        EXPECT_GE(w->placements[0].leaf, 0);
        // The start stands inside the level: in a leaf whose polygons surround it.
        EXPECT_GE(EngineWorldFindLeaf(w.get(), w->start.position), 0);
        // Two lights make some corners brighter than the ambient.
        int brighter = 0;
        // More than four corners must have red above 80.
        for (const WorldPolygon* p : w->treePolygons)
            for (int i = 0; i < p->vertexCount; i++)
                if (p->vertices[i].red > 80) brighter++;
        EXPECT_GT(brighter, 4);
    }
    EngineHostUnload(&host);
}

TEST(WorldSample, TheCompressedSampleWorldLoadsToo) {
    ASSERT_TRUE(WriteSampleWorld(ScratchPath("sample.ed")));
    std::vector<std::string> warnings;
    std::string error;
    // Loaded without a host and with default options.
    auto w = EngineLoadWorld(nullptr, ScratchPath("sample.ed"), {}, &warnings, &error);
    ASSERT_TRUE(w) << error;
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(w->stats.inputPolygons, 18u);
    EXPECT_EQ(w->stats.refusedPolygons, 0u);
    EXPECT_TRUE(w->start.fromStartObject);
    EXPECT_EQ(w->start.position[2], -300);
    ASSERT_EQ(w->placements.size(), 1u);
    // The model file is found under the scratch folder's models directory.
    EXPECT_EQ(w->placements[0].modelFile, ScratchDir() + "/models/tree.abc");
}

} // namespace
