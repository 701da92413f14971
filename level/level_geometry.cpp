/*
 * Provides the convex-polygon operations the compiler builds on: side tests, splitting and
 * clipping by a plane, large starting squares to clip down, and Newell normals, areas and centres.
 * It also defines plane equality with tolerances, the canonical plane form, and bounding spheres
 * of boxes. BaseWinding followed by repeated ClipWinding gives the face of a convex volume.
 * SplitWinding cuts polygons into front and back parts, and the points it creates on axial planes
 * are snapped exactly onto them.
 */
#include "level_geometry.h"

#include <algorithm>

namespace level {

// Each vertex adds its side bit, so reaching both sides gives kCross. An empty winding gives kOn.
int WindingSide(const Winding& w, const Plane& p, double eps) {
    int side = kOn;
    for (const Vec& v : w) {
        double d = p.Dist(v);
        if (d > eps) side |= kFront;
        if (d < -eps) side |= kBack;
    }
    return side;
}

Winding BaseWinding(const Plane& p, double size) {
    // An axis least along the normal, made perpendicular to it.
    int axis = 0;
    double best = -1;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(p.n[i]) > best) {
            best = std::fabs(p.n[i]);
            axis = i;
        }
    // The start vector is z unless the normal is mostly along z, when it is x, so after projection
    // it never becomes nearly zero. For the floor n=(0,0,1), up is (1,0,0) and right is (0,-1,0).
    Vec up = axis == 2 ? Vec{1, 0, 0} : Vec{0, 0, 1};
    up = up - p.n * Dot(up, p.n);
    up = up * (1.0 / Length(up));
    Vec right = Cross(up, p.n);
    // The square is centred on the plane's point nearest the origin and reaches `size` to each
    // side of it.
    Vec org = p.n * p.d;
    up = up * size;
    right = right * size;
    // right × up is along the normal: counter-clockwise about it.
    return {org - right - up, org + right - up, org + right + up, org - right + up};
}

void SplitWinding(const Winding& w, const Plane& p, double eps, Winding* front, Winding* back) {
    front->clear();
    back->clear();
    const size_t n = w.size();
    if (n == 0) return;
    std::vector<double> dist(n);
    std::vector<int> side(n);
    bool anyFront = false, anyBack = false;
    for (size_t i = 0; i < n; ++i) {
        dist[i] = p.Dist(w[i]);
        side[i] = dist[i] > eps ? kFront : dist[i] < -eps ? kBack : kOn;
        anyFront |= side[i] == kFront;
        anyBack |= side[i] == kBack;
    }
    if (!anyBack && !anyFront) {
        // On the plane: the side its own normal faces decides (callers that
        // care test for it first).
        *front = w;
        return;
    }
    if (!anyBack) {
        *front = w;
        return;
    }
    if (!anyFront) {
        *back = w;
        return;
    }
    // Points on the plane go to both parts. Each edge that crosses the plane adds its cut point to
    // both parts, which keeps each part convex and in order.
    for (size_t i = 0; i < n; ++i) {
        const Vec& a = w[i];
        if (side[i] == kOn) {
            front->push_back(a);
            back->push_back(a);
            continue;
        }
        (side[i] == kFront ? front : back)->push_back(a);
        size_t j = (i + 1) % n;
        if (side[j] == kOn || side[j] == side[i]) continue;
        // For example, distances 3 and -1 give t = 0.75, three quarters of the way from a to the
        // next point.
        double t = dist[i] / (dist[i] - dist[j]);
        Vec c = a + (w[j] - a) * t;
        // Axial planes put the cut exactly on them.
        for (int k = 0; k < 3; ++k) {
            double nk = p.n[k];
            // On the plane -x = d, the cut's x becomes -d, because p.d * nk handles the negative
            // normal.
            if (nk == 1.0 || nk == -1.0) (k == 0 ? c.x : k == 1 ? c.y : c.z) = p.d * nk;
        }
        front->push_back(c);
        back->push_back(c);
    }
    // A part with fewer than three points has no area, so it is returned empty.
    if (front->size() < 3) front->clear();
    if (back->size() < 3) back->clear();
}

Winding ClipWinding(const Winding& w, const Plane& p, bool keepFront, double eps) {
    Winding f, b;
    SplitWinding(w, p, eps, &f, &b);
    // A winding lying on the plane comes back whole whichever side is asked for.
    if (WindingSide(w, p, eps) == kOn) return w;
    return keepFront ? f : b;
}

// The result is twice the polygon's area along its counter-clockwise normal. The unit square
// (0,0), (1,0), (1,1), (0,1) in the xy plane gives (0,0,2).
Vec NewellNormal(const Winding& w) {
    Vec n;
    const size_t count = w.size();
    for (size_t i = 0; i < count; ++i) {
        const Vec& a = w[i];
        const Vec& b = w[(i + 1) % count];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    return n;
}

double WindingArea(const Winding& w) {
    return Length(NewellNormal(w)) / 2;
}

Vec WindingCentre(const Winding& w) {
    Vec c;
    for (const Vec& v : w)
        c = c + v;
    // An empty winding gives the origin.
    return w.empty() ? c : c * (1.0 / double(w.size()));
}

// The normals must match component by component, so flipped planes never count as the same. The
// distances may differ by less than 0.0025.
bool SamePlane(const Plane& a, const Plane& b) {
    return std::fabs(a.n.x - b.n.x) < 1e-6 && std::fabs(a.n.y - b.n.y) < 1e-6 &&
           std::fabs(a.n.z - b.n.z) < 1e-6 && std::fabs(a.d - b.d) < kOnEpsilon / 4;
}

// For example, n=(0,0,2) and d=128.0000004 become n=(0,0,1) and d=64, because a distance within
// 1e-6 of a whole number is rounded to it.
Plane Canonical(Plane p) {
    double len = Length(p.n);
    p.n = p.n * (1.0 / len);
    p.d /= len;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(std::fabs(p.n[k]) - 1.0) < 1e-9) {
            double s = p.n[k] > 0 ? 1.0 : -1.0;
            p.n = {k == 0 ? s : 0.0, k == 1 ? s : 0.0, k == 2 ? s : 0.0};
        }
    // Adding 0.0 turns -0 into +0.
    p.n = {p.n.x + 0.0, p.n.y + 0.0, p.n.z + 0.0}; // no −0
    // Distances near a whole number are that number: walls meet exactly.
    double r = std::round(p.d);
    if (std::fabs(p.d - r) < 1e-6) p.d = r;
    return p;
}

Box WindingBox(const Winding& w) {
    Box b;
    for (const Vec& v : w)
        b.Add(v);
    return b;
}

void BoxSphere(const Box& b, double sphere[4]) {
    if (b.Empty()) {
        sphere[0] = sphere[1] = sphere[2] = sphere[3] = 0;
        return;
    }
    Vec c = (b.lo + b.hi) * 0.5;
    double r = Length(b.hi - c);
    sphere[0] = c.x;
    sphere[1] = c.y;
    sphere[2] = c.z;
    // For the cube from 0 to 10, the centre is (5,5,5) and r is about 8.660, giving a radius of
    // about 8.710.
    sphere[3] = r + 0.05 + r * 1e-5;
}

} // namespace level
