// Points, planes and convex windings of the level compiler.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "level.h"

namespace level {

struct Vec {
    double x = 0, y = 0, z = 0;
    Vec operator+(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec operator-(const Vec& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec operator*(double s) const { return {x * s, y * s, z * s}; }
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

inline double Dot(const Vec& a, const Vec& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec Cross(const Vec& a, const Vec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(const Vec& a) {
    return std::sqrt(Dot(a, a));
}

struct Plane {
    Vec n;
    double d = 0;
    double Dist(const Vec& p) const { return Dot(n, p) - d; }
    Plane Flipped() const { return {n * -1.0, -d}; }
};

// Points closer than this to a plane lie on it.
constexpr double kOnEpsilon = 0.01;

using Winding = std::vector<Vec>;

enum Side { kFront = 1, kBack = 2, kOn = 0, kCross = 3 };

// Which sides of the plane the winding reaches (kOn: within the epsilon).
int WindingSide(const Winding& w, const Plane& p, double eps = kOnEpsilon);

// A large square on the plane, wound counter-clockwise about its normal.
Winding BaseWinding(const Plane& p, double size);

// The parts in front of and behind the plane; either may come out empty.
// Points within eps go to both sides.
void SplitWinding(const Winding& w, const Plane& p, double eps, Winding* front, Winding* back);

// The part in front of the plane (behind when keepFront is false); empty
// when nothing is left.
Winding ClipWinding(const Winding& w, const Plane& p, bool keepFront, double eps = kOnEpsilon);

double WindingArea(const Winding& w);
Vec WindingCentre(const Winding& w);

// Newell's normal of the corners (not normalised).
Vec NewellNormal(const Winding& w);

// Planes the same within these, one way or the other.
bool SamePlane(const Plane& a, const Plane& b);
// Axial planes get an exact normal, others a normalised one.
Plane Canonical(Plane p);

struct Box {
    Vec lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    void Add(const Vec& p) {
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    void Add(const Box& b) {
        if (!b.Empty()) {
            Add(b.lo);
            Add(b.hi);
        }
    }
    bool Empty() const { return lo.x > hi.x; }
    bool Overlaps(const Box& b, double margin) const {
        return lo.x <= b.hi.x + margin && b.lo.x <= hi.x + margin && lo.y <= b.hi.y + margin &&
               b.lo.y <= hi.y + margin && lo.z <= b.hi.z + margin && b.lo.z <= hi.z + margin;
    }
};

Box WindingBox(const Winding& w);
// Centre and radius around the box, with a margin for rounding.
void BoxSphere(const Box& b, double sphere[4]);

inline LevelPoint ToPoint(const Vec& v) {
    return {v.x, v.y, v.z};
}
inline Vec ToVec(const LevelPoint& p) {
    return {p[0], p[1], p[2]};
}

} // namespace level
