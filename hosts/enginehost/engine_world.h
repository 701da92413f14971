// The engine host's worlds: a level editor's world file (.ed, plain or
// compressed) made into the world data the renderer module draws: the level
// compiler's tree over the brushes (hidden faces removed, the outside
// filled, visible sets per leaf), world polygons with their
// planes, texture axes, surfaces and vertex colours, a light grid, the
// visible set, world models for brushes of movable objects, the objects
// placed in the leaves, and the start camera.
//
// Rules the host applies to the editor's data:
// - A polygon faces the way its corners turn counter-clockwise; the plane
//   stored beside them is derived data and is not trusted.
// - Texture axes: the base axes come from the polygon normal's largest
//   component (y up): floors and ceilings map x and z, walls facing x map z
//   and −y, walls facing z map x and −y; both are turned by the rotation in
//   the plane and divided by the scales (scale 1: one texel per unit); the
//   offsets are added in texels, and with the origin switch on the texture
//   is anchored at the polygon's first corner instead of the world origin.
// - Sky portals: polygons whose texture's file part contains "sky" (any case).
//   Invisible: the file part "invisible" (any case).
// - Lights: objects whose class contains "light" (any case), with a vector
//   "Pos" (or "Position"), a vector "Color" (or "Colour"; 0..1, or 0..255 when
//   a component is above 1), a real "Radius" and an optional "Brightness".
//   A light adds colour × brightness × (1 − distance / radius) to the
//   polygon corners on its side of the polygon's plane; the ambient level
//   (the root's vector "AmbientLight", else 0.25) is added everywhere.
// - Start: the first object whose class contains "start" or "player", at its
//   "Pos", facing the y component of its "Rotation" vector (radians) or the
//   direction its rotation quaternion turns +z to.
// - World models: brushes below an object whose class contains "door",
//   "mov", "platform", "rotat", "lift" or "worldmodel" (any case).
// - Model placements: objects with a string property naming an .abc file.
// - Sky: objects whose class contains "sky" (any case) are drawn in the sky
//   view where sky portals show, the models among them by whoever loads the
//   models (EngineWorldAddSkyObject); the first with a "Pos" is the sky
//   camera. The first with a string "SkyBox" names the sky box: six textures
//   NAME_ft, NAME_rt, NAME_bk, NAME_lf, NAME_up, NAME_dn (+z, +x, −z, −x, +y,
//   −y), found as the others are; with one missing (a warning) the sky
//   objects are drawn instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "level.h"
#include "rastel_host.h"

class CWorld;
class CPolygon;
struct EngineHost;
struct HostTexture;

// The most corners a world polygon is handed to the module with; longer
// convex polygons are cut into fans of pieces.
constexpr int kWorldMaxPolygonVertices = 32;
// The most polygons a world may have after splitting; beyond it the world is
// refused rather than grown without bound.
constexpr size_t kWorldMaxBuiltPolygons = 1u << 21;
// Light grids larger than this many samples are left out (with a warning).
constexpr size_t kWorldMaxLightGridSamples = 1u << 22;
// Warnings about left-out polygons: one line each up to this many, then one
// line with the rest's count.
constexpr size_t kWorldMaxPolygonWarnings = 100;

struct EngineWorldOptions {
    // Folders searched for textures by file part, in order (subfolders first
    // within each, as Worldfix's texture search does).
    std::vector<std::string> textureFolders;
};

// A camera: position and angles in radians. Yaw turns about +y from +z
// towards +x; pitch looks up when positive.
struct EngineWorldCamera {
    float position[3] = {};
    float yaw = 0.0f;
    float pitch = 0.0f;
    bool fromStartObject = false; // false: the fallback outside the world's box
};

// An object of the world that names a model file.
struct EngineWorldPlacement {
    std::string className;
    std::string name;
    std::string modelFile; // as found beside the world file (slashes), or as written
    float position[3] = {};
    float rotation[4] = {0, 0, 0, 1}; // quaternion x, y, z, w
    int32_t leaf = -1;                // the leaf the position falls in
    bool sky = false;                 // a sky object: drawn in the sky view
};

// The sky box textures' name endings, in the module's face order.
constexpr const char* kSkyBoxSuffixes[6] = {"_ft", "_rt", "_bk", "_lf", "_up", "_dn"};

// Figures of a build, for reports and the benchmark.
struct EngineWorldStats {
    size_t inputPolygons = 0;   // polygons of the brushes in the tree
    size_t refusedPolygons = 0; // left out: not valid polygons
    size_t treePolygons = 0;    // world polygons in the tree, after splits
    size_t innerNodes = 0;      // world nodes that are not leaves
    size_t leaves = 0;
    size_t modelPolygons = 0; // in world models
    size_t maxDepth = 0;
    size_t bytes = 0;      // memory held by the world data, roughly
    LevelStats level;      // the level compiler's figures
    bool compiled = false; // false: nothing to compile, one empty leaf
};

// One world as the module reads it, and what the host keeps beside it.
struct EngineWorld {
    HostWorld host{}; // PrepareWorld receives &host; host.data points at `data`
    WorldData data{};

