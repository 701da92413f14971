// The level compiler: a world's brushes in, the tree the engine draws out.
//
// Stages: hidden-face removal between solid brushes, a BSP tree over the
// structural faces, portals between its leaves, filling from the outside
// (with a leak report), visibility by portal flow, and small trees of the
// detail faces inside their leaves. Plain records with std::vector; the
// engine host turns them into its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CWorld;
class CWorldNode;

using LevelPoint = std::array<double, 3>;

// ---- input ----

// One polygon of a brush: corners in order, the plane it faces out of
// (normal · p = distance, the empty side in front) and the caller's number.
struct LevelInputFace {
    std::vector<LevelPoint> points;
    double plane[4] = {0, 0, 0, 0}; // a zero normal: taken from the corners
    uint32_t surface = 0;
};

struct LevelInputBrush {
    std::vector<LevelInputFace> faces;
    bool detail = false; // always detail, whatever its size
};

// Something placed in the level (start, light, model): it must not see the
// outside.
struct LevelObject {
    LevelPoint position{};
    std::string name; // for the leak report
};

struct LevelInput {
    std::vector<LevelInputBrush> brushes;
    std::vector<LevelObject> objects;
};

struct LevelOptions {
    // A solid brush is detail when its largest side is at most this share of
    // the largest side of the level's box: crates and pillars, not walls.
    double detailShare = 1.0 / 8.0;
    unsigned threads = 2;        // for visibility
    size_t maxBrushes = 100000;  // refused beyond
    size_t maxFaces = 400000;    // faces after hidden-face removal
    size_t maxPortals = 1000000; // portals of the structural tree
    // Steps of portal flow for the whole level, shared out over the portals
    // (at most maxFlowSteps each); a portal that runs out keeps its rough set.
    uint64_t flowBudget = 1u << 20;
    uint64_t maxFlowSteps = 1u << 18;
    size_t maxVisibilityBytes = size_t(256) << 20; // past it: no visibility, a warning
    bool visibility = true;
};

// ---- output ----

// A child reference: >= 0 a node, < 0 the leaf −(ref + 1).
inline bool LevelIsLeaf(int32_t ref) {
    return ref < 0;
}
inline uint32_t LevelLeafOf(int32_t ref) {
    return uint32_t(-(ref + 1));
}

struct LevelFace {
    std::vector<LevelPoint> points; // wound as the input polygon was
    double plane[4];                // facing into the empty side
    uint32_t original;              // input face, numbered brush by brush
    uint32_t surface;               // the input face's surface number
    uint32_t brush;
    bool detail;
};

struct LevelNode {
    double plane[4];
    int32_t front, back;
    std::vector<uint32_t> faces; // faces on the plane, facing either way
    double sphere[4];            // centre, radius around everything below
    bool detail;                 // inside a leaf, among its detail faces
    int32_t leaf;                // detail nodes: the leaf they belong to, else −1
};

struct LevelLeaf {
    bool solid;
    double sphere[4];
    std::vector<uint32_t> faces;   // faces to mark when the leaf is seen
    std::vector<uint32_t> portals; // to empty leaves
    int32_t top;                   // the reference in the tree that stands for the leaf:
                                   // itself, or the root of its detail nodes
};

// An opening between two empty leaves; its points facing into `front`.
struct LevelPortal {
    std::vector<LevelPoint> points;
    double plane[4];
    uint32_t front, back;
};

// Where an object sees the outside: the object, then the centre of each
// portal passed on the way out.
struct LevelLeak {
    bool leaks = false;
    std::string object;
    std::vector<LevelPoint> path;
};

struct LevelStats {
    size_t brushes = 0, solidBrushes = 0, detailBrushes = 0, openBrushes = 0;
    size_t facesIn = 0, facesAfterCsg = 0, facesOut = 0;
    size_t nodes = 0, detailNodes = 0, leaves = 0, solidLeaves = 0, emptyLeaves = 0;
    size_t portals = 0, depth = 0;
    double averageVisible = 0; // leaves per empty leaf's visible set
    size_t largestVisible = 0;
    size_t cutShort = 0; // portals whose flow ran out of steps
    double csgSeconds = 0, bspSeconds = 0, portalSeconds = 0, fillSeconds = 0, visSeconds = 0,
           detailSeconds = 0, totalSeconds = 0;
    LevelLeak leak;
};

struct CompiledLevel {
    std::vector<LevelNode> nodes;
    std::vector<LevelLeaf> leaves;
    std::vector<LevelFace> faces;
    std::vector<LevelPortal> portals;
    int32_t root = -1;
    // One row per leaf, rowBytes each: bit j & 7 of byte j >> 3 set when
    // leaf j can be seen from it. Empty when there is no visibility data.
    std::vector<uint8_t> visibility;
    uint32_t rowBytes = 0;
    LevelStats stats;
    std::vector<std::string> warnings;
};

enum LevelErrorCode {
    LEVEL_OK = 0,
    LEVEL_EMPTY,     // nothing to build a tree from
    LEVEL_TOO_LARGE, // beyond a limit of the options
    LEVEL_BAD_INPUT,
};

struct LevelError {
    LevelErrorCode code = LEVEL_OK;
    std::string text;
    bool Failed() const { return code != LEVEL_OK; }
};

// Compiles the brushes: false with the reason (a limit named) when the level
// is empty or too large; a leaking level compiles without visibility, with
// the leak in stats.leak and a warning.
bool CompileLevel(const LevelInput& input, const LevelOptions& options, CompiledLevel* out,
                  LevelError* error);

// The compiler's input from a world: every brush the filter accepts (all
// when null) with its polygons (surface = the polygon's number counted over
// the accepted brushes), detail when the brush sits under a node whose class
// names "detail"; every non-brush node with a finite Pos or Position as an
// object.
LevelInput LevelInputFromWorld(const CWorld& world,
                               bool (*acceptBrush)(const CWorldNode* brush) = nullptr);

// The leaf holding the point.
uint32_t LevelFindLeaf(const CompiledLevel& level, const LevelPoint& p);

// Whether leaf `to` is in the visible set of leaf `from` (true for every
// pair when the level has no visibility data).
bool LevelCanSee(const CompiledLevel& level, uint32_t from, uint32_t to);

// Texture offsets that keep a surface's texel coordinates near zero: each
// offset moved by whole repeats of the texture (width or height texels) so
// that the smallest coordinate over the points lies in [0, size). u = S · p
// + offsetS, v = T · p + offsetT; sizes of 0 leave the offset.
void LevelNearZeroOffsets(const double axisS[3], const double axisT[3], double* offsetS,
                          double* offsetT, uint32_t width, uint32_t height,
                          const std::vector<LevelPoint>& points);
