/*
 * Helpers that build a CWorld in code. AddBoxBrush makes a box brush from two corners, and AddNode
 * and the Add…Prop functions hang nodes and properties on the tree. MakeBoxWorld fills a world
 * with a jittered grid of boxes inside one room. SaveWorldFile writes through the temporary file
 * that WriteSampleFile supplies. Nodes and properties are allocated with new and handed over
 * through AddChild and AddProp.
 */
#include "world_building.h"

#include <cstring>

#include "sample_file.h"

CBrush* AddBoxBrush(CWorld& world, const float lo[3], const float hi[3],
                    const char* const textures[6], bool inwards) {
    CBrush* brush = world.AddBrush();
    // Corner i takes hi on each axis whose bit of i is set: corner 0 is all lo, corner 7 is all
    // hi, and corner 5 is (hi x, lo y, hi z).
    for (int i = 0; i < 8; i++)
        brush->m_Verts.push_back(
            {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    // Corners of each face counter-clockwise seen from inside the box (corner
    // index: bit 0 x, bit 1 y, bit 2 z): a polygon faces the way its corners
    // turn counter-clockwise, as its stored normal says.
    const uint16_t faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                  {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    for (int f = 0; f < 6; f++) {
        CPolygon* poly = brush->AddPolygon();
        const uint16_t* c = faces[f];
        // Outward faces list the same corners in reverse, so their turn flips along with their
        // normal.
        if (inwards)
            poly->m_Indices.assign(c, c + 4);
        else
            poly->m_Indices.assign({c[3], c[2], c[1], c[0]});
        // Faces come in pairs per axis: f 0–1 are x, 2–3 are y and 4–5 are z, and an even f is the
        // low side. Example: f 3 built inwards is the +y face, with normal y −1 and distance
        // −hi[1], so the plane is y = hi[1].
        const int axis = f / 2;
        const float side = (f % 2) ? 1.0f : -1.0f, facing = inwards ? -side : side;
        poly->m_Normal[axis] = facing;
        poly->m_fDist = facing * ((f % 2) ? hi[axis] : lo[axis]);
        // Texture names go through the world's string pool, and the polygon keeps the pointer that
        // Add returns.
        poly->m_pTexture = world.m_StringPool.Add(textures[f]);
    }
    return brush;
}

CWorldNode* AddNode(CWorldNode& parent, const char* className, const char* name, uint32_t kind) {
    auto* node = new CWorldNode(kind);
    node->SetClassName(className);
    node->SetName(name);
    parent.AddChild(node);
    return node;
}

void AddStringProp(CWorldNode& node, const char* name, const char* text) {
    auto* prop = new CStringProp(name);
    prop->SetText(text);
    node.AddProp(prop);
}

void AddVectorProp(CWorldNode& node, const char* name, float x, float y, float z, uint32_t type) {
    auto* prop = static_cast<CVectorProp*>(CreateProp(type, name));
    prop->m_Vec[0] = x;
    prop->m_Vec[1] = y;
    prop->m_Vec[2] = z;
    node.AddProp(prop);
}

void AddRealProp(CWorldNode& node, const char* name, float value, uint32_t type) {
    auto* prop = new CRealProp(type, name);
    prop->SetReal(value);
    node.AddProp(prop);
}

void AddLongProp(CWorldNode& node, const char* name, uint32_t value) {
    auto* prop = new CRealProp(kPropLong, name);
    memcpy(prop->m_Value, &value, sizeof(value));
    node.AddProp(prop);
}

void AddByteProp(CWorldNode& node, const char* name, uint8_t value) {
    auto* prop = new CByteProp(name);
    prop->m_Value = value;
    node.AddProp(prop);
}

void MakeBoxWorld(CWorld& world, int boxes) {
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run builds the same world. The
    // top 24 bits of the state are scaled to [0, range).
    auto next = [&seed](float range) {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24) * range;
    };
    // side is the smallest grid width with side² ≥ boxes: 10 boxes give 4, and 0 or 1 boxes give
    // 1.
    int side = 1;
    while (side * side < boxes)
        side++;
    const float extent = float(side) * 200.0f;
    const char* const wall[6] = {"wall", "wall", "wall", "wall", "wall", "wall"};
    // The room reaches from −100 up to side·200 on x and z, 800 for side 4, so every grid cell
    // lies inside it.
    const float roomLo[3] = {-100, -100, -100}, roomHi[3] = {extent, 600, extent};
    world.m_Root.AddChild(AddBoxBrush(world, roomLo, roomHi, wall, true));
    for (int i = 0; i < boxes; i++) {
        // Box i lies in grid cell (i % side, i / side) of 200 units. It is jittered by less than
        // 60 and is less than 120 wide, so it ends before 180 and never reaches the next cell.
        float x = float(i % side) * 200.0f + next(60), z = float(i / side) * 200.0f + next(60);
        float lo[3] = {x, 0, z};
        float hi[3] = {x + 40 + next(80), 40 + next(400), z + 40 + next(80)};
        world.m_Root.AddChild(AddBoxBrush(world, lo, hi, wall, false));
    }
}

bool SaveWorldFile(const std::string& path, CWorld& world, bool compressed) {
    // The lambda writes to the temporary path it is given. A CTalvException from either save, or a
    // failing Close, makes it return false.
    return WriteSampleFile(path, [&world, compressed](const std::string& temp) {
        CFileStream file;
        if (!file.Open(temp.c_str(), "wb")) return false;
        bool saved = true;
        try {
            if (compressed)
                world.SaveCompressed(file);
            else
                world.Save(file);
        } catch (const CTalvException&) {
            saved = false;
        }
        // Close runs even after a caught exception, so the file is always closed before the result
        // is returned.
        return file.Close() == 0 && saved;
    });
}
