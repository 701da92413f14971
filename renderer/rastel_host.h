// The boundary between the engine host and the renderer module rastel.ren.
//
// Everything that crosses it is declared here once: the host table with the
// host's services and the module's slots, the mode record and init request,
// the texture data the host lends, the prefix of the host's texture record,
// and the scene description. The module and the host include this header.
//
// The byte offsets in the comments are those of a 32-bit build, where they
// are checked; on 64-bit Linux pointer fields are pointer-sized and the
// structs grow accordingly, so code names fields and never computes offsets.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct RenderModeRecord;
struct ModeInitRequest;
struct TextureData;
struct HostTextureRecord;
struct SceneDescription;
struct RenderObject;

// A rectangle in window pixels; right and bottom are exclusive.
struct RenderRect {
    int32_t left, top, right, bottom;
};

// One palette entry as the host hands it out: byte 0 unused, then red,
// green, blue (0..255). A palette is 256 of them.
struct RenderPaletteEntry {
    uint8_t unused, red, green, blue;
};

// The host table. Owned by the host; the module keeps its address from
// RenderDLLSetup for its whole life, fills the module slots there, and calls
// the host services only through it. Slots marked "no operation" or
// "constant" take whatever the host passes.
struct HostRenderTable {
    // --- host services (0x00..0x28) ---
    // The object an attachment link refers to, or null.
    void* (*GetAttachedObject)(void* object, void* link); // 0x00
    // The texture's data, or null; every non-null answer is released once.
    TextureData* (*GetTextureData)(HostTextureRecord* record, int zero); // 0x04
    int (*ReleaseTextureData)(HostTextureRecord* record, int zero);      // 0x08
    void* unused0C;                                                      // 0x0C
    // 256 entries, or null when the host has no palette of that key.
    const RenderPaletteEntry* (*GetPalette)(uint32_t key); // 0x10
    // The lookup the module stored for the key, or null.
    void* (*GetPaletteLookup)(uint32_t key);              // 0x14
    void (*SetPaletteLookup)(uint32_t key, void* lookup); // 0x18
    // Runs one console line: "NAME VALUE" creates or sets, "NAME" prints.
    void (*RunConsoleCommand)(const char* line); // 0x1C
    void (*PrintConsole)(const char* text);      // 0x20
    // A handle of the named console variable, or null.
    void* (*FindConsoleVariable)(const char* name); // 0x24
    // The variable's value; the host must accept a null handle.
    float (*GetConsoleVariableFloat)(void* handle); // 0x28
    void* unused2C[9];                              // 0x2C..0x4C

    // --- module slots, first group (0x50..0x64) ---
    // 0, or RENDER_INIT_MODE_FAILED when the frame buffers or the pools
    // could not be made (the module then draws nothing).
    int (*InitMode)(ModeInitRequest* request);                // 0x50
    int (*TermMode)(void);                                    // 0x54
    void (*SetSkyBoxTextures)(HostTextureRecord* const* six); // 0x58
    int (*UploadTexture)(HostTextureRecord* record);          // 0x5C
    void (*FreeTexture)(HostTextureRecord* record);           // 0x60
    int (*FreePaletteLookup)(uint32_t key);                   // 0x64
    void* notWritten68;                                       // 0x68

    // --- module slots, second group (0x6C..0xD4) ---
    void* (*PrepareWorld)(void* hostWorld);                          // 0x6C
    void (*FreeWorldData)(void* world);                              // 0x70
    void (*ClearBackBuffer)(const RenderRect* rect, uint32_t flags); // 0x74
    int (*BeginScene)(void);                                         // 0x78
    int (*EndScene)(void);                                           // 0x7C
    int (*IsInScene)(void);                                          // 0x80
    int (*BeginOverlay)(void);                                       // 0x84
    void (*EndOverlay)(void);                                        // 0x88
    int (*IsInOverlay)(void);                                        // 0x8C
    int (*RenderScene)(SceneDescription* scene);                     // 0x90
    void (*NoOperation94)(void);                                     // 0x94
    int (*ReturnZero98)(void);                                       // 0x98
    void (*PresentFrame)(void);                                      // 0x9C
    int (*ReturnZeroA0)(void);                                       // 0xA0
    int (*ReturnOneA4)(void);                                        // 0xA4
    void* (*CreateSurface)(uint32_t width, uint32_t height);         // 0xA8
    void (*DeleteSurface)(void* surface);                            // 0xAC
    void (*GetSurfaceInfo)(void* surface, uint32_t* width, uint32_t* height,
                           uint32_t* pitch); // 0xB0
    void* (*LockSurface)(void* surface);     // 0xB4
    void (*NoOperationB8)(void);             // 0xB8
    int (*ReturnZeroBC)(void);               // 0xBC
    void (*NoOperationC0)(void);             // 0xC0
    int (*LockBackBuffer)(int x, int y, uint32_t ignored1, uint32_t ignored2, void** pixels,
                          int32_t* pitch); // 0xC4
    void (*NoOperationC8)(void);           // 0xC8
    void* notWrittenCC;                    // 0xCC
    void (*NoOperationD0)(void);           // 0xD0
    void (*ReadConsoleVariables)(void);    // 0xD4
};

