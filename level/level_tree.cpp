// The structural tree, its portals, filling from the outside, the faces
// each leaf shows, and the small trees of detail faces inside leaves.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

#include "level_internal.h"

namespace level {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since `since` in seconds; the steady clock never jumps backwards, so stage timings
// are never negative.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Deeper than this the tree is not worth having: the renderer walks 2048.
constexpr int kMaxDepth = 1500;
// Splitter candidates tried per node.
constexpr size_t kCandidates = 48;

// A node of the structural tree. Each node starts as a leaf, and Build turns one into an inner
// node by giving it a plane and two new children. The outside node is a separate leaf that is
// never linked in as anyone's child.
struct TNode {
    bool leaf = true;
    bool outside = false;
    int plane = -1;          // even: the pair's first plane
    int child[2] = {-1, -1}; // front, back
    // The portals bounding this node's cell. MakePortals empties the list on inner nodes, so
    // afterwards only leaves and the outside node hold portals.
    std::vector<int> portals;
    std::vector<uint32_t> frags; // inner nodes: faces on the plane
    // Leaves.
    bool empty = false;
    // Set by the flood from the outside node through unblocked portals; in a sealed level no
    // object's leaf gets it.
    bool reachedOutside = false;
    // Indices into out->leaves and out->nodes; both stay -1 until the output stage assigns them.
    int outLeaf = -1;
    int outNode = -1;
};

// A convex opening on one tree plane between the cells of two nodes.
struct Portal {
    Winding w;
    int plane;    // even
    int nodes[2]; // in front of the plane, behind it
    // Area of faces found on both sides of this portal, summed by CoverPortals and compared with
    // the portal's own area to set `blocked`.
    double covered = 0;
    bool blocked = false;
    // Index in out->portals, or -1 when the portal was not written out.
    int outIndex = -1;
};

// A piece of a face in the leaf it shows into.
struct Piece {
    Winding w;
    int leaf;
};

// State shared by every stage: the tree in `nodes`, the portals by int id, and the faces in
// `in.frags`, which Partition grows. Nodes and portals are addressed by index because NewNode and
// new portals can reallocate the vectors.
struct Builder {
    const LevelOptions& options;
    Prepared& in;
    PlaneTable planes;
    std::vector<TNode> nodes;
    std::vector<Portal> portals;
    int root = -1;
    int outside = -1;
    // The deepest level Build reached.
    size_t depth = 0;
    LevelError* error;
    // Structural faces: their pieces by leaf.
    std::vector<std::vector<Piece>> shown;

    // A fresh leaf at the end of `nodes`; its index stays valid, but references into `nodes` may
    // not.
    int NewNode() {
        nodes.emplace_back();
        return int(nodes.size() - 1);
    }

    // A splitter among the faces' planes: axial ones first, then the fewest
    // cut faces against the most even halves.
    int ChooseSplitter(const std::vector<uint32_t>& list) {
        // Candidates are plane pairs, so faces on the same plane facing opposite ways offer one
        // candidate.
        std::vector<int> all;
        for (uint32_t f : list)
            all.push_back(in.frags[f].plane & ~1);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        std::vector<int> axial;
        for (int p : all)
            if (planes.Axial(p)) axial.push_back(p);
        // Non-axial planes are tried only when no face lies on an axial one.
        std::vector<int>& from = axial.empty() ? all : axial;
        std::vector<int> tried;
        // Past 48 candidates they are sampled evenly over the sorted list: with 96, the indices 0,
        // 2, 4, … 94 are tried.
        if (from.size() <= kCandidates) {
            tried = from;
        } else {
            for (size_t i = 0; i < kCandidates; ++i)
                tried.push_back(from[i * from.size() / kCandidates]);
        }
        // `list` is never empty here: Build returns before calling with an empty list, and detail
        // jobs are made only from non-empty lists.
        int best = tried[0];
        double bestCost = 1e300;
        for (int c : tried) {
            const Plane& p = planes[c];
            long front = 0, back = 0, cross = 0;
            for (uint32_t f : list) {
                const Frag& frag = in.frags[f];
                // Faces on the candidate cost nothing. Faces WindingSide calls on, though they
                // belong to another plane, are not counted either.
                if ((frag.plane & ~1) == c) continue;
                int side = WindingSide(frag.w, p);
                if (side == kCross)
                    ++cross;
                else if (side == kFront)
                    ++front;
                else if (side == kBack)
                    ++back;
            }
            // A cut face weighs five times one face of imbalance: 2 cut with 10 front and 4 back
            // costs 10 + 6 = 16, which beats 0 cut with 20 front and 0 back at 20. Ties keep the
            // earlier candidate.
            double cost = 5.0 * double(cross) + std::fabs(double(front - back));
            if (cost < bestCost) {
                bestCost = cost;
                best = c;
            }
        }
        return best;
    }

