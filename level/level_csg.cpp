// Brushes from the input, and hidden-face removal between them.
#include <algorithm>
#include <cmath>

#include "level_internal.h"

namespace level {

int PlaneTable::Find(const Plane& raw) {
    Plane p = Canonical(raw);
    // The pair's first plane faces along the positive side of its largest axis.
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(p.n[k]) > std::fabs(p.n[axis])) axis = k;
    bool flip = p.n[axis] < 0;
    if (flip) p = p.Flipped();
    const int64_t key = int64_t(std::floor(p.d));
    for (int64_t k = key - 1; k <= key + 1; ++k) {
        auto range = byDistance_.equal_range(k);
        for (auto it = range.first; it != range.second; ++it)
            if (SamePlane(planes_[size_t(it->second)], p)) return it->second | int(flip);
    }
    const int id = int(planes_.size());
    planes_.push_back(p);
    planes_.push_back(p.Flipped());
    byDistance_.emplace(key, id);
    return id | int(flip);
}

bool PlaneTable::Axial(int id) const {
    const Vec& n = planes_[size_t(id)].n;
    return std::fabs(n.x) == 1.0 || std::fabs(n.y) == 1.0 || std::fabs(n.z) == 1.0;
}

namespace {

double MaxSide(const Box& b) {
    return std::max({b.hi.x - b.lo.x, b.hi.y - b.lo.y, b.hi.z - b.lo.z});
}

// True when the planes bound a closed convex volume holding every corner of
// the brush's faces on its surface.
bool ClosedConvex(const std::vector<Plane>& planes, const std::vector<Winding>& faces,
                  double size) {
    if (planes.size() < 4) return false;
    for (const Winding& w : faces)
        for (const Vec& v : w)
            for (const Plane& p : planes)
                if (p.Dist(v) > 0.1) return false;
    // Each plane's face of the hull must stay within the corners' box: an
    // open brush leaves some face reaching out to the size of the base.
    Box corners;
    for (const Winding& w : faces)
        corners.Add(WindingBox(w));
    double area = 0;
    for (size_t i = 0; i < planes.size(); ++i) {
        Winding hull = BaseWinding(planes[i], size);
        for (size_t j = 0; j < planes.size() && !hull.empty(); ++j)
            if (j != i) hull = ClipWinding(hull, planes[j], false, 0.001);
        for (const Vec& v : hull)
            if (!Box{corners.lo - Vec{1, 1, 1}, corners.hi + Vec{1, 1, 1}}.Overlaps(Box{v, v}, 0))
                return false;
        area += hull.empty() ? 0 : WindingArea(hull);
    }
    return area > 0;
}

} // namespace