// One display mode the module offers; a list through `next`.
struct RenderModeRecord {
    uint8_t flags;          // 0: the module writes 0
    char hostText[200];     // 1: the host's, never written by the module
    char name[100];         // 201: "NullRender"
    char description[100];  // 301: "NullRender: (debug renderer)"
    uint8_t padding[3];     // 401
    uint32_t width;         // 404
    uint32_t height;        // 408
    uint32_t bitsPerPixel;  // 412
    RenderModeRecord* next; // 416
};

// InitMode's answer when the mode could not be set up.
enum { RENDER_INIT_MODE_FAILED = 1 };

// What the host passes to InitMode: a mode and the host's main window (a
// window of base/display).
struct ModeInitRequest {
    RenderModeRecord mode; // 0
    void* window;          // 420
};

// One level of a texture as the host lends it.
struct TextureDataLevel {
    uint32_t width;        // +0
    uint32_t height;       // +4
    uint32_t pitch;        // +8, not used
    const uint8_t* texels; // +12: width × height palette indices, row-major
    const uint8_t* alpha;  // +16: 4 bits a texel, low nibble first, or null
};

// A texture's decoded data, lent by GetTextureData until ReleaseTextureData.
struct TextureData {
    uint8_t host00[16];         // 0x00: the host's
    uint16_t levelCount;        // 0x10: levels present
    uint8_t host12[11];         // 0x12: the host's
    uint8_t levelsWanted;       // 0x1D: 1..3; 0 or more than 3 means 3
    uint8_t alphaThreshold;     // 0x1E: bit 7 set: low 7 bits; else 8
    uint8_t alphaOverride;      // 0x1F: 0 computes the alpha level
    uint8_t host20[24];         // 0x20: the host's
    uint32_t paletteKey;        // 0x38
    uint8_t host3C[12];         // 0x3C: the host's
    TextureDataLevel levels[4]; // 0x48
};

// The start of the host's own texture record; the module uses only
// `moduleTexture`, where UploadTexture stores its texture object.
struct HostTextureRecord {
    void* host0;         // 0
    void* host4;         // 4
    void* moduleTexture; // 8
};

// Called before each model is drawn, with the model hook record.
typedef int (*ModelHookFn)(void* hookRecord, uint32_t user);

// The world's light at a point, 0..255 a component (the host's light grid;
// a constant colour where there is no world). `alpha` receives the grid's
// byte at that point (0..255), read by the fog.
typedef void (*RenderLightAtFn)(void* user, const float position[3], float rgb[3], uint8_t* alpha);

// One view of the world and its objects, passed to RenderScene.
struct SceneDescription {
    int32_t kind;              // 0x00: 1 world scene, 2 object-list scene
    uint32_t host04;           // 0x04
    uint32_t* modelTicks;      // 0x08: ticks spent drawing models are added
    uint32_t* spriteTicks;     // 0x0C
    uint32_t host10[2];        // 0x10
    uint32_t* lightTicks;      // 0x18
    float modelAmbient[3];     // 0x1C: 0..255
    float modelDirectional[3]; // 0x28: 0..255
    void* world;               // 0x34: world render object (kind 1)
    float lightColours[6];     // 0x38: two further colour triples
    float colourScale[3];      // 0x50: 0..1
    uint8_t host5C[16];        // 0x5C
    uint16_t frameCode;        // 0x6C
    uint8_t host6E[2];         // 0x6E
    RenderLightAtFn lightAt;   // 0x70: null: no light but the scene's
    void* lightAtUser;         // 0x74
    uint8_t host78[48];        // 0x78
    int32_t viewRect[4];       // 0xA8: left, top, right, bottom
    float fovX, fovY;          // 0xB8: radians
    float farZ;                // 0xC0
    float cameraPos[3];        // 0xC4
    float cameraRot[4];        // 0xD0: quaternion x, y, z, w
    RenderObject** objects;    // 0xE0: object list (kind 2)
    int32_t objectCount;       // 0xE4
    ModelHookFn modelHook;     // 0xE8
    uint32_t modelHookUser;    // 0xEC
};

