#include "sample_level.h"

#include <cmath>
#include <sys/stat.h>

#include "sample_file.h"
#include "sample_krt.h"
#include "world.h"

namespace {

// A rectangle on the plane where coordinate `axis` is `at`, spanning
// [b0, b1] and [c0, c1] along the next two axes (in the cycle x, y, z),
// facing +axis when `facing` is positive, else −axis.
void AddRect(CWorld& world, CBrush* brush, int axis, float at, float b0, float b1, float c0,
             float c1, int facing, const char* texture, float scale = 2.0f) {
    const float bc[4][2] = {{b0, c0}, {b1, c0}, {b1, c1}, {b0, c1}};
    CPolygon* poly = brush->AddPolygon();
    for (int i = 0; i < 4; i++) {
        const float* p = bc[facing > 0 ? i : 3 - i];
        float v[3];
        v[axis] = at;
        v[(axis + 1) % 3] = p[0];
        v[(axis + 2) % 3] = p[1];
        poly->m_Indices.push_back(static_cast<uint16_t>(brush->m_Verts.size()));
        brush->m_Verts.push_back({v[0], v[1], v[2]});
    }
    poly->m_Normal[axis] = facing > 0 ? 1.0f : -1.0f;
    poly->m_fDist = facing > 0 ? at : -at;
    poly->m_fScaleU = poly->m_fScaleV = scale;
    poly->m_pTexture = world.m_StringPool.Add(texture);
}

enum { X = 0, Y = 1, Z = 2 };

const char kWall[] = "stone\\wall";
const char kFloor[] = "stone\\floor";
const char kCeiling[] = "wood\\ceiling";
const char kPillar[] = "stone\\pillar";
const char kDoor[] = "metal\\door";

// A room x [x0, x1], y [0, height], z [−200, 200], walls facing in, with a
// doorway z [−64, 64], y [0, 128] in the wall at x = door (x0 or x1).
CBrush* AddRoom(CWorld& world, float x0, float x1, float height, float door, const char* ceiling) {
    CBrush* b = world.AddBrush();
    AddRect(world, b, Y, 0, -200, 200, x0, x1, +1, kFloor);
    AddRect(world, b, Y, height, -200, 200, x0, x1, -1, ceiling);
    AddRect(world, b, Z, -200, x0, x1, 0, height, +1, kWall);
    AddRect(world, b, Z, 200, x0, x1, 0, height, -1, kWall);
    float other = door == x0 ? x1 : x0;
    int inDoor = door == x0 ? +1 : -1;
    AddRect(world, b, X, other, 0, height, -200, 200, -inDoor, kWall);
    // The doorway wall in three pieces round the opening.
    AddRect(world, b, X, door, 0, height, -200, -64, inDoor, kWall);
    AddRect(world, b, X, door, 0, height, 64, 200, inDoor, kWall);
    AddRect(world, b, X, door, 128, height, -64, 64, inDoor, kWall);
    return b;
}

CBrush* AddCorridor(CWorld& world) {
    CBrush* b = world.AddBrush();
    AddRect(world, b, Y, 0, -64, 64, -200, 200, +1, kFloor);
    // The corridor's floor is laid diagonally, anchored at its first corner.
    CPolygon* floor = b->m_Polys.back().get();
    floor->m_fRotation = float(M_PI / 4);
    floor->m_nTexOrigin = 1;
    AddRect(world, b, Y, 128, -64, 64, -200, 200, -1, kCeiling);
    AddRect(world, b, Z, -64, -200, 200, 0, 128, +1, kWall);
    AddRect(world, b, Z, 64, -200, 200, 0, 128, -1, kWall);
    return b;
}

// A box with its faces outwards.
CBrush* AddBlock(CWorld& world, const float lo[3], const float hi[3], const char* texture) {
    CBrush* b = world.AddBrush();
    AddRect(world, b, X, lo[X], lo[Y], hi[Y], lo[Z], hi[Z], -1, texture, 1.0f);
    AddRect(world, b, X, hi[X], lo[Y], hi[Y], lo[Z], hi[Z], +1, texture, 1.0f);
    AddRect(world, b, Y, lo[Y], lo[Z], hi[Z], lo[X], hi[X], -1, texture, 1.0f);
    AddRect(world, b, Y, hi[Y], lo[Z], hi[Z], lo[X], hi[X], +1, texture, 1.0f);
    AddRect(world, b, Z, lo[Z], lo[X], hi[X], lo[Y], hi[Y], -1, texture, 1.0f);
    AddRect(world, b, Z, hi[Z], lo[X], hi[X], lo[Y], hi[Y], +1, texture, 1.0f);
    return b;
}

CWorldNode* AddObject(CWorldNode& parent, const char* className, const char* name) {
    auto* node = new CWorldNode(kNodeObject);
    node->SetClassName(className);
    node->SetName(name);
    parent.AddChild(node);
    return node;
}

void AddVector(CWorldNode& node, const char* name, float x, float y, float z) {
    auto* p = new CVectorProp(name);
    p->m_Vec[0] = x, p->m_Vec[1] = y, p->m_Vec[2] = z;
    node.AddProp(p);
}

void AddReal(CWorldNode& node, const char* name, float value) {
    auto* p = new CRealProp(kPropReal, name);
    p->SetReal(value);
    node.AddProp(p);
}

void AddString(CWorldNode& node, const char* name, const char* text) {
    auto* p = new CStringProp(name);
    p->SetText(text);
    node.AddProp(p);
}

void BuildLevel(CWorld& world) {
    world.m_HeaderText = "Talverin sample level";
    CWorldNode& root = world.m_Root;
    root.SetClassName("World");
    root.SetName("SampleLevel");
    AddVector(root, "AmbientLight", 0.2f, 0.2f, 0.22f);

    CWorldNode* geometry = AddObject(root, "Container", "Geometry");
    CBrush* west = AddRoom(world, -600, -200, 256, -200, kCeiling);
    CBrush* corridor = AddCorridor(world);
    CBrush* east = AddRoom(world, 200, 600, 320, 200, "sky");
    const float pillarLo[3] = {-460, 0, -60}, pillarHi[3] = {-400, 256, 0};
    CBrush* pillar = AddBlock(world, pillarLo, pillarHi, kPillar);
    const char* names[] = {"WestRoom", "Corridor", "EastRoom", "Pillar"};
    CBrush* brushes[] = {west, corridor, east, pillar};
    for (int i = 0; i < 4; i++) {
        brushes[i]->SetClassName("Brush");
        brushes[i]->SetName(names[i]);
        geometry->AddChild(brushes[i]);
    }

    // A sliding door standing open in the east room: a movable part.
    CWorldNode* door = AddObject(root, "SlidingDoor", "Door");
    AddVector(*door, "Pos", 420, 0, 0);
    const float doorLo[3] = {410, 0, -60}, doorHi[3] = {430, 160, 60};
    CBrush* doorBrush = AddBlock(world, doorLo, doorHi, kDoor);
    doorBrush->SetClassName("Brush");
    doorBrush->SetName("DoorLeaf");
    door->AddChild(doorBrush);

    CWorldNode* objects = AddObject(root, "Container", "Objects");
    CWorldNode* start = AddObject(*objects, "PlayerStart", "Start");
    AddVector(*start, "Pos", -520, 64, 0);
    AddVector(*start, "Rotation", 0, float(M_PI / 2), 0); // towards the corridor (+x)

    CWorldNode* warm = AddObject(*objects, "Light", "WarmLamp");
    AddVector(*warm, "Pos", -400, 200, 100);
    AddVector(*warm, "Color", 1.0f, 0.85f, 0.6f);
    AddReal(*warm, "Radius", 450);
    CWorldNode* cool = AddObject(*objects, "Light", "CoolLamp");
    AddVector(*cool, "Pos", 400, 250, -100);
    AddVector(*cool, "Color", 0.6f, 0.7f, 1.0f);
    AddReal(*cool, "Radius", 500);
    AddReal(*cool, "Brightness", 1.2f);

    CWorldNode* figure = AddObject(*objects, "Prop", "Figure");
    AddString(*figure, "Filename", "sample.abc");
    AddVector(*figure, "Pos", -300, 0, 120);
}

struct TextureFile {
    const char* file;
    int pattern;
    uint8_t tint[3];
};

const TextureFile kTextures[] = {
    {"wall.krt", kPatternBricks, {200, 120, 90}},    {"floor.krt", kPatternTiles, {180, 180, 170}},
    {"ceiling.krt", kPatternPlanks, {160, 110, 60}}, {"pillar.krt", kPatternStone, {150, 150, 160}},
    {"door.krt", kPatternStripes, {90, 140, 200}},
};

} // namespace

bool WriteSampleLevel(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string dir =
        (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/textures";
    mkdir(dir.c_str(), 0777);
    bool ok = true;
    for (const TextureFile& t : kTextures)
        ok = WriteSampleKrtPattern(dir + "/" + t.file, t.pattern, t.tint) && ok;
    CWorld world;
    BuildLevel(world);
    return WriteSampleFile(path,
                           [&world](const std::string& temp) {
                               CFileStream file;
                               if (!file.Open(temp.c_str(), "wb")) return false;
                               bool saved = true;
                               try {
                                   world.Save(file);
                               } catch (const CTalvException&) {
                                   saved = false;
                               }
                               return file.Close() == 0 && saved;
                           }) &&
           ok;
}