    // Splits the faces of `list` by the plane into front and back lists
    // (new pieces appended to in.frags); those on it go to `on`.
    bool Partition(const std::vector<uint32_t>& list, int plane, std::vector<uint32_t>* on,
                   std::vector<uint32_t>* front, std::vector<uint32_t>* back) {
        // `plane` is the pair's even id, so a face lands in `on` whichever way it faces.
        const Plane& p = planes[plane];
        for (uint32_t f : list) {
            if ((in.frags[f].plane & ~1) == plane) {
                on->push_back(f);
                continue;
            }
            int side = WindingSide(in.frags[f].w, p);
            if (side == kOn) {
                // Coplanar with another plane of the table within the epsilon:
                // the way it faces decides.
                (Dot(planes[in.frags[f].plane].n, p.n) > 0 ? front : back)->push_back(f);
            } else if (side == kFront) {
                front->push_back(f);
            } else if (side == kBack) {
                back->push_back(f);
            } else {
                // A crossing face is cut in two, and each non-empty half becomes a new Frag
                // carrying the face's original, surface, brush and flags.
                Winding a, b;
                SplitWinding(in.frags[f].w, p, kOnEpsilon, &a, &b);
                // The limit is checked before either half is appended. On failure the partly
                // filled lists are abandoned along with the error.
                if (in.frags.size() + 2 > options.maxFaces) {
                    error->code = LEVEL_TOO_LARGE;
                    error->text = "more than " + std::to_string(options.maxFaces) +
                                  " faces after splitting by the tree";
                    return false;
                }
                // The copies are taken before the push_backs, which may reallocate in.frags.
                Frag fa = in.frags[f], fb = in.frags[f];
                fa.w = std::move(a);
                fb.w = std::move(b);
                if (!fa.w.empty()) {
                    front->push_back(uint32_t(in.frags.size()));
                    in.frags.push_back(std::move(fa));
                }
                if (!fb.w.empty()) {
                    back->push_back(uint32_t(in.frags.size()));
                    in.frags.push_back(std::move(fb));
                }
            }
        }
        return true;
    }

    // Splits `list` at `node` recursively, building the whole front subtree before the back. The
    // splitter comes from the list's own planes, so each step moves at least one face into `on`;
    // the lists shrink, recursion ends, and every structural face ends up on exactly one inner
    // node.
    bool Build(int node, std::vector<uint32_t> list, int level) {
        depth = std::max(depth, size_t(level));
        if (level > kMaxDepth) {
            error->code = LEVEL_TOO_LARGE;
            error->text = "the tree would be deeper than " + std::to_string(kMaxDepth);
            return false;
        }
        // An empty list leaves the node a leaf, as NewNode made it.
        if (list.empty()) return true;
        const int plane = ChooseSplitter(list);
        std::vector<uint32_t> on, front, back;
        if (!Partition(list, plane, &on, &front, &back)) return false;
        // Frees this list before recursing, so lists already partitioned are not held through the
        // deeper calls.
        list.clear();
        list.shrink_to_fit();
        // `nodes` is indexed again on each line because NewNode below may reallocate it.
        nodes[size_t(node)].leaf = false;
        nodes[size_t(node)].plane = plane;
        nodes[size_t(node)].frags = std::move(on);
        const int f = NewNode(), b = NewNode();
        nodes[size_t(node)].child[0] = f;
        nodes[size_t(node)].child[1] = b;
        return Build(f, std::move(front), level + 1) && Build(b, std::move(back), level + 1);
    }

    // ---- portals ----

    void AddPortal(int p, int front, int back) {
        // Records the portal's nodes, front first, and lists the portal in both. Its winding and
        // plane must already be set.
        portals[size_t(p)].nodes[0] = front;
        portals[size_t(p)].nodes[1] = back;
        nodes[size_t(front)].portals.push_back(p);
        nodes[size_t(back)].portals.push_back(p);
    }

    // The portal must be listed in the node. Every caller removes a portal from a node it was
    // attached to.
    void RemovePortal(int p, int node) {
        auto& list = nodes[size_t(node)].portals;
        list.erase(std::find(list.begin(), list.end(), p));
    }