// ---- Objects of a scene ----
// Every object starts with a RenderObject; the type byte says which record
// it is the start of.

enum RenderObjectFlags {
    RENDER_OBJECT_VISIBLE = 0x0001,
    RENDER_OBJECT_TINTED = 0x0004,    // models
    RENDER_SPRITE_ROTATABLE = 0x0008, // oriented by its own rotation
    RENDER_SPRITE_FIRST_LIST = 0x0010,
    RENDER_SPRITE_GROWS = 0x0020,     // size grows with depth
    RENDER_LIGHT_NOT_LISTED = 0x0020, // lights: not in the frame light list
    RENDER_SPRITE_NEARER = 0x0040,    // depth taken 20 units nearer
    RENDER_LIGHT_ONE_SIDED = 0x0040,
    RENDER_MODEL_NEAR_CLIP = 0x0040, // in the model hook record's flag copy
    RENDER_LIGHT_OFF = 0x0080,
    RENDER_OBJECT_SCENE_COLOUR = 0x0200, // lit by the scene colour only
    RENDER_OBJECT_NOT_DRAWN = 0x0400,
    RENDER_OBJECT_NO_PVS = 0x1000,
    RENDER_GRID_LOWERED = 0x0002, // poly grids: heights lowered by 128
};

enum RenderObjectType {
    RENDER_TYPE_PLAIN = 0,
    RENDER_TYPE_MODEL = 1,
    RENDER_TYPE_WORLD_MODEL = 2,
    RENDER_TYPE_SPRITE = 3,
    RENDER_TYPE_LIGHT = 4,
    RENDER_TYPE_PARTICLES = 6,
    RENDER_TYPE_POLY_GRID = 7,
    RENDER_TYPE_WORLD_MODEL_2 = 9,
    RENDER_TYPE_COUNT = 10,
};

struct RenderObject {
    uint32_t flags; // RenderObjectFlags
    float position[3];
    float rotation[4]; // quaternion x, y, z, w
    float scale[3];
    uint8_t red, green, blue, alpha;
    uint16_t frameCode; // equal to the scene's: already queued
    uint8_t type;       // RenderObjectType
    uint8_t reserved;
};

// A 4 × 4 matrix, row-major, for column vectors: p' = M p, translation in
// m[3], m[7], m[11].
struct RenderMatrix {
    float m[16];
};

struct RenderModelVertex { // 28 bytes
    float position[3];     // in its node's space
    float u, v;
    int8_t normal[3]; // signed bytes, length about 127
    uint8_t node;
    uint8_t host[4]; // the host's
};

struct RenderModelTriangle { // 10 bytes
    uint16_t vertices[3];
    uint8_t reserved[3];
    uint8_t node; // byte 9
};

struct RenderTriangleUVs { // 24 bytes: u, v of the three corners
    float uv[3][2];
};

// A model as the host built it; checked by the host when built (indices
// within their arrays), so the module reads it without bounds checks.
struct RenderModelDefinition {
    const RenderModelVertex* vertices;
    uint32_t vertexCount;
    const RenderModelTriangle* triangles;
    const RenderTriangleUVs* triangleUVs;
    uint32_t triangleCount;
    uint32_t nodeCount;
    // Per vertex: the vertex whose position it takes when a level of detail
    // removes it (itself for vertices no level removes).
    const uint16_t* replacements;
    uint32_t lodCount; // at least 1
    // Per level: the first vertex the level removes (vertexCount: none).
    const uint16_t* lodFirstRemoved;
    float lodStartDistance;
    float lodDistancePerLevel;
    float lodMaxDistance;
    float lightingDistance; // added to the distance when a skin level is chosen
};

