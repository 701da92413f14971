// Small hand-built worlds for the world tests: polygons, surfaces, a BSP
// tree of nodes and leaves, all owned by one TestWorld.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

#include "rastel_host.h"

// Deques keep element addresses fixed on push_back, so the pointers handed out to positions,
// surfaces, planes and nodes stay valid as more are added. The leaves vector may move, so its
// addresses are taken only in Finish.
struct TestWorld {
    WorldData data{};
    // The host view is built on data, which Finish fills in.
    HostWorld host{&data};
    std::deque<std::array<float, 3>> positions;
    std::deque<WorldSurface> surfaces;
    std::deque<WorldPlane> planes;
    std::deque<WorldNode> nodes;
    std::vector<WorldLeaf> leaves;
    std::vector<std::vector<WorldPolygon*>> leafPolygons;
    // Each polygon is a byte block sized for its trailing vertex array.
    std::vector<std::unique_ptr<uint8_t[]>> polygonBlocks;

    WorldSurface* Surface(uint32_t identity, uint32_t flags = 0, HostTextureRecord* t = nullptr,
                          const float s[3] = nullptr, const float tAxis[3] = nullptr) {
        WorldSurface sf{};
        sf.identity = identity;
        sf.flags = flags;
        sf.texture = t;
        if (s) std::memcpy(sf.axisS, s, sizeof sf.axisS);
        if (tAxis) std::memcpy(sf.axisT, tAxis, sizeof sf.axisT);
        surfaces.push_back(sf);
        // The pointer stays valid for the life of the TestWorld.
        return &surfaces.back();
    }

    // A polygon through the corners (in order), its plane from the first
    // three, colours (blue, green, red) the same at every vertex.
    WorldPolygon* Polygon(std::initializer_list<std::array<float, 3>> corners, WorldSurface* s,
                          uint8_t blue = 255, uint8_t green = 255, uint8_t red = 255) {
        const size_t n = corners.size();
        // The header up to the vertex array, plus n vertices. n below 3 leaves the plane code
        // reading past the block.
        const size_t bytes = offsetof(WorldPolygon, vertices) + n * sizeof(WorldPolygonVertex);
        // The () value-initialises the bytes, so any field not set here is zero.
        polygonBlocks.emplace_back(new uint8_t[bytes]());
        auto* p = reinterpret_cast<WorldPolygon*>(polygonBlocks.back().get());
        p->surface = s;
        p->vertexCount = uint16_t(n);
        // Identities count from 1 in creation order.
        p->identity = uint32_t(polygonBlocks.size());
        size_t i = 0;
        for (const auto& c : corners) {
            positions.push_back(c);
            WorldPolygonVertex& v = p->vertices[i++];
            // The position points into the positions deque, which never moves its elements.
            v.position = positions.back().data();
            v.blue = blue;
            v.green = green;
            v.red = red;
            v.alpha = 255;
            for (int a = 0; a < 3; ++a) {
                // i was already advanced, so i == 1 means the first corner, which seeds the box.
                p->boxMin[a] = i == 1 ? c[a] : std::min(p->boxMin[a], c[a]);
                p->boxMax[a] = i == 1 ? c[a] : std::max(p->boxMax[a], c[a]);
            }
        }
        const float* a = p->vertices[0].position;
        const float* b = p->vertices[1].position;
        const float* c = p->vertices[2].position;
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product of the first two edges. Its direction follows the corners' winding.
        float nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
        const float len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        for (float& x : nrm)
            x /= len > 0 ? len : 1;
        std::memcpy(p->plane.normal, nrm, sizeof nrm);
        p->plane.distance = nrm[0] * a[0] + nrm[1] * a[1] + nrm[2] * a[2];
        return p;
    }

    // A leaf holding the polygons, with a sphere; returns its leaf node.
    WorldNode* Leaf(std::initializer_list<WorldPolygon*> polygons, std::array<float, 4> sphere) {
        // The polygon list is copied now, but its pointer is set in Finish, because leafPolygons
        // may still reallocate.
        leafPolygons.emplace_back(polygons);
        WorldLeaf l{};
        std::memcpy(l.sphere, sphere.data(), sizeof l.sphere);
        leaves.push_back(l);
        WorldNode n{};
        n.flags = WORLD_NODE_LEAF;
        std::memcpy(n.sphere, sphere.data(), sizeof n.sphere);
        nodes.push_back(n);
        // The leaf node's pointer is kept at the same index as its leaf, for Finish to pair them.
        leafNodes.push_back(&nodes.back());
        return &nodes.back();
    }

    // An inner node on the polygon's plane.
    WorldNode* Node(WorldPolygon* p, WorldNode* back, WorldNode* front,
                    std::array<float, 4> sphere = {0, 0, 0, 1e6f}) {
        // The node points at its own copy of the plane in the planes deque.
        planes.push_back(p->plane);
        WorldNode n{};
        n.flags = WORLD_NODE_DRAWS;
        n.polygon = p;
        n.plane = &planes.back();
        n.back = back;
        n.front = front;
        std::memcpy(n.sphere, sphere.data(), sizeof n.sphere);
        nodes.push_back(n);
        return &nodes.back();
    }

    // Fixes the leaves' arrays once every leaf is made.
    void Finish(WorldNode* root) {
        // Index i pairs leaves, leafPolygons and leafNodes, which Leaf grows together. A leaf made
        // after Finish stays unwired.
        for (size_t i = 0; i < leaves.size(); ++i) {
            leaves[i].polygons = leafPolygons[i].data();
            leaves[i].polygonCount = uint16_t(leafPolygons[i].size());
            leafNodes[i]->leaf = &leaves[i];
        }
        data.root = root;
        data.leaves = leaves.data();
        data.leafCount = uint32_t(leaves.size());
    }

    std::vector<WorldNode*> leafNodes;
};

// A scene of kind 1 at the origin looking along +z, width × height pixels,
// 90° across and tan 0.75 down.
inline SceneDescription WorldScene(void* world, int width, int height) {
    SceneDescription s{};
    s.kind = 1;
    s.world = world;
    s.viewRect[2] = width;
    s.viewRect[3] = height;
    // 90° in radians across the view.
    s.fovX = 1.5707963f;
    // The full vertical angle is twice the half angle whose tangent is 0.75.
    s.fovY = 2.0f * 0.6435011f;
    s.farZ = 5000.0f;
    s.cameraRot[3] = 1.0f;
    s.colourScale[0] = s.colourScale[1] = s.colourScale[2] = 1.0f;
    return s;
}
