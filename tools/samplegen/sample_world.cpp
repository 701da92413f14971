#include "sample_world.h"

#include <cstring>

#include "sample_file.h"
#include "world.h"

namespace {

// An axis-aligned box: 8 corners, 6 quads, one texture per face.
CBrush* AddBox(CWorld& world, const float lo[3], const float hi[3], const char* const textures[6]) {
    CBrush* brush = world.AddBrush();
    for (int i = 0; i < 8; i++)
        brush->m_Verts.push_back(
            {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    struct Face {
        uint16_t idx[4];
        float normal[3];
    };
    const Face faces[6] = {
        {{0, 2, 6, 4}, {-1, 0, 0}}, {{1, 5, 7, 3}, {1, 0, 0}},  {{0, 4, 5, 1}, {0, -1, 0}},
        {{2, 3, 7, 6}, {0, 1, 0}},  {{0, 1, 3, 2}, {0, 0, -1}}, {{4, 6, 7, 5}, {0, 0, 1}},
    };
    for (int f = 0; f < 6; f++) {
        CPolygon* poly = brush->AddPolygon();
        poly->m_Indices.assign(faces[f].idx, faces[f].idx + 4);
        memcpy(poly->m_Normal, faces[f].normal, sizeof(poly->m_Normal));
        int axis = f / 2;
        poly->m_fDist = (f % 2) ? hi[axis] : -lo[axis];
        poly->m_pTexture = world.m_StringPool.Add(textures[f]);
    }
    return brush;
}

CWorldNode* AddObject(CWorldNode& parent, uint32_t kind, const char* className, const char* name) {
    auto* node = new CWorldNode(kind);
    node->SetClassName(className);
    node->SetName(name);
    parent.AddChild(node);
    return node;
}

void AddString(CWorldNode& node, const char* name, const char* text) {
    auto* prop = new CStringProp(name);
    prop->SetText(text);
    node.AddProp(prop);
}

void AddVector(CWorldNode& node, uint32_t type, const char* name, float x, float y, float z) {
    auto* prop = static_cast<CVectorProp*>(CreateProp(type, name));
    prop->m_Vec[0] = x;
    prop->m_Vec[1] = y;
    prop->m_Vec[2] = z;
    node.AddProp(prop);
}

void AddReal(CWorldNode& node, uint32_t type, const char* name, float value) {
    auto* prop = new CRealProp(type, name);
    prop->SetReal(value);
    node.AddProp(prop);
}

void AddLong(CWorldNode& node, const char* name, uint32_t value) {
    auto* prop = new CRealProp(kPropLong, name);
    memcpy(prop->m_Value, &value, sizeof(value));
    node.AddProp(prop);
}

void AddByte(CWorldNode& node, const char* name, uint8_t value) {
    auto* prop = new CByteProp(name);
    prop->m_Value = value;
    node.AddProp(prop);
}

void BuildSample(CWorld& world) {
    world.m_HeaderText = "Talverin sample world";

    const char* const room[6] = {"old\\wall", "old\\wall", "old\\floor",
                                 "sky",       "old\\wall", "old\\wall"};
    const char* const crate[6] = {"crate", "crate", "crate", "crate", "crate", "crate"};
    const char* const pillar[6] = {"stone\\pillar", "stone\\pillar", "old\\floor",
                                   "stone\\pillar", "stone\\pillar", "stone\\pillar"};
    const float roomLo[3] = {-512, 0, -512}, roomHi[3] = {512, 256, 512};
    const float crateLo[3] = {-32, 0, -32}, crateHi[3] = {32, 64, 32};
    const float pillarLo[3] = {200, 0, 200}, pillarHi[3] = {240, 256, 240};
    CBrush* roomBrush = AddBox(world, roomLo, roomHi, room);
    CBrush* crateBrush = AddBox(world, crateLo, crateHi, crate);
    CBrush* pillarBrush = AddBox(world, pillarLo, pillarHi, pillar);

    CWorldNode& root = world.m_Root;
    root.SetClassName("World");
    root.SetName("SampleWorld");
    AddString(root, "Name", "Sample");
    AddVector(root, kPropVector2, "AmbientLight", 0.2f, 0.2f, 0.25f);

    CWorldNode* geometry = AddObject(root, kNodeObject, "Container", "Geometry");
    for (CBrush* brush : {roomBrush, crateBrush, pillarBrush}) {
        geometry->AddChild(brush);
        brush->SetClassName("Brush");
        AddString(*brush, "Name",
                  brush == roomBrush    ? "Room"
                  : brush == crateBrush ? "Crate"
                                        : "Pillar");
        AddByte(*brush, "Solid", 1);
    }
    roomBrush->SetName("Room");
    crateBrush->SetName("Crate");
    pillarBrush->SetName("Pillar");

    CWorldNode* objects = AddObject(root, kNodeObject, "Container", "Objects");
    CWorldNode* start = AddObject(*objects, kNodeObject, "StartPoint", "Start");
    AddVector(*start, kPropVector, "Pos", 0, 32, -300);
    AddVector(*start, kPropVector, "Rotation", 0, 3.14159265f, 0);
    AddReal(*start, kPropReal, "Health", 100);

    CWorldNode* light = AddObject(*objects, kNodeObject2, "Light", "Lamp");
    AddVector(*light, kPropVector, "Pos", 0, 200, 0);
    AddVector(*light, kPropVector2, "Color", 1.0f, 0.9f, 0.7f);
    AddReal(*light, kPropReal2, "Radius", 400);
    AddReal(*light, kPropReal, "Brightness", 1.5f);

    CWorldNode* tree = AddObject(*objects, kNodeObject, "Prop", "Tree");
    AddString(*tree, "Filename", "models\\tree.abc");
    AddString(*tree, "Skin", "old\\bark");
    AddVector(*tree, kPropVector, "Rotation", 0, 1.5707964f, 0);
    CBaseProp* rot = CreateProp(kPropRotation, "Facing");
    static_cast<CRotationProp*>(rot)->m_Quat[3] = 1;
    tree->AddProp(rot);
    AddLong(*tree, "Seed", 12345);
    AddByte(*tree, "Shadow", 1);
}

} // namespace

bool WriteSampleWorld(const std::string& path) {
    CWorld world;
    BuildSample(world);
    return WriteSampleFile(path, [&world](const std::string& temp) {
        CFileStream file;
        if (!file.Open(temp.c_str(), "wb")) return false;
        bool ok = true;
        try {
            world.SaveCompressed(file);
        } catch (const CTalvException&) {
            ok = false;
        }
        return file.Close() == 0 && ok;
    });
}
