#include "sample_level.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include "krt.h"
#include "sample_krt.h"
#include "world.h"
#include "world_building.h"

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

void BuildLevel(CWorld& world) {
    world.m_HeaderText = "Talverin sample level";
    CWorldNode& root = world.m_Root;
    root.SetClassName("World");
    root.SetName("SampleLevel");
    AddVectorProp(root, "AmbientLight", 0.2f, 0.2f, 0.22f);

    CWorldNode* geometry = AddNode(root, "Container", "Geometry");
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
    CWorldNode* door = AddNode(root, "SlidingDoor", "Door");
    AddVectorProp(*door, "Pos", 420, 0, 0);
    const float doorLo[3] = {410, 0, -60}, doorHi[3] = {430, 160, 60};
    CBrush* doorBrush = AddBlock(world, doorLo, doorHi, kDoor);
    doorBrush->SetClassName("Brush");
    doorBrush->SetName("DoorLeaf");
    door->AddChild(doorBrush);

    CWorldNode* objects = AddNode(root, "Container", "Objects");
    CWorldNode* start = AddNode(*objects, "PlayerStart", "Start");
    AddVectorProp(*start, "Pos", -520, 64, 0);
    AddVectorProp(*start, "Rotation", 0, float(M_PI / 2), 0); // towards the corridor (+x)

    CWorldNode* warm = AddNode(*objects, "Light", "WarmLamp");
    AddVectorProp(*warm, "Pos", -400, 200, 100);
    AddVectorProp(*warm, "Color", 1.0f, 0.85f, 0.6f);
    AddRealProp(*warm, "Radius", 450);
    CWorldNode* cool = AddNode(*objects, "Light", "CoolLamp");
    AddVectorProp(*cool, "Pos", 400, 250, -100);
    AddVectorProp(*cool, "Color", 0.6f, 0.7f, 1.0f);
    AddRealProp(*cool, "Radius", 500);
    AddRealProp(*cool, "Brightness", 1.2f);

    // The sky seen through the east room's ceiling: a dusk sky box.
    CWorldNode* sky = AddNode(*objects, "Sky", "Sky");
    AddVectorProp(*sky, "Pos", 0, 0, 0);
    AddStringProp(*sky, "SkyBox", "sky\\dusk");

    CWorldNode* figure = AddNode(*objects, "Prop", "Figure");
    AddStringProp(*figure, "Filename", "sample.abc");
    AddVectorProp(*figure, "Pos", -300, 0, 120);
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

// The sky box's faces as seen from inside: each face's top-left corner and
// the steps to its right and down, in the order +z, +x, −z, −x, +y, −y
// (the renderer's order, with the names' endings below).
const float kFaceCorner[6][3][3] = {
    {{-1, 1, 1}, {2, 0, 0}, {0, -2, 0}},  {{1, 1, 1}, {0, 0, -2}, {0, -2, 0}},
    {{1, 1, -1}, {-2, 0, 0}, {0, -2, 0}}, {{-1, 1, -1}, {0, 0, 2}, {0, -2, 0}},
    {{-1, 1, -1}, {2, 0, 0}, {0, 0, 2}},  {{-1, -1, 1}, {2, 0, 0}, {0, 0, -2}},
};
const char* const kFaceEnding[6] = {"_ft", "_rt", "_bk", "_lf", "_up", "_dn"};

// Smooth value noise over the plane, 0..1.
float Noise(float x, float y) {
    auto hash = [](int i, int j) {
        uint32_t h = uint32_t(i) * 374761393u + uint32_t(j) * 668265263u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return float((h >> 8) & 0xFFFF) / 65535.0f;
    };
    const int i = int(std::floor(x)), j = int(std::floor(y));
    float fx = x - float(i), fy = y - float(j);
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float a = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * fx;
    const float b = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * fx;
    return a + (b - a) * fy;
}

// Palette of the dusk sky: 0..31 the ground, 32..199 the sky from the warm
// horizon to the deep blue zenith, 200..255 clouds from grey to lit white.
void SkyPalette(uint8_t entries[1024]) {
    auto put = [entries](int k, float r, float g, float b) {
        entries[4 * k] = 0;
        entries[4 * k + 1] = uint8_t(std::lround(r));
        entries[4 * k + 2] = uint8_t(std::lround(g));
        entries[4 * k + 3] = uint8_t(std::lround(b));
    };
    for (int k = 0; k < 32; k++)
        put(k, 30 + k, 28 + k * 0.8f, 26 + k * 0.6f);
    for (int k = 32; k < 200; k++) {
        float t = float(k - 32) / 167.0f;
        put(k, 250 - 220 * t, 150 - 90 * t, 110 + 20 * t);
    }
    for (int k = 200; k < 256; k++) {
        float t = float(k - 200) / 55.0f;
        put(k, 150 + 100 * t, 140 + 90 * t, 150 + 60 * t);
    }
}

// The palette index of the dusk sky in a direction.
uint8_t SkyTexel(float dx, float dy, float dz) {
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float up = dy / len;
    if (up < 0) return uint8_t(std::lround(31 * std::min(1.0f, -up * 4)));
    // Clouds on a plane above, thinning towards the horizon.
    float cloud = 0;
    if (up > 0.05f) {
        const float px = dx / dy * 1.5f, pz = dz / dy * 1.5f;
        cloud = 0.6f * Noise(px, pz) + 0.3f * Noise(2 * px + 5, 2 * pz + 3) +
                0.1f * Noise(4 * px + 9, 4 * pz + 1);
        cloud = std::clamp((cloud - 0.55f) * 4, 0.0f, 1.0f) * std::min(1.0f, (up - 0.05f) * 6);
    }
    if (cloud > 0.2f) return uint8_t(200 + std::lround(55 * cloud));
    return uint8_t(32 + std::lround(167 * std::sqrt(up)));
}

// Writes the six faces NAME_ft … NAME_dn of the dusk sky box, 128 × 128.
bool WriteSkyBox(const std::string& dir, const std::string& name) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    bool ok = pool != nullptr;
    uint8_t entries[1024];
    SkyPalette(entries);
    for (int f = 0; f < 6 && ok; f++) {
        KrtTexture* tex = KrtCreate(128, 128, false, 1);
        if (tex) tex->palette = KrtPalettePoolFind(pool, 0x534B5900u, 0x6475736Bu, entries);
        ok = tex && tex->palette;
        if (ok) {
            const KrtLevel& lv = tex->levels[0];
            const float(*c)[3] = kFaceCorner[f];
            for (uint32_t y = 0; y < lv.height; y++)
                for (uint32_t x = 0; x < lv.width; x++) {
                    const float u = (float(x) + 0.5f) / float(lv.width);
                    const float v = (float(y) + 0.5f) / float(lv.height);
                    float d[3];
                    for (int k = 0; k < 3; k++)
                        d[k] = c[0][k] + c[1][k] * u + c[2][k] * v;
                    lv.data[y * lv.pitch + x] = SkyTexel(d[0], d[1], d[2]);
                }
            ok = SaveSampleKrt(dir + "/" + name + kFaceEnding[f] + ".krt", tex);
        }
        KrtFree(tex);
    }
    KrtPalettePoolFree(pool);
    return ok;
}

} // namespace

bool WriteSampleLevel(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string dir =
        (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/textures";
    mkdir(dir.c_str(), 0777);
    bool ok = true;
    for (const TextureFile& t : kTextures)
        ok = WriteSampleKrtPattern(dir + "/" + t.file, t.pattern, t.tint) && ok;
    mkdir((dir + "/sky").c_str(), 0777);
    ok = WriteSkyBox(dir + "/sky", "dusk") && ok;
    CWorld world;
    BuildLevel(world);
    return SaveWorldFile(path, world, false) && ok;
}