struct RenderModelInstance {
    RenderObject object; // type RENDER_TYPE_MODEL
    const RenderModelDefinition* model;
    HostTextureRecord* skin; // or null: drawn flat
    // The current pose: per node, node space to model space (the host blends
    // the two keyframes).
    const RenderMatrix* nodeMatrices;
    // Per vertex for this frame, in node space, or null: the definition's
    // (deforming meshes).
    const float (*vertexPositions)[3];
    float frameRadius[2];       // bounding radius of the two frames blended
    const uint8_t* hiddenNodes; // node indices ended by 0xFF, or null
};

// What the scene's model hook receives.
struct ModelHookRecord {
    RenderModelInstance* instance;
    int32_t textured; // 1 before the call; the hook may clear it
    uint32_t flags;   // copy of the instance flags
};

struct RenderSprite {
    RenderObject object;        // type RENDER_TYPE_SPRITE
    HostTextureRecord* texture; // the current animation frame's, or null
};

struct RenderParticle {
    float position[3]; // in the system's space
    uint8_t red, green, blue, alpha;
};

struct RenderParticleSystem {
    RenderObject object;        // type RENDER_TYPE_PARTICLES
    HostTextureRecord* texture; // supplies the alpha level, or null
    float radius;               // bounding radius before scaling
    float particleSize;
    const RenderParticle* particles;
    uint32_t particleCount;
};

struct RenderGridColour {
    float red, green, blue, alpha;
};

struct RenderPolyGrid {
    RenderObject object;        // type RENDER_TYPE_POLY_GRID
    HostTextureRecord* texture; // or null
    const int8_t* heights;      // width × height, row after row
    uint32_t width, height;     // points
    float panU, panV;
    float textureScaleU, textureScaleV; // the grid's texture scale
    uint32_t textureWidth, textureHeight;
    const RenderGridColour* colours; // 256, indexed by height + 128
};

struct RenderDynamicLight {
    RenderObject object; // type RENDER_TYPE_LIGHT; colour in the object
    float radius;
};

// ---- The world ----
// A BSP tree over the level's polygons, as the host builds it from a world
// file. PrepareWorld receives a HostWorld and returns the module's world
// render object, which the host then passes as SceneDescription.world.

struct WorldPlane {
    float normal[3];
    float distance; // points p with normal · p = distance
};

struct WorldSurface {
    uint32_t identity; // 0: low 16 bits are the flat colour
    uint8_t host04[8];
    float axisS[3];             // 12: u = S · p + offsetS (level-0 texels)
    float axisT[3];             // 24: v = T · p + offsetT
    float offsetS, offsetT;     // 36
    uint8_t host2C[28];         // 44
    HostTextureRecord* texture; // 72: or null
    uint32_t host4C;            // 76
    uint32_t flags;             // 80: WorldSurfaceFlags
};

enum WorldSurfaceFlags {
    WORLD_SURFACE_INVISIBLE = 0x04, // never drawn
    WORLD_SURFACE_SKY = 0x10,       // a sky portal: the sky shows through it
};

struct WorldPolygonVertex {          // 24 bytes
    const float* position;           // 0: three floats, shared between polygons
    float u, v;                      // 4: level-0 texels
    uint8_t blue, green, red, alpha; // 12: PrepareWorld turns red into light
    uint8_t host10[8];               // 16
};

struct PolygonLightNode; // the module's

struct WorldPolygon {
    WorldPlane plane;               // 0
    WorldSurface* surface;          // 16
    PolygonLightNode* lights;       // 20: the module's per-frame list
    float boxMin[3], boxMax[3];     // 24: bounds of its vertices
    uint32_t identity;              // 48: low 16 bits: its flat colour (ShowSplits)
    uint8_t host34[6];              // 52
    uint16_t sceneStamp;            // 58
    uint32_t clipMask;              // 60
    uint16_t vertexCount;           // 64
    uint16_t host42;                // 66
    WorldPolygonVertex vertices[1]; // 68: vertexCount of them
};

