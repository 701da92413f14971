// What the stages of the level compiler hand one another.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "level.h"
#include "level_geometry.h"

namespace level {

// Planes in pairs: 2k is a plane, 2k + 1 the same plane facing the other way.
class PlaneTable {
  public:
    int Find(const Plane& p);
    const Plane& operator[](int id) const { return planes_[size_t(id)]; }
    bool Axial(int id) const;

  private:
    std::vector<Plane> planes_;
    std::unordered_multimap<int64_t, int> byDistance_;
};

// A piece of an input face.
struct Frag {
    Winding w;         // counter-clockwise about the plane's normal
    Plane own;         // its plane, facing out of the solid
    int plane = 0;     // the same in the plane table
    uint32_t original; // input face
    uint32_t surface;
    uint32_t brush;
    bool detail = false;
    bool reversed = false; // the input polygon was wound the other way
    bool hidden = false;   // inside a detail brush: seals, but is not drawn
};

struct Brush {
    std::vector<Plane> planes; // outward
    Box box;
    bool solid = false; // a closed convex volume, which hides what is inside it
    bool detail = false;
    std::vector<uint32_t> frags; // its faces
};

struct Prepared {
    std::vector<Brush> brushes;
    std::vector<Frag> frags;
    Box box;
};

// Turns the input into brushes and face pieces; false with the reason when
// a limit is passed.
bool PrepareBrushes(const LevelInput& input, const LevelOptions& options, Prepared* out,
                    LevelStats* stats, std::vector<std::string>* warnings, LevelError* error);

// Clips the faces of every brush by the solid brushes, keeping what lies
// outside them; false when the pieces pass the face limit.
bool ClipFacesByBrushes(Prepared* level, const LevelOptions& options, LevelError* error);

// Visibility by portal flow over the compiled level's portals: fills the
// rows; the number of portals whose flow ran out of steps in cutShort.
void ComputeVisibility(CompiledLevel* level, const LevelOptions& options, size_t* cutShort);

} // namespace level
