/*
 * Builds a binary space partition over convex polygons whose corners index a shared float position
 * array, which grows in place whenever a cut makes a new point. Each pending subtree carries its
 * polygon ids and its convex cell, a box clipped by every splitting plane above it. For each node
 * a splitter is chosen from up to 16 candidates by a balance-and-splits score. The straddlers are
 * cut, and over-long splitters are broken into fans. After the tree is built, each node polygon is
 * pushed down its front side to list it in the leaves it faces into. Leaf and node bounding
 * spheres are then widened to hold their polygons and children.
 */
#include "engine_world_bsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// Double precision for plane tests and cell clipping; float is used again only when a cut point is
// stored into the positions.
struct Vec {
    double x, y, z;
};

// Vertex i as doubles; i must be below positions.size() / 3.
Vec At(const std::vector<float>& pos, uint32_t i) {
    return {pos[3 * size_t(i)], pos[3 * size_t(i) + 1], pos[3 * size_t(i) + 2]};
}

// Signed distance, positive in front, for a plane holding a unit normal and its distance along it
// (as BspPolygonPlane makes).
double Dist(const double plane[4], const Vec& p) {
    return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z - plane[3];
}

enum Side { kFront, kBack, kOn, kBoth };

// Corners within kBspPlaneEpsilon count as on the plane, so a polygon straddles only with corners
// beyond it on both sides: distances 2, 0, -3 give kBoth, while 2, 0, 0 give kFront.
Side Classify(const std::vector<float>& pos, const BspPolygon& poly, const double plane[4]) {
    bool front = false, back = false;
    for (uint32_t c : poly.corners) {
        double d = Dist(plane, At(pos, c));
        if (d > kBspPlaneEpsilon) front = true;
        if (d < -kBspPlaneEpsilon) back = true;
    }
    if (front && back) return kBoth;
    if (front) return kFront;
    if (back) return kBack;
    return kOn;
}

// Points made by splitting, by their bits, so that the two polygons sharing
// an edge share the point cut from it.
struct PointKey {
    // Exact float bit patterns: only bit-identical points share a key, and 0.0 and -0.0 are
    // different keys.
    uint32_t bits[3];
    bool operator==(const PointKey& o) const { return memcmp(bits, o.bits, sizeof(bits)) == 0; }
};
struct PointHash {
    size_t operator()(const PointKey& k) const {
        return (size_t(k.bits[0]) * 73856093u) ^ (size_t(k.bits[1]) * 19349663u) ^
               (size_t(k.bits[2]) * 83492791u);
    }
};

// The working list is indexed by uint32 ids that BuildBsp keeps in its lists; pieces are only
// appended, so earlier ids stay meaningful.
struct Builder {
    std::vector<float>& pos;
    std::unordered_map<PointKey, uint32_t, PointHash> made;
    size_t maxCorners;
    size_t maxPolygons;
    std::vector<BspPolygon> polys; // working set, grows with pieces

    uint32_t Cut(uint32_t a, uint32_t b, const double plane[4]) {
        // Always cut from the lower index so both users of the edge get the same point.
        if (a > b) std::swap(a, b);
        Vec pa = At(pos, a), pb = At(pos, b);
        double da = Dist(plane, pa), db = Dist(plane, pb);
        // Callers cut only edges whose ends lie beyond the epsilon on opposite sides, so da - db
        // is never zero and t lies in (0, 1): da = 2, db = -6 gives t = 0.25.
        double t = da / (da - db);
        float p[3] = {float(pa.x + (pb.x - pa.x) * t), float(pa.y + (pb.y - pa.y) * t),
                      float(pa.z + (pb.z - pa.z) * t)};
        PointKey key;
        // The key is the rounded float point, so any two cuts landing on the same floats get one
        // index, even from different edges.
        memcpy(key.bits, p, sizeof(p));
        auto it = made.find(key);
        if (it != made.end()) return it->second;
        // The new point's index is the vertex count before three floats are appended.
        uint32_t index = uint32_t(pos.size() / 3);
        pos.insert(pos.end(), p, p + 3);
        made.emplace(key, index);
        return index;
    }

