/*
 * Builds a small world in memory and saves it compressed. There are three box brushes from
 * AddBoxBrush: a room facing inwards, a crate and a pillar, placed under a Geometry container. An
 * Objects container holds a start point, a light and a prop that carry string, vector, real, long,
 * byte and rotation properties. WriteSampleWorld hands the filled CWorld to SaveWorldFile.
 */
#include "sample_world.h"

#include "world.h"
#include "world_building.h"

namespace {

void BuildSample(CWorld& world) {
    world.m_HeaderText = "Talverin sample world";

    // Textures follow AddBoxBrush's face order −x, +x, −y, +y, −z, +z. The room's −y face is its
    // floor, and its +y face gets "sky".
    const char* const room[6] = {"old\\wall", "old\\wall", "old\\floor",
                                 "sky",       "old\\wall", "old\\wall"};
    const char* const crate[6] = {"crate", "crate", "crate", "crate", "crate", "crate"};
    const char* const pillar[6] = {"stone\\pillar", "stone\\pillar", "old\\floor",
                                   "stone\\pillar", "stone\\pillar", "stone\\pillar"};
    const float roomLo[3] = {-512, 0, -512}, roomHi[3] = {512, 256, 512};
    const float crateLo[3] = {-32, 0, -32}, crateHi[3] = {32, 64, 32};
    const float pillarLo[3] = {200, 0, 200}, pillarHi[3] = {240, 256, 240};
    // Only the room is built inwards, so its faces point into the space where the objects stand.
    CBrush* roomBrush = AddBoxBrush(world, roomLo, roomHi, room, true);
    CBrush* crateBrush = AddBoxBrush(world, crateLo, crateHi, crate, false);
    CBrush* pillarBrush = AddBoxBrush(world, pillarLo, pillarHi, pillar, false);

    CWorldNode& root = world.m_Root;
    root.SetClassName("World");
    root.SetName("SampleWorld");
    AddStringProp(root, "Name", "Sample");
    AddVectorProp(root, "AmbientLight", 0.2f, 0.2f, 0.25f, kPropVector2);

    CWorldNode* geometry = AddNode(root, "Container", "Geometry");
    // AddBoxBrush leaves each brush without a parent. Here each one gets its parent, its class and
    // a Name property.
    for (CBrush* brush : {roomBrush, crateBrush, pillarBrush}) {
        geometry->AddChild(brush);
        brush->SetClassName("Brush");
        AddStringProp(*brush, "Name",
                      brush == roomBrush    ? "Room"
                      : brush == crateBrush ? "Crate"
                                            : "Pillar");
        AddByteProp(*brush, "Solid", 1);
    }
    roomBrush->SetName("Room");
    crateBrush->SetName("Crate");
    pillarBrush->SetName("Pillar");

    CWorldNode* objects = AddNode(root, "Container", "Objects");
    CWorldNode* start = AddNode(*objects, "StartPoint", "Start");
    AddVectorProp(*start, "Pos", 0, 32, -300);
    AddVectorProp(*start, "Rotation", 0, 3.14159265f, 0);
    AddRealProp(*start, "Health", 100);

    CWorldNode* light = AddNode(*objects, "Light", "Lamp", kNodeObject2);
    AddVectorProp(*light, "Pos", 0, 200, 0);
    AddVectorProp(*light, "Color", 1.0f, 0.9f, 0.7f, kPropVector2);
    AddRealProp(*light, "Radius", 400, kPropReal2);
    AddRealProp(*light, "Brightness", 1.5f);

    CWorldNode* tree = AddNode(*objects, "Prop", "Tree");
    AddStringProp(*tree, "Filename", "models\\tree.abc");
    AddStringProp(*tree, "Skin", "old\\bark");
    AddVectorProp(*tree, "Rotation", 0, 1.5707964f, 0);
    // CreateProp returns a CBaseProp pointer, which is cast here to reach m_Quat.
    CBaseProp* rot = CreateProp(kPropRotation, "Facing");
    static_cast<CRotationProp*>(rot)->m_Quat[3] = 1;
    tree->AddProp(rot);
    AddLongProp(*tree, "Seed", 12345);
    AddByteProp(*tree, "Shadow", 1);
}

} // namespace

bool WriteSampleWorld(const std::string& path) {
    CWorld world;
    BuildSample(world);
    // true selects the compressed save.
    return SaveWorldFile(path, world, true);
}