    // The largest extent of the level's box on any axis.
    double LevelSide() const {
        const Box& b = in.box;
        return std::max({b.hi.x - b.lo.x, b.hi.y - b.lo.y, b.hi.z - b.lo.z});
    }

    // Half the side of a base winding that covers the level's box wherever
    // the plane passes: they are centred nearest the origin.
    double BoxSize() const {
        // Example: a box reaching 300 from the origin with a longest side of 400 gives 2·300 +
        // 2·400 + 1024 = 2424.
        const Box& b = in.box;
        const double reach = std::max({std::fabs(b.lo.x), std::fabs(b.lo.y), std::fabs(b.lo.z),
                                       std::fabs(b.hi.x), std::fabs(b.hi.y), std::fabs(b.hi.z)});
        return 2 * reach + 2 * LevelSide() + 1024;
    }

    // The level's box, a margin out, bounds the root; outside it is the
    // outside node.
    void HeadPortals() {
        // Needs `root` to be set. The six box sides become portals connecting the root to the
        // outside node.
        outside = NewNode();
        nodes[size_t(outside)].outside = true;
        Box b = in.box;
        const double margin = 64 + 0.01 * LevelSide();
        b.lo = b.lo - Vec{margin, margin, margin};
        b.hi = b.hi + Vec{margin, margin, margin};
        // The enlarged box is written back to in.box, so later BoxSize and LevelSide calls use it.
        // A longest side of 1000 gives a margin of 64 + 10 = 74.
        in.box = b;
        Plane sides[6];
        for (int k = 0; k < 3; ++k) {
            Vec n{k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
            // Each pair faces out of the box: normal +axis at hi, normal −axis at lo.
            sides[2 * k] = {n, b.hi[k]};
            sides[2 * k + 1] = {n * -1.0, -b.lo[k]};
        }
        for (int i = 0; i < 6; ++i) {
            // Each side starts as a square big enough to cover the box, trimmed by the other five
            // down to the box's face.
            Winding w = BaseWinding(sides[i], BoxSize());
            for (int j = 0; j < 6; ++j)
                if (j != i) w = ClipWinding(w, sides[j], false, 0.001);
            Portal p;
            p.w = std::move(w);
            p.plane = planes.Find(sides[i]);
            // The table's plane may face the other way: keep the nodes
            // on its sides.
            const bool flipped = p.plane & 1;
            p.plane &= ~1;
            portals.push_back(std::move(p));
            const int id = int(portals.size() - 1);
            // The outside lies on the outward side of sides[i]. When the table stores that plane
            // reversed, the root is in front instead.
            if (flipped)
                AddPortal(id, root, outside);
            else
                AddPortal(id, outside, root);
        }
    }

    // Walks the tree top-down after HeadPortals. An inner node's cell is bounded by its portals;
    // the node's plane clipped to them becomes a new portal between its children. Each bounding
    // portal then passes to the child on its side. At the end only leaves and the outside node own
    // portals.
    bool MakePortals(int node) {
        TNode& n = nodes[size_t(node)];
        if (n.leaf) return true;
        const Plane& plane = planes[n.plane];
        // The node's own portal: its plane within the node's cell.
        Winding w = BaseWinding(plane, BoxSize());
        for (int p : n.portals) {
            const Portal& portal = portals[size_t(p)];
            // Keeps the side of each bounding portal's plane that the node is on: the front when
            // the node is the portal's front node.
            const bool front = portal.nodes[0] == node;
            w = ClipWinding(w, planes[portal.plane], front, 0.001);
            if (w.empty()) break;
        }
        // Slivers of area 1e-6 or less make no portal.
        if (!w.empty() && WindingArea(w) > 1e-6) {
            if (portals.size() >= options.maxPortals) return TooManyPortals();
            Portal p;
            p.w = std::move(w);
            p.plane = n.plane;
            portals.push_back(std::move(p));
            AddPortal(int(portals.size() - 1), n.child[0], n.child[1]);
        }
        // Every portal of the node goes to the child on its side, or is cut
        // in two.
        const std::vector<int> list = nodes[size_t(node)].portals;
        nodes[size_t(node)].portals.clear();
        for (int p : list) {
            Portal& portal = portals[size_t(p)];
            const int side = portal.nodes[0] == node ? 0 : 1;
            const int other = portal.nodes[1 - side];
            // Detached from its other node as well; attach relinks it, keeping that node on the
            // same side of the portal's plane.
            RemovePortal(p, other);
            Winding front, back;
            SplitWinding(portal.w, planes[nodes[size_t(node)].plane], 0.001, &front, &back);
            const int fc = nodes[size_t(node)].child[0], bc = nodes[size_t(node)].child[1];
            auto attach = [&](int id, int child) {
                if (side == 0)
                    AddPortal(id, child, other);
                else
                    AddPortal(id, other, child);
            };
            // A portal with nothing left on either side is dropped and is no longer listed
            // anywhere.
            if (front.empty() && back.empty()) continue;
            if (back.empty()) {
                attach(p, fc);
            } else if (front.empty()) {
                attach(p, bc);
            } else {
                // A cut portal keeps its id for the front half, and the back half becomes a new
                // portal on the same plane; both still lead to `other`.
                if (portals.size() >= options.maxPortals) return TooManyPortals();
                Portal extra;
                extra.w = std::move(back);
                extra.plane = portals[size_t(p)].plane;
                portals[size_t(p)].w = std::move(front);
                portals.push_back(std::move(extra));
                attach(p, fc);
                attach(int(portals.size() - 1), bc);
            }
        }
        const int fc = nodes[size_t(node)].child[0], bc = nodes[size_t(node)].child[1];
        return MakePortals(fc) && MakePortals(bc);
    }

    bool TooManyPortals() {
        error->code = LEVEL_TOO_LARGE;
        error->text = "more than " + std::to_string(options.maxPortals) + " portals";
        return false;
    }

    // The pieces of the winding by the leaves below `node` it lies in; a
    // piece on a node's plane goes the way `facing` looks.
    void PushDown(int node, Winding w, const Vec& facing, std::vector<Piece>* out) {
        // Uses an explicit stack, so deep trees do not deepen the call stack.
        std::vector<std::pair<int, Winding>> stack;
        stack.emplace_back(node, std::move(w));
        while (!stack.empty()) {
            auto [at, piece] = std::move(stack.back());
            stack.pop_back();
            const TNode& n = nodes[size_t(at)];
            if (n.leaf) {
                out->push_back({std::move(piece), at});
                continue;
            }
            const Plane& p = planes[n.plane];
            int side = WindingSide(piece, p);
            // A piece lying on the node's plane goes front when `facing` points along the plane's
            // normal, otherwise back.
            if (side == kOn) side = Dot(facing, p.n) > 0 ? kFront : kBack;
            if (side == kFront) {
                stack.emplace_back(n.child[0], std::move(piece));
            } else if (side == kBack) {
                stack.emplace_back(n.child[1], std::move(piece));
            } else {
                Winding a, b;
                SplitWinding(piece, p, kOnEpsilon, &a, &b);
                if (!a.empty()) stack.emplace_back(n.child[0], std::move(a));
                if (!b.empty()) stack.emplace_back(n.child[1], std::move(b));
            }
        }
    }

    // The first portal of `a` on the given even plane whose other end is `b`, or -1.
    int PortalBetween(int a, int b, int plane) const {
        for (int p : nodes[size_t(a)].portals) {
            const Portal& portal = portals[size_t(p)];
            if (portal.plane == plane && (portal.nodes[0] == b || portal.nodes[1] == b)) return p;
        }
        return -1;
    }

    // Each structural face's pieces in the leaves it shows into, and how
    // much of each portal the faces cover.
    void CoverPortals() {
        for (size_t ni = 0; ni < nodes.size(); ++ni) {
            const TNode& n = nodes[ni];
            if (n.leaf) continue;
            // Faces on a node's plane: an even id agrees with the node's plane, so the face looks
            // into the front child.
            for (uint32_t f : n.frags) {
                const Frag& frag = in.frags[f];
                const bool facesFront = (frag.plane & 1) == 0;
                const int toward = n.child[facesFront ? 0 : 1];
                const int away = n.child[facesFront ? 1 : 0];
                const Vec normal = planes[frag.plane].n;
                std::vector<Piece> pieces;
                // The pieces pushed into the subtree the face looks into are the leaves it shows
                // into.
                PushDown(toward, frag.w, normal, &pieces);
                for (const Piece& piece : pieces) {
                    std::vector<Piece> behind;
                    // Pushing each piece into the other subtree, with the facing reversed, finds
                    // the leaves directly behind it. Any portal between such a pair on this plane
                    // is covered by that area. Hidden faces count too, which is how they seal.
                    PushDown(away, piece.w, normal * -1.0, &behind);
                    for (const Piece& b : behind) {
                        const int p = PortalBetween(piece.leaf, b.leaf, n.plane);
                        if (p >= 0) portals[size_t(p)].covered += WindingArea(b.w);
                    }
                }
                shown[f] = std::move(pieces);
            }
        }
        for (Portal& p : portals)
            p.blocked = p.covered >= WindingArea(p.w) * 0.999 - 1e-6;
    }

    // A point exactly on a plane (Dist 0) goes to the front child.
    int LeafAt(const Vec& point) const {
        int at = root;
        while (!nodes[size_t(at)].leaf) {
            const TNode& n = nodes[size_t(at)];
            at = planes[n.plane].Dist(point) >= 0 ? n.child[0] : n.child[1];
        }
        return at;
    }

    // The portal's other node; `from` must be one of its two.
    int Across(int portal, int from) const {
        const Portal& p = portals[size_t(portal)];
        return p.nodes[0] == from ? p.nodes[1] : p.nodes[0];
    }
};

} // namespace

bool BuildLevelTree(Prepared& prepared, const LevelInput& input, const LevelOptions& options,
                    CompiledLevel* out, LevelError* error);

// Runs the stages in order: structural tree, portals, portal cover, outside flood and leak check,
// empty fill, output of leaves, nodes, faces and portals, detail trees, then spheres. Returns
// false with `error` set when a limit is passed, and `out` may then hold partial results.
bool BuildLevelTree(Prepared& prepared, const LevelInput& input, const LevelOptions& options,
                    CompiledLevel* out, LevelError* error) {
    LevelStats& stats = out->stats;
    // Aggregate order: options, in, planes, nodes, portals, root, outside, depth, error, shown.
    Builder b{options, prepared, {}, {}, {}, -1, -1, 0, error, {}};

    // ---- the structural tree ----
    auto start = Clock::now();
    std::vector<uint32_t> structural, detail;
    // Every face takes its table id from its own plane, odd when the table holds the reverse.
    // Later splits only append to prepared.frags, so the indices in `detail` stay valid.
    for (uint32_t i = 0; i < prepared.frags.size(); ++i) {
        Frag& f = prepared.frags[i];
        f.plane = b.planes.Find(f.own);
        (f.detail ? detail : structural).push_back(i);
    }
    b.root = b.NewNode();
    if (!b.Build(b.root, structural, 0)) return false;
    stats.depth = b.depth;
    stats.bspSeconds = Seconds(start);

    // ---- portals ----
    start = Clock::now();
    b.HeadPortals();
    if (!b.MakePortals(b.root)) return false;
    // Sized after Build, so it covers the pieces Build appended; CoverPortals writes by face
    // index.
    b.shown.resize(prepared.frags.size());
    b.CoverPortals();
    stats.portalSeconds = Seconds(start);

    // Detail faces: into the leaves they lie in.
    std::vector<std::vector<Piece>> detailPieces(detail.size());
    for (size_t i = 0; i < detail.size(); ++i) {
        const Frag& f = prepared.frags[detail[i]];
        // Detail faces do not split the structural tree; they are only pushed down it to find
        // their leaves. CoverPortals has already run over structural faces alone.
        b.PushDown(b.root, f.w, b.planes[f.plane].n, &detailPieces[i]);
    }

    // ---- filling from the outside ----
    start = Clock::now();
    // For each node, the portal through which the flood first reached it. The flood is
    // breadth-first, so following these back gives a path with the fewest portals.
    std::vector<int> cameFrom(b.nodes.size(), -1);
    {
        std::deque<int> queue{b.outside};
        b.nodes[size_t(b.outside)].reachedOutside = true;
        while (!queue.empty()) {
            const int at = queue.front();
            queue.pop_front();
            // Only leaves and the outside node hold portals by now, so the flood moves between
            // leaves.
            for (int p : b.nodes[size_t(at)].portals) {
                if (b.portals[size_t(p)].blocked) continue;
                const int next = b.Across(p, at);
                if (b.nodes[size_t(next)].reachedOutside) continue;
                b.nodes[size_t(next)].reachedOutside = true;
                cameFrom[size_t(next)] = p;
                queue.push_back(next);
            }
        }
    }
    LevelLeak& leak = stats.leak;
    // Only the first object that can reach the outside is reported. Its path runs from the
    // object's position through portal centres to the outside node.
    for (const LevelObject& object : input.objects) {
        const int leaf = b.LeafAt(ToVec(object.position));
        if (!b.nodes[size_t(leaf)].reachedOutside) continue;
        leak.leaks = true;
        leak.object = object.name;
        leak.path.push_back(object.position);
        for (int at = leaf; at != b.outside;) {
            const int p = cameFrom[size_t(at)];
            leak.path.push_back(ToPoint(WindingCentre(b.portals[size_t(p)].w)));
            at = b.Across(p, at);
        }
        out->warnings.push_back("Warning: the level leaks: " + object.name +
                                " can see the outside; compiled without visibility");
        break;
    }
    // Without objects nothing says which side is inside: keep it all.
    const bool fill = !leak.leaks && !input.objects.empty();
    if (input.objects.empty())
        out->warnings.push_back("Warning: the level has no objects; the outside is not filled");
    {
        std::deque<int> queue;
        auto seed = [&](int leaf) {
            TNode& n = b.nodes[size_t(leaf)];
            // A leaf is marked once. The outside node never is, and when filling,
            // outside-reachable leaves stay solid. Without filling (a leak, or no objects), every
            // leaf a seed reaches, including outside-reachable ones, is kept empty.
            if (n.empty || n.outside || (fill && n.reachedOutside)) return;
            n.empty = true;
            queue.push_back(leaf);
        };
        for (const LevelObject& object : input.objects)
            seed(b.LeafAt(ToVec(object.position)));
        // Seeds: the objects' leaves, each leaf a drawn structural face shows into, and each leaf
        // holding a detail piece. Hidden faces seed nothing.
        for (size_t f = 0; f < b.shown.size(); ++f)
            if (!prepared.frags[f].hidden)
                for (const Piece& piece : b.shown[f])
                    seed(piece.leaf);
        for (const auto& pieces : detailPieces)
            for (const Piece& piece : pieces)
                seed(piece.leaf);
        // Spreads through unblocked portals; leaves it never reaches stay solid.
        while (!queue.empty()) {
            const int at = queue.front();
            queue.pop_front();
            for (int p : b.nodes[size_t(at)].portals)
                if (!b.portals[size_t(p)].blocked) seed(b.Across(p, at));
        }
    }
    stats.fillSeconds = Seconds(start);

    // ---- output: leaves, nodes, faces, portals ----
    start = Clock::now();
    std::vector<Box> leafBox;
    // Every leaf except the outside node is written in node order. `top` holds its own reference
    // -(index + 1): leaf 0 is -1, leaf 3 is -4. Its box starts from its portals and grows with its
    // faces.
    for (size_t i = 0; i < b.nodes.size(); ++i) {
        TNode& n = b.nodes[i];
        if (!n.leaf || n.outside) continue;
        n.outLeaf = int(out->leaves.size());
        LevelLeaf leaf{};
        leaf.solid = !n.empty;
        leaf.top = -(n.outLeaf + 1);
        out->leaves.push_back(std::move(leaf));
        Box box;
        for (int p : n.portals)
            box.Add(WindingBox(b.portals[size_t(p)].w));
        leafBox.push_back(box);
    }
    // Nodes in depth-first order, the root first.
    std::vector<int> parentOfLeaf(out->leaves.size(), -1);
    std::vector<int> sideOfLeaf(out->leaves.size(), 0);
    {
        std::vector<int> stack{b.root};
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            TNode& n = b.nodes[size_t(at)];
            if (n.leaf) continue;
            n.outNode = int(out->nodes.size());
            LevelNode node{};
            const Plane& p = b.planes[n.plane];
            node.plane[0] = p.n.x, node.plane[1] = p.n.y, node.plane[2] = p.n.z;
            node.plane[3] = p.d;
            node.leaf = -1;
            out->nodes.push_back(std::move(node));
            // Back is pushed before front, so the front subtree is numbered first, and every child
            // gets a higher index than its parent.
            stack.push_back(n.child[1]);
            stack.push_back(n.child[0]);
        }
    }
    // Leaves are referenced as -(outLeaf + 1) and nodes by index, so 0 is the first node and -1
    // the first leaf.
    auto ref = [&](int t) {
        const TNode& n = b.nodes[size_t(t)];
        return n.leaf ? -(n.outLeaf + 1) : n.outNode;
    };
    for (size_t i = 0; i < b.nodes.size(); ++i) {
        const TNode& n = b.nodes[i];
        if (n.leaf) continue;
        LevelNode& node = out->nodes[size_t(n.outNode)];
        node.front = ref(n.child[0]);
        node.back = ref(n.child[1]);
        for (int c = 0; c < 2; ++c)
            if (b.nodes[size_t(n.child[c])].leaf) {
                parentOfLeaf[size_t(b.nodes[size_t(n.child[c])].outLeaf)] = n.outNode;
                sideOfLeaf[size_t(b.nodes[size_t(n.child[c])].outLeaf)] = c;
            }
    }
    out->root = ref(b.root);