    // Splits a straddling polygon into its front and back pieces (either may
    // come out empty when it was only just straddling).
    void Split(const BspPolygon& poly, const double plane[4], BspPolygon* front, BspPolygon* back) {
        front->corners.clear();
        back->corners.clear();
        size_t n = poly.corners.size();
        // A corner within the epsilon goes to both pieces, and a crossing edge adds its cut point
        // to both. Each piece keeps the original winding: a square with distances 1, 1, -1, -1
        // gives two corners plus two cuts on each side.
        for (size_t i = 0; i < n; i++) {
            uint32_t a = poly.corners[i], b = poly.corners[(i + 1) % n];
            double da = Dist(plane, At(pos, a)), db = Dist(plane, At(pos, b));
            if (da >= -kBspPlaneEpsilon) front->corners.push_back(a);
            if (da <= kBspPlaneEpsilon) back->corners.push_back(a);
            if ((da > kBspPlaneEpsilon && db < -kBspPlaneEpsilon) ||
                (da < -kBspPlaneEpsilon && db > kBspPlaneEpsilon)) {
                uint32_t c = Cut(a, b, plane);
                front->corners.push_back(c);
                back->corners.push_back(c);
            }
        }
        for (BspPolygon* piece : {front, back}) {
            // The pieces keep the parent's plane and source rather than recomputing them from
            // their new corners.
            piece->source = poly.source;
            memcpy(piece->plane, poly.plane, sizeof(poly.plane));
            // Corners that rounded onto one point are one corner.
            auto& c = piece->corners;
            // Adjacent repeats come from Cut returning an existing index; the loop below drops a
            // repeat across the wrap. A piece with fewer than three corners is emptied, so the
            // caller drops it.
            c.erase(std::unique(c.begin(), c.end()), c.end());
            while (c.size() > 1 && c.front() == c.back())
                c.pop_back();
            if (c.size() < 3) c.clear();
        }
    }
};

// ---- cells: convex polyhedra given by their faces ----

using Face = std::vector<Vec>;
using Cell = std::vector<Face>;