struct WorldLeaf {           // 48 bytes
    float sphere[4];         // 0: centre x, y, z, radius
    RenderObject** objects;  // 16: objects standing in the leaf
    uint32_t objectCount;    // 20
    uint8_t host18[8];       // 24
    WorldPolygon** polygons; // 32
    uint16_t polygonCount;   // 36
    uint16_t sceneStamp;     // 38
    uint8_t host28[8];       // 40
};

enum WorldNodeFlags {
    WORLD_NODE_LEAF = 0x03,  // either bit: a leaf
    WORLD_NODE_DRAWS = 0x08, // something to draw below it
};

struct WorldNode {
    uint32_t flags;          // 0: WorldNodeFlags
    WorldPolygon* polygon;   // 4: inner nodes: the polygon on its plane
    const WorldPlane* plane; // 8
    WorldLeaf* leaf;         // 12: leaves: their leaf record
    // 16: the visible set from here: one bit per leaf (bit i & 7 of byte
    // i >> 3), or null.
    const uint8_t* visibility;
    uint32_t host14;  // 20
    float sphere[4];  // 24: centre x, y, z, radius
    uint32_t host28;  // 40
    WorldNode* back;  // 44
    WorldNode* front; // 48
};

// Spacing of the light grid's samples, in world units; the host builds the
// grid with it and the module samples it with it.
constexpr float kWorldLightGridStep = 400.0f;

// The light grid: 8-bit light samples every kWorldLightGridStep units, x
// fastest.
struct WorldLightGrid {
    float origin[3];
    uint32_t size[3];       // samples along x, y, z
    const uint8_t* samples; // or null: no grid
};

// A movable part of the world (object type 2 or 9): its polygons in its own
// space, placed by the object's position, rotation and scale.
struct RenderWorldModel {
    RenderObject object;
    WorldPolygon** polygons;
    uint32_t polygonCount;
};

struct WorldData {
    WorldNode* root;
    WorldLeaf* leaves;
    uint32_t leafCount;
    int32_t hasVisibility; // non-zero: nodes carry visible sets
    WorldLightGrid lightGrid;
    RenderWorldModel** models; // every world model, for PrepareWorld
    uint32_t modelCount;
    float skyOrigin[3];        // where the sky camera stands
    RenderObject** skyObjects; // drawn in the sky view without a sky box
    uint32_t skyObjectCount;
};

// What the host passes to PrepareWorld.
struct HostWorld {
    WorldData* data; // first field
};

// The module's exports.
typedef void (*RenderDLLSetupFn)(HostRenderTable* table);
typedef RenderModeRecord* (*GetSupportedModesFn)(void);
typedef void (*FreeModeListFn)(RenderModeRecord* list);

// A diagnostic export beyond the engine's three, for the test card and the
// tests: draws polygons given in world space through the polygon pipeline
// into the back buffer, with the view of `scene` (its camera, rectangle,
// field of view and far distance), after clearing the depth buffer over the
// view rectangle. Returns the number of polygons that reached the span
// routines, or -1 when there is no back buffer or no scene.
enum RastelSpanVariant {
    RASTEL_SPANS_OPAQUE = 0,
    RASTEL_SPANS_KEYED = 1,
    RASTEL_SPANS_FLAT = 2,
};
struct RastelTestVertex {
    float x, y, z; // world position
    float u, v;    // texels of level 0
    uint8_t blue, green, red, alpha;
};
struct RastelTestPolygon {
    int32_t vertexCount; // 3..8
    RastelTestVertex vertices[8];
    HostTextureRecord* texture; // uploaded texture, or null (drawn flat)
    int32_t level;              // texture level to bind
    int32_t variant;            // RastelSpanVariant
    int32_t alpha;              // 0..255
    int32_t translucent;        // non-zero: stipple below alpha 255
    uint16_t flatColour;        // 5-5-5, for the flat variant
};
typedef int (*RastelDrawTestPolygonsFn)(const SceneDescription* scene,
                                        const RastelTestPolygon* polygons, int count);

