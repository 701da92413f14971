// The BSP builder of the engine host's worlds, apart from the world file so
// that tests and the benchmark can feed it polygons directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A convex, flat polygon: corners as indices into the position array.
struct BspPolygon {
    std::vector<uint32_t> corners;
    double plane[4]; // unit normal, distance: normal · p = distance
    uint32_t source; // what the caller numbers it by (its surface)
};

// A child reference: >= 0 an inner node, < 0 the leaf −(ref + 1).
struct BspNode {
    double plane[4];
    uint32_t polygon; // index into BspTree::polygons
    int32_t back, front;
    double sphere[4];
};

struct BspLeaf {
    double sphere[4];               // bounds the leaf's cell and its polygons
    std::vector<uint32_t> polygons; // the node polygons that face into the leaf
};

struct BspTree {
    std::vector<BspNode> nodes; // nodes[0] is the root when there is one
    std::vector<BspLeaf> leaves;
    std::vector<BspPolygon> polygons; // one per inner node, same order
    int32_t root = -1;                // a leaf reference when there is no polygon
    size_t splits = 0;
    size_t maxDepth = 0;
};

// Distance a point may lie off a plane and still count as on it.
constexpr double kBspPlaneEpsilon = 0.01;

// Builds the tree over the polygons. `positions` holds three floats a
// corner; points made by splitting are appended (shared between the two
// pieces). Cells are bounded by the box given, which must hold every
// polygon. Polygons with more than maxCorners corners become node polygons
// in fan pieces. False with the reason when the tree would exceed
// maxPolygons polygons or a leaf would list more than 65535.
bool BuildBsp(std::vector<float>& positions, std::vector<BspPolygon> input, const double boxMin[3],
              const double boxMax[3], size_t maxCorners, size_t maxPolygons, BspTree* tree,
              std::string* error);

// Newell's plane of a polygon given by points (x, y, z each); false when it
// has no area.
bool BspPolygonPlane(const std::vector<float>& positions, const std::vector<uint32_t>& corners,
                     double plane[4]);
// Area of a flat polygon.
double BspPolygonArea(const std::vector<float>& positions, const std::vector<uint32_t>& corners);