// Bit 0, 1 and 2 of i choose hi for x, y and z. The six faces are the sides at low x, high x, low
// y, high y, low z and high z in that order.
Cell BoxCell(const double lo[3], const double hi[3]) {
    auto corner = [&](int i) {
        return Vec{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
    };
    const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                             {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    Cell cell;
    for (const auto& f : faces)
        cell.push_back({corner(f[0]), corner(f[1]), corner(f[2]), corner(f[3])});
    return cell;
}

// The part of the cell on one side of the plane (front: distance >= 0), with
// the cap face where the plane cuts it.
Cell ClipCell(const Cell& cell, const double plane[4], bool keepFront) {
    // Flipping the sign lets the same test, distance >= 0, keep either side; there is no epsilon
    // here.
    double sign = keepFront ? 1.0 : -1.0;
    Cell out;
    std::vector<Vec> cap;
    for (const Face& face : cell) {
        Face kept;
        size_t n = face.size();
        for (size_t i = 0; i < n; i++) {
            const Vec& a = face[i];
            const Vec& b = face[(i + 1) % n];
            double da = sign * Dist(plane, a), db = sign * Dist(plane, b);
            if (da >= 0) kept.push_back(a);
            if ((da > 0 && db < 0) || (da < 0 && db > 0)) {
                double t = da / (da - db);
                Vec c{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
                kept.push_back(c);
                // Cut points and corners lying exactly on the plane gather into the cap from every
                // face, so a point shared by several faces is gathered once per face.
                cap.push_back(c);
            } else if (da == 0) {
                cap.push_back(a);
            }
        }
        // Faces left with fewer than three points lie wholly on the dropped side.
        if (kept.size() >= 3) out.push_back(std::move(kept));
    }
    if (cap.size() >= 3) {
        // Order the cap's points around their centre, in the plane.
        Vec c{0, 0, 0};
        for (const Vec& p : cap) {
            c.x += p.x;
            c.y += p.y;
            c.z += p.z;
        }
        c = {c.x / cap.size(), c.y / cap.size(), c.z / cap.size()};
        Vec n{plane[0], plane[1], plane[2]};
        // Any vector perpendicular to n is needed. When |n.x| < 0.9, ny² + nz² exceeds 0.19, so
        // u's length is at least about 0.43 and never zero. v = n × u completes the in-plane axes
        // whose atan2 angles order the cap.
        Vec u = std::fabs(n.x) < 0.9 ? Vec{0, -n.z, n.y} : Vec{-n.z, 0, n.x};
        double ul = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
        u = {u.x / ul, u.y / ul, u.z / ul};
        Vec v{n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x};
        std::sort(cap.begin(), cap.end(), [&](const Vec& a, const Vec& b) {
            Vec da{a.x - c.x, a.y - c.y, a.z - c.z}, db{b.x - c.x, b.y - c.y, b.z - c.z};
            return std::atan2(da.x * v.x + da.y * v.y + da.z * v.z,
                              da.x * u.x + da.y * u.y + da.z * u.z) <
                   std::atan2(db.x * v.x + db.y * v.y + db.z * v.z,
                              db.x * u.x + db.y * u.y + db.z * u.z);
        });
        out.push_back(std::move(cap));
    }
    return out;
}

// A sphere around the points: the centre of their box, the farthest point,
// and a margin for rounding.
void SphereOf(const std::vector<Vec>& points, double sphere[4]) {
    // No points gives a zero sphere.
    if (points.empty()) {
        sphere[0] = sphere[1] = sphere[2] = sphere[3] = 0;
        return;
    }
    Vec lo = points[0], hi = points[0];
    for (const Vec& p : points) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // The centre is the box centre rather than the smallest enclosing sphere; the radius reaches
    // the farthest point from it.
    Vec c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    double r2 = 0;
    for (const Vec& p : points)
        r2 = std::max(r2, (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) +
                              (p.z - c.z) * (p.z - c.z));
    double r = std::sqrt(r2);
    sphere[0] = c.x;
    sphere[1] = c.y;
    sphere[2] = c.z;
    // Widening by 0.05 plus 1e-5 of the radius: r = 1000 gives 1000.06.
    sphere[3] = r + 0.05 + r * 1e-5;
}

// Every face's corners are appended, repeats included; only their extent matters to SphereOf.
void CellPoints(const Cell& cell, std::vector<Vec>* points) {
    for (const Face& f : cell)
        points->insert(points->end(), f.begin(), f.end());
}

// The smallest sphere holding both.
void MergeSphere(double a[4], const double b[4]) {
    double d = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                         (b[2] - a[2]) * (b[2] - a[2]));
    // b already inside a: a is left unchanged.
    if (d + b[3] <= a[3]) return;
    if (d + a[3] <= b[3]) {
        memcpy(a, b, 4 * sizeof(double));
        return;
    }
    // The new diameter spans from a's far side to b's far side. For centres 10 apart with radii 1
    // and 1, r = 6 and t = 0.5, so the centre moves to the midpoint, covering -1..11. d is nonzero
    // here, since a zero d makes one of the tests above succeed.
    double r = (d + a[3] + b[3]) / 2;
    double t = (r - a[3]) / d;
    for (int k = 0; k < 3; k++)
        a[k] += (b[k] - a[k]) * t;
    // Widened slightly so rounding keeps both spheres inside.
    a[3] = r * (1 + 1e-9) + 1e-6;
}

// Balance and splits of one candidate plane over a sample of the polygons.
double Score(const Builder& b, const std::vector<uint32_t>& list, const double plane[4]) {
    // Only every step-th polygon is tested: 3000 polygons give step 2, so 1500 tests.
    size_t step = std::max<size_t>(1, list.size() / 1024);
    double front = 0, back = 0, splits = 0;
    for (size_t i = 0; i < list.size(); i += step) {
        switch (Classify(b.pos, b.polys[list[i]], plane)) {
        case kFront:
            front++;
            break;
        case kBack:
            back++;
            break;
        case kBoth:
            splits++;
            break;
        case kOn:
            break;
        }
    }
    // Lower is better; polygons on the plane count for neither side. For example, 10 front, 4 back
    // and 1 split score 6 + 4 = 10.
    return std::fabs(front - back) + 4 * splits;
}

struct Work {
    std::vector<uint32_t> list;
    Cell cell;
    size_t parent; // the parent's node index (for the slot after vectors grow)
    bool front;
    // The root has depth 1, which is how the main loop recognises the slot to fill.
    size_t depth;
};

// Newell's normal of the corners (its length twice the area), and the sum
// of the corners in c when given.
void NewellNormal(const std::vector<float>& positions, const std::vector<uint32_t>& corners,
                  double n[3], double c[3] = nullptr) {
    n[0] = n[1] = n[2] = 0;
    size_t count = corners.size();
    for (size_t i = 0; i < count; i++) {
        Vec a = At(positions, corners[i]), b = At(positions, corners[(i + 1) % count]);
        // The normal follows the right-hand rule over the corner order. For (0,0,0), (1,0,0),
        // (0,1,0) only the middle edge adds to n[2], giving (0, 0, 1), twice the area 0.5.
        n[0] += (a.y - b.y) * (a.z + b.z);
        n[1] += (a.z - b.z) * (a.x + b.x);
        n[2] += (a.x - b.x) * (a.y + b.y);
        if (c) {
            // c is accumulated, not cleared, so callers must zero it first.
            c[0] += a.x;
            c[1] += a.y;
            c[2] += a.z;
        }
    }
}

} // namespace

// The plane is the unit Newell normal with the distance of the corners' mean point. Corners that
// are not quite planar get an averaged plane.
bool BspPolygonPlane(const std::vector<float>& positions, const std::vector<uint32_t>& corners,
                     double plane[4]) {
    double n[3], c[3] = {0, 0, 0};
    size_t count = corners.size();
    NewellNormal(positions, corners, n, c);
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // False for collinear or repeated corners, for an empty list (before count is divided by), and
    // for NaN or infinite lengths; the negated test also catches NaN.
    if (!(len > 1e-9) || !std::isfinite(len)) return false;
    for (int k = 0; k < 3; k++)
        plane[k] = n[k] / len;
    plane[3] = (plane[0] * c[0] + plane[1] * c[1] + plane[2] * c[2]) / double(count);
    return true;
}

// Half the Newell normal's length; the triangle in NewellNormal gives 0.5.
double BspPolygonArea(const std::vector<float>& positions, const std::vector<uint32_t>& corners) {
    double n[3];
    NewellNormal(positions, corners, n);
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
}

bool BuildBsp(std::vector<float>& positions, std::vector<BspPolygon> input, const double boxMin[3],
              const double boxMax[3], size_t maxCorners, size_t maxPolygons, BspTree* tree,
              std::string* error) {
    *tree = BspTree();
    // maxCorners is raised to at least 3, so the fan pieces below are never smaller than
    // triangles.
    Builder b{positions, {}, std::max<size_t>(3, maxCorners), maxPolygons, std::move(input)};
    std::vector<uint32_t> all(b.polys.size());
    for (size_t i = 0; i < all.size(); i++)
        all[i] = uint32_t(i);
    // Per node, the sphere of its cell, merged with its children's at the end.
    std::vector<Work> stack;
    stack.push_back({std::move(all), BoxCell(boxMin, boxMax), 0, false, 1});
    // Each node is appended before its children are popped, so children always have higher
    // indices; the sphere pass at the end relies on this.
    while (!stack.empty()) {
        Work w = std::move(stack.back());
        stack.pop_back();
        tree->maxDepth = std::max(tree->maxDepth, w.depth);
        int32_t ref;
        if (w.list.empty()) {
            BspLeaf leaf;
            std::vector<Vec> points;
            CellPoints(w.cell, &points);
            SphereOf(points, leaf.sphere);
            tree->leaves.push_back(std::move(leaf));
            // Leaves are referred to as -(index + 1): leaf 0 is -1.
            ref = -int32_t(tree->leaves.size());
        } else {
            // Candidates spread over the list; the best balance-and-splits score wins.
            size_t count = std::min<size_t>(w.list.size(), 16);
            size_t best = 0;
            double bestScore = 0;
            for (size_t k = 0; k < count; k++) {
                // Evenly spaced candidates: a 40-polygon list tries positions 0, 2, 5, 7 and so on
                // (k × 40 / 16). Ties keep the earlier one.
                size_t at = k * w.list.size() / count;
                double s = Score(b, w.list, b.polys[w.list[at]].plane);
                if (k == 0 || s < bestScore) {
                    bestScore = s;
                    best = at;
                }
            }
            // A copy, because b.polys grows below and may move its elements.
            BspPolygon splitter = b.polys[w.list[best]];
            std::vector<uint32_t> front, back;
            // A long polygon is drawn as fan pieces; the rest lie on the
            // same plane, facing the same way, so they go to the front.
            if (splitter.corners.size() > b.maxCorners) {
                std::vector<uint32_t> rest = splitter.corners;
                splitter.corners.assign(rest.begin(), rest.begin() + b.maxCorners);
                // Each extra piece fans from corner 0 over the next run, starting at the previous
                // piece's last corner. With 10 corners and a limit of 4, the splitter keeps 0–3,
                // and the pieces are 0,3,4,5, then 0,5,6,7, then 0,7,8,9.
                size_t at = b.maxCorners - 1;
                while (at < rest.size() - 1) {
                    BspPolygon piece = splitter;
                    piece.corners.assign(1, rest[0]);
                    size_t end = std::min(rest.size(), at + b.maxCorners - 1);
                    piece.corners.insert(piece.corners.end(), rest.begin() + at,
                                         rest.begin() + end);
                    at = end - 1;
                    b.polys.push_back(std::move(piece));
                    front.push_back(uint32_t(b.polys.size() - 1));
                }
            }
            // This points into the local copy, so it stays valid while b.polys grows.
            const double* plane = splitter.plane;
            for (size_t i = 0; i < w.list.size(); i++) {
                // The splitter is skipped by its position in the list; any other polygon on its
                // plane falls into the kOn case.
                if (i == best) continue;
                uint32_t id = w.list[i];
                switch (Classify(positions, b.polys[id], plane)) {
                case kFront:
                    front.push_back(id);
                    break;
                case kBack:
                    back.push_back(id);
                    break;
                case kOn: {
                    // Coplanar polygons go by facing, as the splitter's fan pieces did.
                    const double* n = b.polys[id].plane;
                    bool same = n[0] * plane[0] + n[1] * plane[1] + n[2] * plane[2] > 0;
                    (same ? front : back).push_back(id);
                    break;
                }
                case kBoth: {
                    BspPolygon f, k;
                    b.Split(b.polys[id], plane, &f, &k);
                    tree->splits++;
                    // A piece that was only just straddling may come back empty and is dropped.
                    if (!f.corners.empty()) {
                        b.polys.push_back(std::move(f));
                        front.push_back(uint32_t(b.polys.size() - 1));
                    }
                    if (!k.corners.empty()) {
                        b.polys.push_back(std::move(k));
                        back.push_back(uint32_t(b.polys.size() - 1));
                    }
                    break;
                }
                }
            }
            // The limit is checked after each node's partition, so the count may pass it by that
            // node's pieces before the build fails.
            if (b.polys.size() > b.maxPolygons) {
                *error = "the world is too complex (more than " + std::to_string(b.maxPolygons) +
                         " polygons after splitting)";
                return false;
            }
            BspNode node;
            memcpy(node.plane, plane, sizeof(node.plane));
            // The splitter (the first fan part when it was cut) becomes this node's polygon.
            node.polygon = uint32_t(tree->polygons.size());
            // Child links are filled in when each child's work is popped.
            node.back = node.front = 0;
            std::vector<Vec> points;
            CellPoints(w.cell, &points);
            SphereOf(points, node.sphere);
            tree->polygons.push_back(std::move(splitter));
            tree->nodes.push_back(node);
            size_t index = tree->nodes.size() - 1;
            ref = int32_t(index);
            Cell backCell = ClipCell(w.cell, plane, false);
            Cell frontCell = ClipCell(w.cell, plane, true);
            // Back is pushed first, so the front subtree is built first.
            stack.push_back({std::move(back), std::move(backCell), index, false, w.depth + 1});
            stack.push_back({std::move(front), std::move(frontCell), index, true, w.depth + 1});
        }
        // Only the parent's index is kept, because tree->nodes may reallocate while children are
        // built.
        if (w.depth == 1)
            tree->root = ref;
        else if (w.front)
            tree->nodes[w.parent].front = ref;
        else
            tree->nodes[w.parent].back = ref;
    }

    // Each node polygon is listed in the leaves it faces into: pushed down
    // the front side of its node, cut where it crosses a plane.
    std::vector<uint32_t> lastListed(tree->leaves.size(), UINT32_MAX);
    struct Push {
        std::vector<Vec> points;
        int32_t ref;
    };
    std::vector<Push> pushes;
    for (size_t ni = 0; ni < tree->nodes.size(); ni++) {
        const BspNode& owner = tree->nodes[ni];
        const BspPolygon& poly = tree->polygons[owner.polygon];
        // The polygon starts at its node's front child, the side it faces.
        Push first{{}, owner.front};
        for (uint32_t c : poly.corners)
            first.points.push_back(At(positions, c));
        pushes.push_back(std::move(first));
        while (!pushes.empty()) {
            Push p = std::move(pushes.back());
            pushes.pop_back();
            if (p.ref < 0) {
                size_t leaf = size_t(-p.ref - 1);
                if (lastListed[leaf] != owner.polygon) {
                    lastListed[leaf] = owner.polygon;
                    tree->leaves[leaf].polygons.push_back(owner.polygon);
                    // A leaf's polygon list must fit in 16 bits.
                    if (tree->leaves[leaf].polygons.size() > 65535) {
                        *error = "the world is too complex (a leaf with more than 65535 polygons)";
                        return false;
                    }
                }
                continue;
            }
            const BspNode& node = tree->nodes[size_t(p.ref)];
            bool front = false, back = false;
            for (const Vec& v : p.points) {
                double d = Dist(node.plane, v);
                if (d > kBspPlaneEpsilon) front = true;
                if (d < -kBspPlaneEpsilon) back = true;
            }
            // Cut with the same epsilon rule as Split, but the pieces are loose points that are
            // never added to the positions.
            if (front && back) {
                Push f{{}, node.front}, k{{}, node.back};
                size_t n = p.points.size();
                for (size_t i = 0; i < n; i++) {
                    const Vec& a = p.points[i];
                    const Vec& c = p.points[(i + 1) % n];
                    double da = Dist(node.plane, a), dc = Dist(node.plane, c);
                    if (da >= -kBspPlaneEpsilon) f.points.push_back(a);
                    if (da <= kBspPlaneEpsilon) k.points.push_back(a);
                    if ((da > kBspPlaneEpsilon && dc < -kBspPlaneEpsilon) ||
                        (da < -kBspPlaneEpsilon && dc > kBspPlaneEpsilon)) {
                        double t = da / (da - dc);
                        Vec m{a.x + (c.x - a.x) * t, a.y + (c.y - a.y) * t, a.z + (c.z - a.z) * t};
                        f.points.push_back(m);
                        k.points.push_back(m);
                    }
                }
                // Slivers with fewer than three points reach no leaf.
                if (f.points.size() >= 3) pushes.push_back(std::move(f));
                if (k.points.size() >= 3) pushes.push_back(std::move(k));
            } else if (front) {
                p.ref = node.front;
                pushes.push_back(std::move(p));
            } else if (back) {
                p.ref = node.back;
                pushes.push_back(std::move(p));
            } else {
                // On a deeper node's plane, the polygon goes by facing, as in the build.
                bool same = poly.plane[0] * node.plane[0] + poly.plane[1] * node.plane[1] +
                                poly.plane[2] * node.plane[2] >
                            0;
                p.ref = same ? node.front : node.back;
                pushes.push_back(std::move(p));
            }
        }
    }

    // Leaf spheres take in the polygons they list, so a leaf found wholly
    // inside a frustum plane has all its polygons inside too.
    for (BspLeaf& leaf : tree->leaves) {
        for (uint32_t id : leaf.polygons) {
            std::vector<Vec> points;
            for (uint32_t c : tree->polygons[id].corners)
                points.push_back(At(positions, c));
            double s[4];
            SphereOf(points, s);
            MergeSphere(leaf.sphere, s);
        }
    }
    // Children come after their parent: backwards, every node sees its
    // children's final spheres.
    for (size_t i = tree->nodes.size(); i-- > 0;) {
        BspNode& node = tree->nodes[i];
        for (int32_t child : {node.back, node.front}) {
            // A negative child is a leaf, at index -child - 1.
            const double* s = child < 0 ? tree->leaves[size_t(-child - 1)].sphere
                                        : tree->nodes[size_t(child)].sphere;
            MergeSphere(node.sphere, s);
        }
    }
    return true;
}