    // Faces whose input was wound the other way are reversed back. The plane is the face's own
    // table entry, which faces the face's way even when its id is odd.
    auto emit = [&](const Frag& f, Winding w) {
        LevelFace face;
        if (f.reversed) std::reverse(w.begin(), w.end());
        for (const Vec& v : w)
            face.points.push_back(ToPoint(v));
        const Plane& p = b.planes[f.plane];
        face.plane[0] = p.n.x, face.plane[1] = p.n.y, face.plane[2] = p.n.z, face.plane[3] = p.d;
        face.original = f.original;
        face.surface = f.surface;
        face.brush = f.brush;
        face.detail = f.detail;
        out->faces.push_back(std::move(face));
        return uint32_t(out->faces.size() - 1);
    };
    auto listIn = [&](int tleaf, uint32_t face, const Winding& w) {
        const int leaf = b.nodes[size_t(tleaf)].outLeaf;
        out->leaves[size_t(leaf)].faces.push_back(face);
        leafBox[size_t(leaf)].Add(WindingBox(w));
    };
    for (size_t i = 0; i < b.nodes.size(); ++i) {
        const TNode& n = b.nodes[i];
        if (n.leaf) continue;
        for (uint32_t f : n.frags) {
            if (prepared.frags[f].hidden) continue;
            const std::vector<Piece>& pieces = b.shown[f];
            // Counts the pieces that show into empty leaves.
            size_t kept = 0;
            for (const Piece& piece : pieces)
                kept += b.nodes[size_t(piece.leaf)].empty;
            if (kept == 0) continue;
            if (kept == pieces.size()) {
                // Whole: one polygon, marked from every leaf it shows into.
                const uint32_t face = emit(prepared.frags[f], prepared.frags[f].w);
                out->nodes[size_t(n.outNode)].faces.push_back(face);
                // Each leaf's sphere must hold the whole polygon it marks.
                for (const Piece& piece : pieces)
                    listIn(piece.leaf, face, prepared.frags[f].w);
            } else {
                // Partly visible: each piece in an empty leaf becomes its own face, and pieces in
                // solid leaves are dropped. Three pieces with two in empty leaves give two faces.
                for (const Piece& piece : pieces) {
                    if (!b.nodes[size_t(piece.leaf)].empty) continue;
                    const uint32_t face = emit(prepared.frags[f], piece.w);
                    out->nodes[size_t(n.outNode)].faces.push_back(face);
                    listIn(piece.leaf, face, piece.w);
                }
            }
        }
    }
    stats.facesOut = out->faces.size();