    std::vector<WorldNode> nodes; // nodes[0] is the root
    std::vector<WorldLeaf> leaves;
    std::vector<WorldPlane> planes;
    std::vector<float> positions;             // three floats a vertex, shared
    std::unique_ptr<uint64_t[]> polygonBlock; // every WorldPolygon, back to back
    std::vector<WorldPolygon*> polygons;      // each of them once, in block order
    // Their vertices' colours as built (blue, green, red, alpha each, in the
    // order of polygons): PrepareWorld turns them into light in place.
    std::vector<uint8_t> vertexColours;
    std::vector<WorldPolygon*> treePolygons; // the node polygons, in node order
    std::vector<WorldPolygon*> leafPolygonRefs;
    std::vector<WorldSurface> surfaces;
    std::vector<std::string> surfaceTextures; // texture name of each surface
    std::vector<uint8_t> visibility;          // the compiled rows, one per leaf, or none
    std::vector<uint8_t> leafSolid;           // 1 for each leaf inside solid
    std::vector<uint8_t> gridSamples;         // light grid: luminance
    std::vector<uint8_t> gridColours;         // light grid: red, green, blue
    std::vector<std::unique_ptr<RenderWorldModel>> models;
    std::vector<RenderWorldModel*> modelList;
    std::vector<WorldPolygon*> modelPolygonRefs;
    std::vector<std::vector<RenderObject*>> leafObjects;

    std::vector<EngineWorldPlacement> placements;
    std::vector<std::unique_ptr<RenderObject>> skyMarkers; // sky objects without a model
    std::vector<RenderObject*> skyObjects;                 // data.skyObjects
    std::string skyBoxName;                                // as the world names it
    HostTexture* skyBox[6] = {};                           // all six, or none when one is missing
    EngineWorldCamera start;
    float boxMin[3] = {}, boxMax[3] = {}; // of every accepted polygon
    float ambient[3] = {};
    EngineWorldStats stats;

    void* prepared = nullptr;         // the module's world render object
    EngineHost* preparedBy = nullptr; // whose module made it
};

// Loads a world file and builds its world data. Textures are found through
// `host` (none are looked up when host is null). Null with "Error loading
// PATH: reason" in *error when the file cannot be read or is not a world the
// host can build; warnings (left-out polygons, missing textures, no light
// grid) go to *warnings one line each.
std::unique_ptr<EngineWorld> EngineLoadWorld(EngineHost* host, const std::string& path,
                                             const EngineWorldOptions& options,
                                             std::vector<std::string>* warnings,
                                             std::string* error);
// Builds the world data of a loaded world; `folder` is where model files are
// looked for. Null with the reason (no "Error loading" prefix) in *error.
std::unique_ptr<EngineWorld> EngineBuildWorld(EngineHost* host, const CWorld& world,
                                              const std::string& folder,
                                              const EngineWorldOptions& options,
                                              std::vector<std::string>* warnings,
                                              std::string* error);
// Uploads the world's textures, calls the module's PrepareWorld and hands it
// the sky box (or clears the module's). False without a module or when
// PrepareWorld answers null.
bool EnginePrepareWorld(EngineHost* host, EngineWorld* world);
// Frees the module's world render object (FreeWorldData) and clears its sky
// box; harmless when none.
void EngineReleaseWorld(EngineWorld* world);

// The leaf the point falls in (front of a node when point · normal −
// distance > 0.001, the module's own rule; a missing child sends it the
// other way), or -1 for an empty world.
int32_t EngineWorldFindLeaf(const EngineWorld* world, const float point[3]);
// Adds an object to the world's sky objects (drawn in the sky view).
void EngineWorldAddSkyObject(EngineWorld* world, RenderObject* object);
// Puts an object into the leaf its position falls in, so the module finds it
// with that leaf; a position in solid (an object standing on the floor) takes
// the nearest empty leaf a few units away. False when the world has no leaf.
bool EngineWorldPlaceObject(EngineWorld* world, RenderObject* object);

// The scene quaternion (x, y, z, w) of a camera looking along yaw (from +z
// towards +x) and pitch (up positive): it turns world directions into the
// camera's space, as EngineLookAt's does (see EngineWorldCamera).
void EngineCameraQuaternion(float yaw, float pitch, float q[4]);
// A world scene (kind 1) of the prepared world over width × height, from the
// camera: fields of view 90 degrees across and matching the aspect down, a
// far distance that reaches across the world, the world's ambient as the
// models' light and the light grid as the scene's light lookup.
SceneDescription EngineWorldScene(EngineWorld* world, int width, int height, float x, float y,
                                  float z, float yaw, float pitch);
// The light grid at a point: rgb 0..255 and the grid's byte (the scene's
// light lookup; `user` is the EngineWorld).
void EngineWorldLightAt(void* user, const float position[3], float rgb[3], uint8_t* alpha);

// Texture axes of an editor polygon: u = S · p + offsetS, v = T · p + offsetT
// in level-0 texels, for a polygon with that unit normal and first corner.
void EngineTextureAxes(const CPolygon& polygon, const float normal[3], const float firstCorner[3],
                       float axisS[3], float axisT[3], float* offsetS, float* offsetT);