// A further diagnostic export: what the span buffer did in the last world
// scene, so that the host's frame-time readout can show polygons dropped
// when the edge pool was nearly full. The tick fields split the scene's
// time: walkTicks the leaf marking, BSP walk, sky pass and polygon adds,
// spanTicks the row processing, objectTicks the object passes after the
// world; ticksPerSecond converts them. Checking builds of the module count
// how often each world pixel was drawn: pixelsCounted is the target's size
// when they did (0 otherwise), pixelsRewritten the pixels drawn twice or more.
struct RastelWorldStats {
    uint32_t polygonsAdded;
    uint32_t polygonsDropped;
    uint32_t edgesUsed;
    uint32_t spansDrawn;
    uint32_t walkTicks;
    uint32_t spanTicks;
    uint32_t objectTicks;
    uint32_t ticksPerSecond;
    uint32_t pixelsCounted;
    uint32_t pixelsRewritten;
};
typedef void (*RastelGetWorldStatsFn)(RastelWorldStats* out);

} // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(HostRenderTable, GetConsoleVariableFloat) == 0x28);
static_assert(offsetof(HostRenderTable, InitMode) == 0x50);
static_assert(offsetof(HostRenderTable, FreePaletteLookup) == 0x64);
static_assert(offsetof(HostRenderTable, PrepareWorld) == 0x6C);
static_assert(offsetof(HostRenderTable, RenderScene) == 0x90);
static_assert(offsetof(HostRenderTable, LockBackBuffer) == 0xC4);
static_assert(offsetof(HostRenderTable, ReadConsoleVariables) == 0xD4);
static_assert(sizeof(RenderModeRecord) == 420);
static_assert(offsetof(RenderModeRecord, name) == 201);
static_assert(offsetof(RenderModeRecord, description) == 301);
static_assert(offsetof(RenderModeRecord, width) == 404);
static_assert(offsetof(RenderModeRecord, next) == 416);
static_assert(offsetof(ModeInitRequest, window) == 420);
static_assert(offsetof(TextureData, levelCount) == 0x10);
static_assert(offsetof(TextureData, levelsWanted) == 0x1D);
static_assert(offsetof(TextureData, paletteKey) == 0x38);
static_assert(offsetof(TextureData, levels) == 0x48);
static_assert(sizeof(TextureDataLevel) == 20);
static_assert(offsetof(HostTextureRecord, moduleTexture) == 8);
static_assert(sizeof(RenderModelVertex) == 28);
static_assert(sizeof(RenderModelTriangle) == 10);
static_assert(offsetof(RenderModelTriangle, node) == 9);
static_assert(sizeof(RenderTriangleUVs) == 24);
static_assert(sizeof(RenderMatrix) == 64);
static_assert(offsetof(SceneDescription, lightAt) == 0x70);
static_assert(offsetof(WorldSurface, axisS) == 12);
static_assert(offsetof(WorldSurface, axisT) == 24);
static_assert(offsetof(WorldSurface, texture) == 72);
static_assert(offsetof(WorldSurface, flags) == 80);
static_assert(sizeof(WorldPolygonVertex) == 24);
static_assert(offsetof(WorldPolygon, surface) == 16);
static_assert(offsetof(WorldPolygon, sceneStamp) == 58);
static_assert(offsetof(WorldPolygon, clipMask) == 60);
static_assert(offsetof(WorldPolygon, vertexCount) == 64);
static_assert(offsetof(WorldPolygon, vertices) == 68);
static_assert(sizeof(WorldLeaf) == 48);
static_assert(offsetof(WorldLeaf, polygons) == 32);
static_assert(offsetof(WorldLeaf, polygonCount) == 36);
static_assert(offsetof(WorldLeaf, sceneStamp) == 38);
static_assert(offsetof(WorldNode, polygon) == 4);
static_assert(offsetof(WorldNode, plane) == 8);
static_assert(offsetof(WorldNode, visibility) == 16);
static_assert(offsetof(WorldNode, sphere) == 24);
static_assert(offsetof(WorldNode, back) == 44);
static_assert(offsetof(WorldNode, front) == 48);
static_assert(offsetof(SceneDescription, lightTicks) == 0x18);
static_assert(offsetof(SceneDescription, world) == 0x34);
static_assert(offsetof(SceneDescription, colourScale) == 0x50);
static_assert(offsetof(SceneDescription, frameCode) == 0x6C);
static_assert(offsetof(SceneDescription, viewRect) == 0xA8);
static_assert(offsetof(SceneDescription, cameraRot) == 0xD0);
static_assert(offsetof(SceneDescription, objects) == 0xE0);
static_assert(offsetof(SceneDescription, modelHookUser) == 0xEC);
#endif