bool PrepareBrushes(const LevelInput& input, const LevelOptions& options, Prepared* out,
                    LevelStats* stats, std::vector<std::string>* warnings, LevelError* error) {
    stats->brushes = input.brushes.size();
    if (input.brushes.size() > options.maxBrushes) {
        error->code = LEVEL_TOO_LARGE;
        error->text = "the level has " + std::to_string(input.brushes.size()) +
                      " brushes, more than the limit of " + std::to_string(options.maxBrushes);
        return false;
    }
    size_t faceCount = 0;
    for (const LevelInputBrush& b : input.brushes)
        faceCount += b.faces.size();
    if (faceCount > options.maxFaces) {
        error->code = LEVEL_TOO_LARGE;
        error->text = "the level has " + std::to_string(faceCount) +
                      " faces, more than the limit of " + std::to_string(options.maxFaces);
        return false;
    }
    stats->facesIn = faceCount;

    size_t skipped = 0;
    uint32_t original = 0;
    out->brushes.resize(input.brushes.size());
    for (size_t bi = 0; bi < input.brushes.size(); ++bi) {
        const LevelInputBrush& in = input.brushes[bi];
        Brush& brush = out->brushes[bi];
        std::vector<Winding> windings;
        for (const LevelInputFace& face : in.faces) {
            const uint32_t number = original++;
            Winding w;
            bool finite = true;
            for (const LevelPoint& p : face.points) {
                finite &= std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
                          std::fabs(p[0]) < 1e7 && std::fabs(p[1]) < 1e7 && std::fabs(p[2]) < 1e7;
                Vec v = ToVec(p);
                if (w.empty() || Length(v - w.back()) > 1e-6) w.push_back(v);
            }
            while (w.size() > 1 && Length(w.front() - w.back()) <= 1e-6)
                w.pop_back();
            const Vec newell = NewellNormal(w);
            Vec n{face.plane[0], face.plane[1], face.plane[2]};
            if (!finite || w.size() < 3 || !(Length(newell) > 1e-9)) {
                ++skipped;
                continue;
            }
            // The plane as stored says which way the face looks; the corners
            // say where it lies.
            if (!(Length(n) > 1e-6) || !std::isfinite(Length(n))) n = newell;
            n = n * (1.0 / Length(n));
            Plane plane{n, Dot(n, WindingCentre(w))};
            bool flat = true;
            for (const Vec& v : w)
                flat &= std::fabs(plane.Dist(v)) < 0.05 * (1 + Length(v) * 1e-6);
            if (!flat || std::fabs(Dot(newell * (1.0 / Length(newell)), n)) < 0.99) {
                ++skipped;
                continue;
            }
            Frag f;
            f.reversed = Dot(newell, n) < 0;
            if (f.reversed) std::reverse(w.begin(), w.end());
            f.w = std::move(w);
            f.original = number;
            f.surface = face.surface;
            f.brush = uint32_t(bi);
            // The table's plane, so that every piece on it agrees.
            f.own = Canonical(plane);
            brush.planes.push_back(f.own);
            for (const Vec& v : f.w)
                brush.box.Add(v);
            windings.push_back(f.w);
            brush.frags.push_back(uint32_t(out->frags.size()));
            out->frags.push_back(std::move(f));
        }
        out->box.Add(brush.box);
        // Faces on one plane make one side of the volume.
        std::vector<Plane> unique;
        for (const Plane& p : brush.planes)
            if (std::none_of(unique.begin(), unique.end(),
                             [&](const Plane& q) { return SamePlane(p, q); }))
                unique.push_back(p);
        brush.planes = std::move(unique);
        // Base windings are centred where the plane passes nearest the origin.
        const double reach = std::max({std::fabs(brush.box.lo.x), std::fabs(brush.box.lo.y),
                                       std::fabs(brush.box.lo.z), std::fabs(brush.box.hi.x),
                                       std::fabs(brush.box.hi.y), std::fabs(brush.box.hi.z)});
        brush.solid = !brush.box.Empty() &&
                      ClosedConvex(brush.planes, windings, 4 * reach + 2 * MaxSide(brush.box) + 64);
    }
    if (skipped)
        warnings->push_back("Warning: " + std::to_string(skipped) +
                            " faces left out (too few corners, not flat, or not finite)");

    const double levelSide = MaxSide(out->box);
    for (size_t bi = 0; bi < out->brushes.size(); ++bi) {
        Brush& brush = out->brushes[bi];
        if (brush.frags.empty()) continue;
        brush.detail = brush.solid && (input.brushes[bi].detail ||
                                       MaxSide(brush.box) <= options.detailShare * levelSide);
        stats->solidBrushes += brush.solid;
        stats->detailBrushes += brush.detail;
        stats->openBrushes += !brush.solid;
        for (uint32_t f : brush.frags)
            out->frags[f].detail = brush.detail;
    }
    return true;
}

namespace {

enum Overlap { kOutside, kInside };

// The parts of the winding (on plane `own`) outside the convex brush, added
// to `kept`. A face on one of the brush's planes facing the same way counts
// as inside when `sameInside`; one facing the other way always does, so that
// touching faces go.
void ClipOutside(const Winding& w, const Plane& own, const Brush& brush, bool sameInside,
                 std::vector<Winding>* kept, std::vector<Winding>* inside) {
    Winding rest = w;
    for (const Plane& p : brush.planes) {
        if (WindingSide(rest, p) == kOn) {
            const bool same = Dot(p.n, own.n) > 0;
            if (same && !sameInside) {
                kept->push_back(std::move(rest));
                return;
            }
            continue;
        }
        Winding front, back;
        SplitWinding(rest, p, kOnEpsilon, &front, &back);
        if (!front.empty()) kept->push_back(std::move(front));
        if (back.empty()) return;
        rest = std::move(back);
    }
    // What is left lies inside the brush.
    if (inside) inside->push_back(std::move(rest));
}

} // namespace

