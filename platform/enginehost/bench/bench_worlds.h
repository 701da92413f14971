// Worlds the benchmarks build, generated in code.
#pragma once

#include <cstdint>

#include "world.h"

// Boxes on a jittered grid with their faces outwards, inside one large room
// with its faces inwards: rooms, pillars and crates as levels have them.
inline void AddBox(CWorld& world, const float lo[3], const float hi[3], bool inwards) {
    CBrush* brush = world.AddBrush();
    for (int i = 0; i < 8; i++)
        brush->m_Verts.push_back(
            {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    const uint16_t faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                  {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    for (const auto& f : faces) {
        CPolygon* poly = brush->AddPolygon();
        if (inwards)
            poly->m_Indices.assign({f[3], f[2], f[1], f[0]});
        else
            poly->m_Indices.assign(f, f + 4);
        poly->m_pTexture = world.m_StringPool.Add("wall");
    }
    world.m_Root.AddChild(brush);
}

// A world of `boxes` boxes (six polygons each) and the room around them.
inline void MakeBoxWorld(CWorld& world, int boxes) {
    uint32_t seed = 12345;
    auto next = [&seed](float range) {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24) * range;
    };
    int side = 1;
    while (side * side < boxes)
        side++;
    float extent = float(side) * 200.0f;
    const float roomLo[3] = {-100, -100, -100}, roomHi[3] = {extent, 600, extent};
    AddBox(world, roomLo, roomHi, true);
    for (int i = 0; i < boxes; i++) {
        float x = float(i % side) * 200.0f + next(60), z = float(i / side) * 200.0f + next(60);
        float lo[3] = {x, 0, z};
        float hi[3] = {x + 40 + next(80), 40 + next(400), z + 40 + next(80)};
        AddBox(world, lo, hi, false);
    }
}