    for (size_t i = 0; i < b.portals.size(); ++i) {
        Portal& p = b.portals[i];
        const TNode& f = b.nodes[size_t(p.nodes[0])];
        const TNode& k = b.nodes[size_t(p.nodes[1])];
        // Only unblocked portals between two empty leaves are written. The outside node is never
        // empty, so no portal to it survives. Both leaves list the portal.
        if (p.blocked || !f.leaf || !k.leaf || !f.empty || !k.empty) continue;
        LevelPortal portal;
        for (const Vec& v : p.w)
            portal.points.push_back(ToPoint(v));
        const Plane& plane = b.planes[p.plane];
        portal.plane[0] = plane.n.x, portal.plane[1] = plane.n.y, portal.plane[2] = plane.n.z;
        portal.plane[3] = plane.d;
        portal.front = uint32_t(f.outLeaf);
        portal.back = uint32_t(k.outLeaf);
        p.outIndex = int(out->portals.size());
        out->leaves[size_t(f.outLeaf)].portals.push_back(uint32_t(p.outIndex));
        out->leaves[size_t(k.outLeaf)].portals.push_back(uint32_t(p.outIndex));
        out->portals.push_back(std::move(portal));
    }

    stats.bspSeconds += Seconds(start);

    // ---- detail faces, ordered by small trees inside their leaves ----
    start = Clock::now();
    // Detail pieces in empty leaves become new frags appended to prepared.frags and are grouped by
    // output leaf; pieces in solid leaves are dropped.
    std::vector<std::vector<uint32_t>> detailIn(out->leaves.size());
    for (size_t i = 0; i < detail.size(); ++i)
        for (Piece& piece : detailPieces[i]) {
            const TNode& leaf = b.nodes[size_t(piece.leaf)];
            if (!leaf.empty) continue;
            Frag frag = prepared.frags[detail[i]];
            frag.w = std::move(piece.w);
            detailIn[size_t(leaf.outLeaf)].push_back(uint32_t(prepared.frags.size()));
            prepared.frags.push_back(std::move(frag));
        }
    for (size_t leaf = 0; leaf < detailIn.size(); ++leaf) {
        if (detailIn[leaf].empty()) continue;
        // A tree over the leaf's detail faces, every end of it the leaf.
        const int leafRef = -int(leaf + 1);
        struct Job {
            std::vector<uint32_t> list;
            int parent; // −1: the top
            int side;
        };
        std::vector<Job> jobs;
        jobs.push_back({std::move(detailIn[leaf]), -1, 0});
        int top = leafRef;
        // A stack of jobs, each holding faces still to place and where to link the node made from
        // them. Partition may cut faces here too, under the same face limit.
        while (!jobs.empty()) {
            Job job = std::move(jobs.back());
            jobs.pop_back();
            const int plane = b.ChooseSplitter(job.list);
            std::vector<uint32_t> on, front, back;
            if (!b.Partition(job.list, plane, &on, &front, &back)) return false;
            // Ids follow the structural nodes and earlier detail nodes. Jobs pushed below get
            // later ids, so children again follow parents.
            const int id = int(out->nodes.size());
            LevelNode node{};
            const Plane& p = b.planes[plane];
            node.plane[0] = p.n.x, node.plane[1] = p.n.y, node.plane[2] = p.n.z,
            node.plane[3] = p.d;
            node.front = node.back = leafRef;
            node.detail = true;
            node.leaf = int32_t(leaf);
            // Faces on the splitter are emitted whole and listed in both the node and the leaf.
            for (uint32_t f : on) {
                const uint32_t face = emit(prepared.frags[f], prepared.frags[f].w);
                node.faces.push_back(face);
                out->leaves[leaf].faces.push_back(face);
            }
            out->nodes.push_back(std::move(node));
            ++stats.detailNodes;
            // The first node becomes the top; each later one replaces the leaf reference on its
            // parent's side.
            if (job.parent < 0)
                top = id;
            else
                (job.side == 0 ? out->nodes[size_t(job.parent)].front
                               : out->nodes[size_t(job.parent)].back) = id;
            if (!front.empty()) jobs.push_back({std::move(front), id, 0});
            if (!back.empty()) jobs.push_back({std::move(back), id, 1});
        }
        stats.facesOut = out->faces.size();
        out->leaves[leaf].top = top;
        // The structural parent's link to the leaf is redirected to the detail tree's top. When
        // the leaf was the root, the level's root becomes the top.
        const int parent = parentOfLeaf[leaf];
        if (parent < 0)
            out->root = top;
        else
            (sideOfLeaf[leaf] == 0 ? out->nodes[size_t(parent)].front
                                   : out->nodes[size_t(parent)].back) = top;
    }
    stats.detailSeconds = Seconds(start);
    stats.facesOut = out->faces.size();
    // Checked after detail faces, since they also list in the leaves.
    for (const LevelLeaf& leaf : out->leaves)
        if (leaf.faces.size() > 65535) {
            error->code = LEVEL_TOO_LARGE;
            error->text = "a leaf would list " + std::to_string(leaf.faces.size()) +
                          " faces, more than the limit of 65535";
            return false;
        }

    // Spheres: leaves around their cell and faces, nodes around their children.
    for (size_t i = 0; i < out->leaves.size(); ++i)
        BoxSphere(leafBox[i], out->leaves[i].sphere);
    std::vector<Box> nodeBox(out->nodes.size());
    // Children come after their parents in both orders above: fill backwards.
    for (size_t k = out->nodes.size(); k-- > 0;) {
        const LevelNode& n = out->nodes[k];
        Box box;
        for (int32_t c : {n.front, n.back})
            box.Add(LevelIsLeaf(c) ? leafBox[LevelLeafOf(c)] : nodeBox[size_t(c)]);
        nodeBox[k] = box;
    }
    for (size_t k = 0; k < out->nodes.size(); ++k)
        BoxSphere(nodeBox[k], out->nodes[k].sphere);

    // Counts of what was written: nodes include detail nodes, and leaves exclude the outside node.
    stats.nodes = out->nodes.size();
    stats.leaves = out->leaves.size();
    for (const LevelLeaf& leaf : out->leaves)
        (leaf.solid ? stats.solidLeaves : stats.emptyLeaves)++;
    stats.portals = out->portals.size();
    return true;
}

} // namespace level