bool ClipFacesByBrushes(Prepared* level, const LevelOptions& options, LevelError* error) {
    // Pairs of overlapping boxes by a sweep along x.
    std::vector<uint32_t> solids;
    for (uint32_t i = 0; i < level->brushes.size(); ++i)
        if (level->brushes[i].solid) solids.push_back(i);
    std::vector<uint32_t> order(level->brushes.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto byX = [&](uint32_t a, uint32_t b) {
        return level->brushes[a].box.lo.x < level->brushes[b].box.lo.x;
    };
    std::sort(order.begin(), order.end(), byX);
    std::sort(solids.begin(), solids.end(), byX);

    // A pair test costs little, but a level of brushes piled on one spot
    // would take hours.
    const uint64_t maxPairs = uint64_t(options.maxBrushes) * 200;
    uint64_t pairs = 0;
    std::vector<Frag> result;
    result.reserve(level->frags.size());
    size_t solidStart = 0;
    for (uint32_t bi : order) {
        const Brush& a = level->brushes[bi];
        if (a.frags.empty()) continue;
        while (solidStart < solids.size() &&
               level->brushes[solids[solidStart]].box.hi.x < a.box.lo.x - 1)
            ++solidStart;
        // Brushes that might overlap, in brush order.
        std::vector<uint32_t> others;
        for (size_t k = solidStart; k < solids.size(); ++k) {
            const Brush& b = level->brushes[solids[k]];
            if (b.box.lo.x > a.box.hi.x + 1) break;
            if (++pairs > maxPairs) {
                error->code = LEVEL_TOO_LARGE;
                error->text = "too many overlapping brushes: more than " +
                              std::to_string(maxPairs) + " pairs to compare";
                return false;
            }
            if (solids[k] != bi && b.box.Overlaps(a.box, 0.5)) others.push_back(solids[k]);
        }
        std::sort(others.begin(), others.end());
        for (uint32_t fi : a.frags) {
            const Frag& f = level->frags[fi];
            std::vector<Winding> pieces{f.w}, next, hidden;
            const Plane& own = f.own;
            for (uint32_t oi : others) {
                const Brush& b = level->brushes[oi];
                // Of two coplanar faces looking the same way the later
                // brush's stays; open brushes give way to every solid one.
                const bool sameInside = !a.solid || oi > bi;
                next.clear();
                for (const Winding& w : pieces) {
                    Box wb = WindingBox(w);
                    if (!wb.Overlaps(b.box, 0.5)) {
                        next.push_back(w);
                        continue;
                    }
                    // A structural face behind detail still seals the level.
                    ClipOutside(w, own, b, sameInside, &next,
                                b.detail && !f.detail && !f.hidden ? &hidden : nullptr);
                }
                pieces.swap(next);
                if (pieces.empty()) break;
            }
            for (Winding& w : hidden)
                pieces.push_back(std::move(w));
            for (size_t k = 0; k < pieces.size(); ++k) {
                Winding& w = pieces[k];
                if (WindingArea(w) < 1e-4) continue;
                Frag piece = f;
                piece.hidden = k >= pieces.size() - hidden.size();
                piece.w = std::move(w);
                result.push_back(std::move(piece));
                if (result.size() > options.maxFaces) {
                    error->code = LEVEL_TOO_LARGE;
                    error->text = "more than " + std::to_string(options.maxFaces) +
                                  " faces after hidden-face removal";
                    return false;
                }
            }
        }
    }
    level->frags = std::move(result);
    return true;
}

} // namespace level
