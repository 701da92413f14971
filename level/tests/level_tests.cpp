// The level compiler on small hand-built levels: boxes, rooms made of
// cubes on a grid, and worlds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "level.h"
#include "world.h"

namespace {

// A box brush: six quads, corners counter-clockwise about the way each
// faces; facing out, or in (a room) when `inwards`.
LevelInputBrush Box(LevelPoint lo, LevelPoint hi, bool inwards = false, uint32_t surface = 0) {
    LevelInputBrush b;
    for (int a = 0; a < 3; ++a)
        for (int s = 0; s < 2; ++s) {
            const int u = (a + 1) % 3, v = (a + 2) % 3;
            const double at = s ? hi[a] : lo[a];
            const bool positive = (s == 1) != inwards;
            const double uv[4][2] = {
                {lo[u], lo[v]}, {hi[u], lo[v]}, {hi[u], hi[v]}, {lo[u], hi[v]}};
            LevelInputFace f;
            for (int i = 0; i < 4; ++i) {
                const double* c = uv[positive ? i : 3 - i];
                LevelPoint p{};
                p[a] = at;
                p[u] = c[0];
                p[v] = c[1];
                f.points.push_back(p);
            }
            f.plane[a] = positive ? 1 : -1;
            f.plane[3] = positive ? at : -at;
            f.surface = surface + uint32_t(2 * a + s);
            b.faces.push_back(f);
        }
    return b;
}

constexpr double kCell = 64;

// A level of cubes on a grid, one cube tall, under a floor and a ceiling
// slab: '#' solid, anything else empty; 'S' (the start) and 'L' (a light)
// are objects at the cell's centre. Row r runs along z, column c along x.
LevelInput FromMap(const std::vector<std::string>& rows) {
    LevelInput in;
    const double width = double(rows[0].size()) * kCell, depth = double(rows.size()) * kCell;
    in.brushes.push_back(Box({0, -kCell, 0}, {width, 0, depth}));
    in.brushes.push_back(Box({0, kCell, 0}, {width, 2 * kCell, depth}));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const double x = double(c) * kCell, z = double(r) * kCell;
            const char ch = rows[r][c];
            if (ch == '#') in.brushes.push_back(Box({x, 0, z}, {x + kCell, kCell, z + kCell}));
            if (ch == 'S' || ch == 'L')
                in.objects.push_back(
                    {{x + kCell / 2, kCell / 2, z + kCell / 2}, ch == 'S' ? "start" : "light"});
        }
    return in;
}

LevelPoint CellCentre(int row, int column) {
    return {column * kCell + kCell / 2, kCell / 2, row * kCell + kCell / 2};
}

// Structural only, so that the grid's cubes build the tree.
LevelOptions NoDetail() {
    LevelOptions o;
    o.detailShare = 0;
    return o;
}

CompiledLevel Compile(const LevelInput& in, const LevelOptions& options = LevelOptions()) {
    CompiledLevel level;
    LevelError error;
    EXPECT_TRUE(CompileLevel(in, options, &level, &error)) << error.text;
    return level;
}

double Area(const std::vector<LevelPoint>& p) {
    double n[3] = {0, 0, 0};
    for (size_t i = 0; i < p.size(); ++i) {
        const LevelPoint& a = p[i];
        const LevelPoint& b = p[(i + 1) % p.size()];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
}

double Dist(const double plane[4], const LevelPoint& p) {
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] - plane[3];
}

double FacesArea(const CompiledLevel& level) {
    double total = 0;
    for (const LevelFace& f : level.faces)
        total += Area(f.points);
    return total;
}

// Faces below a node lie on its side of the plane, so that a walk nearest
// side first meets them front to back; every face lies on its plane.
void ExpectOrderedTree(const CompiledLevel& level) {
    for (const LevelFace& f : level.faces)
        for (const LevelPoint& p : f.points)
            ASSERT_NEAR(Dist(f.plane, p), 0, 0.05);
    std::vector<std::vector<uint32_t>> below(level.nodes.size());
    // Children come after their parents: gather backwards.
    for (size_t k = level.nodes.size(); k-- > 0;) {
        const LevelNode& n = level.nodes[k];
        below[k] = n.faces;
        for (int side = 0; side < 2; ++side) {
            const int32_t c = side == 0 ? n.front : n.back;
            if (LevelIsLeaf(c)) continue;
            ASSERT_GT(size_t(c), k);
            for (uint32_t f : below[size_t(c)]) {
                for (const LevelPoint& p : level.faces[f].points) {
                    if (side == 0) {
                        ASSERT_GE(Dist(n.plane, p), -0.05) << "node " << k << " face " << f;
                    } else {
                        ASSERT_LE(Dist(n.plane, p), 0.05) << "node " << k << " face " << f;
                    }
                }
                below[k].push_back(f);
            }
        }
    }
}

bool Sees(const CompiledLevel& level, const LevelPoint& from, const LevelPoint& to) {
    return LevelCanSee(level, LevelFindLeaf(level, from), LevelFindLeaf(level, to));
}

// ---- sealed rooms ----

struct RoomCase {
    const char* name;
    LevelInput input;
    double insideArea; // of the surfaces that face the room
    LevelPoint centre;
};

TEST(LevelRoom, KeepsEveryInsideFaceAndDropsTheOutside) {
    LevelInput brushRoom;
    brushRoom.brushes.push_back(Box({0, 0, 0}, {512, 256, 384}, true));
    brushRoom.objects.push_back({{100, 100, 100}, "start"});
    // The same room from six slabs that overlap at the corners.
    LevelInput slabs;
    const double t = 32;
    slabs.brushes.push_back(Box({-t, -t, -t}, {512 + t, 0, 384 + t}));
    slabs.brushes.push_back(Box({-t, 256, -t}, {512 + t, 256 + t, 384 + t}));
    slabs.brushes.push_back(Box({-t, -t, -t}, {0, 256 + t, 384 + t}));
    slabs.brushes.push_back(Box({512, -t, -t}, {512 + t, 256 + t, 384 + t}));
    slabs.brushes.push_back(Box({-t, -t, -t}, {512 + t, 256 + t, 0}));
    slabs.brushes.push_back(Box({-t, -t, 384}, {512 + t, 256 + t, 384 + t}));
    slabs.objects.push_back({{100, 100, 100}, "start"});
    const double inside = 2 * (512.0 * 256 + 512.0 * 384 + 256.0 * 384);
    const RoomCase cases[] = {
        {"a room brush facing in", brushRoom, inside, {256, 128, 192}},
        {"six slabs", slabs, inside, {256, 128, 192}},
        {"a grid of cubes", FromMap({"#####", "#S..#", "#...#", "#####"}),
         2 * (3 * 2 + 3 + 2) * kCell * kCell, CellCentre(1, 2)},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledLevel level = Compile(c.input, NoDetail());
        EXPECT_FALSE(level.stats.leak.leaks);
        EXPECT_FALSE(level.visibility.empty());
        // Exactly the room's surface: no hole, nothing twice, nothing outside.
        EXPECT_NEAR(FacesArea(level), c.insideArea, 1e-3 * c.insideArea);
        for (const LevelFace& f : level.faces)
            EXPECT_GT(Dist(f.plane, c.centre), 0) << "a face looks away from the room";
        const uint32_t leaf = LevelFindLeaf(level, c.centre);
        EXPECT_FALSE(level.leaves[leaf].solid);
        EXPECT_TRUE(LevelCanSee(level, leaf, leaf));
        ExpectOrderedTree(level);
        // Each empty leaf lists faces; each face is listed by some leaf.
        // A leaf's sphere holds every face it lists, so that a leaf seen
        // wholly inside a frustum plane has its faces inside it too.
        std::vector<int> listed(level.faces.size(), 0);
        for (const LevelLeaf& l : level.leaves)
            for (uint32_t f : l.faces) {
                listed[f]++;
                for (const LevelPoint& p : level.faces[f].points)
                    EXPECT_LE(
                        std::hypot(p[0] - l.sphere[0], p[1] - l.sphere[1], p[2] - l.sphere[2]),
                        l.sphere[3] + 1e-6);
            }
        for (size_t f = 0; f < listed.size(); ++f)
            EXPECT_GT(listed[f], 0) << "face " << f << " in no leaf";
        // Solid leaves see nothing and nothing sees them.
        for (uint32_t a = 0; a < level.leaves.size(); ++a)
            for (uint32_t b = 0; b < level.leaves.size(); ++b)
                if (level.leaves[a].solid || level.leaves[b].solid) {
                    ASSERT_FALSE(LevelCanSee(level, a, b));
                }
    }
}

TEST(LevelRoom, TwoRoomsSeeEachOtherThroughTheDoor) {
    const std::vector<std::string> map = {
        "#########", "#...#...#", "#.S.....#", "#...#...#", "#########",
    };
    CompiledLevel level = Compile(FromMap(map), NoDetail());
    EXPECT_FALSE(level.stats.leak.leaks);
    EXPECT_TRUE(Sees(level, CellCentre(2, 2), CellCentre(2, 6)));
    EXPECT_TRUE(Sees(level, CellCentre(1, 7), CellCentre(3, 1)));
    EXPECT_GE(level.stats.portals, 2u);
    // The door's wall stays as two pieces round the opening.
    double doorWall = 0;
    for (const LevelFace& f : level.faces)
        if (std::fabs(f.plane[0]) == 1 && std::fabs(std::fabs(f.plane[3]) - 4 * kCell) < 1e-6)
            doorWall += Area(f.points);
    EXPECT_NEAR(doorWall, 2 * kCell * kCell, 1e-6);
    ExpectOrderedTree(level);
}

TEST(LevelVisibility, TheCornerIsSeenButNotTheRoomBeyondIt) {
    const std::vector<std::string> map = {
        "##########", //
        "#...######", //
        "#.S.######", //
        "#...######", //
        "##.#######", //
        "##.#######", //
        "##.#######", //
        "##......##", //
        "#######.##", //
        "#####....#", //
        "#####....#", //
        "##########", //
    };
    const LevelPoint start = CellCentre(2, 2), corner = CellCentre(7, 2), far = CellCentre(10, 6);
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        LevelOptions options = NoDetail();
        options.threads = threads;
        CompiledLevel level = Compile(FromMap(map), options);
        ASSERT_FALSE(level.visibility.empty());
        EXPECT_TRUE(Sees(level, start, corner));
        EXPECT_FALSE(Sees(level, start, far));
        EXPECT_FALSE(Sees(level, far, start));
        EXPECT_TRUE(Sees(level, far, CellCentre(7, 7)));
        // Not a flood: some empty leaf is left out of the start's set.
        EXPECT_LT(level.stats.averageVisible, double(level.stats.emptyLeaves));
    }
}

TEST(LevelLeak, ThePathRunsFromTheObjectToTheOutside) {
    const std::vector<std::string> map = {
        "#######", "#.....#",
        "#..S...", // a hole in the east wall
        "#.....#", "#######",
    };
    LevelInput in = FromMap(map);
    CompiledLevel level = Compile(in, NoDetail());
    const LevelLeak& leak = level.stats.leak;
    ASSERT_TRUE(leak.leaks);
    EXPECT_EQ(leak.object, "start");
    ASSERT_GE(leak.path.size(), 2u);
    EXPECT_EQ(leak.path.front(), in.objects[0].position);
    // The last point lies beyond everything the level holds.
    EXPECT_GT(leak.path.back()[0], 7 * kCell);
    EXPECT_TRUE(level.visibility.empty());
    EXPECT_TRUE(LevelCanSee(level, 0, 1)) << "no visibility: everything may be seen";
    EXPECT_FALSE(level.faces.empty());
    bool warned = false;
    for (const std::string& w : level.warnings)
        warned |= w.find("leaks") != std::string::npos;
    EXPECT_TRUE(warned);

    // Sealing the hole ends the leak.
    LevelInput sealed = FromMap({"#######", "#.....#", "#..S..#", "#.....#", "#######"});
    EXPECT_FALSE(Compile(sealed, NoDetail()).stats.leak.leaks);
}

// ---- hidden-face removal ----

struct CsgCase {
    const char* name;
    std::vector<LevelInputBrush> brushes;
    double area; // of the union's surface
};

TEST(LevelCsg, KeepsOnlyTheSurfaceOfTheUnion) {
    const CsgCase cases[] = {
        {"one box", {Box({0, 0, 0}, {100, 100, 100})}, 6e4},
        {"touching side by side",
         {Box({0, 0, 0}, {100, 100, 100}), Box({100, 0, 0}, {200, 100, 100})},
         2 * (200.0 * 100 * 2 + 100.0 * 100)},
        {"overlapping, flush tops",
         {Box({0, 0, 0}, {100, 100, 100}), Box({50, 0, 0}, {150, 100, 100})},
         2 * (150.0 * 100 * 2 + 100.0 * 100)},
        {"one inside the other",
         {Box({0, 0, 0}, {100, 100, 100}), Box({20, 20, 20}, {80, 80, 80})},
         6e4},
        {"the same box twice",
         {Box({0, 0, 0}, {100, 100, 100}), Box({0, 0, 0}, {100, 100, 100})},
         6e4},
        {"crossing thin boxes",
         {Box({0, 40, 40}, {200, 60, 60}), Box({90, 0, 40}, {110, 200, 60})},
         // Two 200×20×20 bars less the 20×20×20 they share.
         2 * (4 * 200.0 * 20 + 2 * 20 * 20) - 6 * 20.0 * 20},
    };
    for (const CsgCase& c : cases) {
        SCOPED_TRACE(c.name);
        LevelInput in;
        in.brushes = c.brushes;
        // No objects: nothing is filled, so only the removal between brushes shows.
        CompiledLevel level = Compile(in, NoDetail());
        EXPECT_NEAR(FacesArea(level), c.area, 1e-6 * c.area);
        ExpectOrderedTree(level);
    }
}

TEST(LevelCsg, PiecesOfASplitFaceKeepTheirOriginal) {
    // A floor under a pillar: the floor's top face is cut round the pillar.
    LevelInput in;
    in.brushes.push_back(Box({0, -16, 0}, {256, 0, 256}, false, 100));
    in.brushes.push_back(Box({96, 0, 96}, {160, 64, 160}, false, 200));
    CompiledLevel level = Compile(in, NoDetail());
    double floorTop = 0;
    size_t pieces = 0;
    for (const LevelFace& f : level.faces)
        if (f.plane[1] == 1 && f.plane[3] == 0) {
            // Face 3 of the first box is its top (+y).
            EXPECT_EQ(f.original, 3u);
            EXPECT_EQ(f.surface, 103u);
            EXPECT_EQ(f.brush, 0u);
            floorTop += Area(f.points);
            ++pieces;
        }
    EXPECT_GT(pieces, 1u);
    EXPECT_NEAR(floorTop, 256.0 * 256 - 64 * 64, 1e-6);
    EXPECT_EQ(level.stats.facesIn, 12u);
    EXPECT_LT(level.stats.facesAfterCsg, level.stats.facesIn + 8);
}

// ---- detail ----

TEST(LevelDetail, ACrateDoesNotSplitTheStructuralTree) {
    LevelInput room;
    room.brushes.push_back(Box({0, 0, 0}, {1024, 256, 1024}, true));
    room.objects.push_back({{100, 100, 100}, "start"});
    LevelInput withCrate = room;
    withCrate.brushes.push_back(Box({400, 0, 400}, {464, 64, 464}, false, 50));
    CompiledLevel bare = Compile(room), crated = Compile(withCrate);
    EXPECT_EQ(crated.stats.detailBrushes, 1u);
    EXPECT_EQ(crated.leaves.size(), bare.leaves.size());
    size_t structural = 0;
    for (const LevelNode& n : crated.nodes)
        structural += !n.detail;
    EXPECT_EQ(structural, bare.nodes.size());
    // The crate's five visible sides hang on detail nodes of the room's leaf.
    double crateArea = 0;
    for (const LevelNode& n : crated.nodes)
        for (uint32_t f : n.faces) {
            const LevelFace& face = crated.faces[f];
            EXPECT_EQ(face.detail, n.detail);
            if (face.brush == 1) {
                EXPECT_TRUE(n.detail);
                crateArea += Area(face.points);
            }
        }
    EXPECT_NEAR(crateArea, 5 * 64.0 * 64, 1e-6);
    // And the floor under it is gone.
    EXPECT_NEAR(FacesArea(crated), FacesArea(bare) - 64.0 * 64 + 5 * 64.0 * 64, 1e-3);
    const uint32_t leaf = LevelFindLeaf(crated, {100, 100, 100});
    EXPECT_GE(crated.leaves[leaf].top, 0) << "the leaf's detail nodes stand for it";
    ExpectOrderedTree(crated);
}

TEST(LevelDetail, ManyCratesMakeNoStructuralLeaves) {
    LevelInput hall;
    hall.brushes.push_back(Box({0, 0, 0}, {4000, 400, 4000}, true));
    hall.objects.push_back({{10, 10, 10}, "start"});
    for (int i = 0; i < 200; ++i) {
        const double x = 50 + (i % 15) * 250.0, z = 50 + (i / 15) * 250.0;
        hall.brushes.push_back(Box({x, 0, z}, {x + 80, 60 + (i % 7) * 20.0, z + 80}));
    }
    CompiledLevel level = Compile(hall);
    EXPECT_EQ(level.stats.detailBrushes, 200u);
    EXPECT_EQ(level.stats.emptyLeaves, 1u);
    EXPECT_NEAR(
        FacesArea(level),
        2 * (4000.0 * 400 * 2 + 4000.0 * 4000) - 200 * 80.0 * 80 +
            [&] {
                double crates = 0;
                for (int i = 0; i < 200; ++i)
                    crates += 80.0 * 80 + 4 * 80 * (60 + (i % 7) * 20.0);
                return crates;
            }(),
        1);
    ExpectOrderedTree(level);
}

// ---- the memory-bomb shape ----

TEST(LevelBounds, CrossingThinBoxesStaySmall) {
    // A lattice of long thin bars crossing each other in a room: the shape
    // that made cell clipping grow without bound.
    LevelInput in;
    in.brushes.push_back(Box({-64, -64, -64}, {1088, 1088, 1088}, true));
    in.objects.push_back({{-32, -32, -32}, "start"});
    for (int i = 0; i < 12; ++i) {
        const double a = 40 + i * 80.0;
        in.brushes.push_back(Box({0, a, a / 2}, {1024, a + 4, a / 2 + 4}));
        in.brushes.push_back(Box({a, 0, 1024 - a}, {a + 4, 1024, 1028 - a}));
        in.brushes.push_back(Box({a / 2, 1024 - a, 0}, {a / 2 + 4, 1028 - a, 1024}));
    }
    LevelOptions options = NoDetail();
    options.flowBudget = 1 << 16; // the shape, not the visible sets, is under test
    CompiledLevel level = Compile(in, options);
    EXPECT_FALSE(level.stats.leak.leaks);
    EXPECT_LT(level.stats.portals, 60000u);
    EXPECT_LT(level.faces.size(), 20000u);
    size_t points = 0;
    for (const LevelPortal& p : level.portals)
        points += p.points.size();
    EXPECT_LT(points, 20 * level.portals.size() + 1) << "portals stay small polygons";
    ExpectOrderedTree(level);
}

// ---- limits ----

TEST(LevelBounds, RefusesLevelsBeyondTheLimitsByName) {
    LevelInput in = FromMap({"####", "#S.#", "####"});
    struct Case {
        const char* name;
        LevelOptions options;
        const char* says;
    } cases[] = {
        {"brushes",
         [] {
             LevelOptions o;
             o.maxBrushes = 5;
             return o;
         }(),
         "limit of 5"},
        {"faces",
         [] {
             LevelOptions o;
             o.maxFaces = 40;
             return o;
         }(),
         "40"},
        {"portals",
         [] {
             LevelOptions o = NoDetail();
             o.maxPortals = 3;
             return o;
         }(),
         "3 portals"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledLevel level;
        LevelError error;
        EXPECT_FALSE(CompileLevel(in, c.options, &level, &error));
        EXPECT_EQ(error.code, LEVEL_TOO_LARGE);
        EXPECT_NE(error.text.find(c.says), std::string::npos) << error.text;
    }
    // Visible sets too large to keep: compiled without them, with a warning.
    LevelOptions small = NoDetail();
    small.maxVisibilityBytes = 8;
    CompiledLevel unseen = Compile(in, small);
    EXPECT_TRUE(unseen.visibility.empty());
    ASSERT_FALSE(unseen.warnings.empty());
    EXPECT_NE(unseen.warnings.back().find("limit of 0 MB"), std::string::npos);

    CompiledLevel level;
    LevelError error;
    EXPECT_FALSE(CompileLevel(LevelInput(), LevelOptions(), &level, &error));
    EXPECT_EQ(error.code, LEVEL_EMPTY);
}

// ---- the world as input ----

TEST(LevelWorld, BrushesObjectsAndDetailFromAWorld) {
    CWorld world;
    auto addBox = [&](CWorldNode& parent, LevelPoint lo, LevelPoint hi, bool inwards) {
        LevelInputBrush b = Box(lo, hi, inwards);
        CBrush* brush = world.AddBrush();
        for (const LevelInputFace& f : b.faces) {
            CPolygon* poly = brush->AddPolygon();
            for (const LevelPoint& p : f.points) {
                poly->m_Indices.push_back(uint16_t(brush->m_Verts.size()));
                brush->m_Verts.push_back({float(p[0]), float(p[1]), float(p[2])});
            }
            for (int k = 0; k < 3; ++k)
                poly->m_Normal[k] = float(f.plane[k]);
            poly->m_fDist = float(f.plane[3]);
        }
        parent.AddChild(brush);
    };
    addBox(world.m_Root, {0, 0, 0}, {2048, 512, 2048}, true);
    auto* group = new CWorldNode(kNodeObject);
    group->SetClassName("DetailGroup");
    world.m_Root.AddChild(group);
    // Large, yet detail by its group.
    addBox(*group, {100, 0, 100}, {1500, 100, 1500}, false);
    auto* start = new CWorldNode(kNodeObject);
    start->SetClassName("PlayerStart");
    start->SetName("start1");
    auto* pos = new CVectorProp("Pos");
    pos->m_Vec[0] = 50, pos->m_Vec[1] = 50, pos->m_Vec[2] = 50;
    start->AddProp(pos);
    world.m_Root.AddChild(start);

    LevelInput in = LevelInputFromWorld(world);
    ASSERT_EQ(in.brushes.size(), 2u);
    EXPECT_FALSE(in.brushes[0].detail);
    EXPECT_TRUE(in.brushes[1].detail);
    EXPECT_EQ(in.brushes[1].faces[0].surface, 6u);
    ASSERT_EQ(in.objects.size(), 1u);
    EXPECT_NE(in.objects[0].name.find("start1"), std::string::npos);
    CompiledLevel level = Compile(in);
    EXPECT_FALSE(level.stats.leak.leaks);
    EXPECT_EQ(level.stats.detailBrushes, 1u);

    // A filter leaves brushes out (the host's movable parts).
    LevelInput some = LevelInputFromWorld(world, [](const CWorldNode* b) {
        return b->m_pParent && b->m_pParent->m_pParent == nullptr;
    });
    EXPECT_EQ(some.brushes.size(), 1u);
}

// ---- texture coordinates ----

TEST(LevelTexture, OffsetsMoveByWholeRepeatsToNearZero) {
    struct Case {
        double x0, x1, offset;
        uint32_t size;
    } cases[] = {
        {1000, 1064, 0, 64},     {-5000, -4990, 3.5, 64}, {0, 10, 0, 64},
        {1e5, 1e5 + 1, -7, 100}, {10, 20, 2, 0}, // no texture size: left alone
    };
    for (const Case& c : cases) {
        const double s[3] = {1, 0, 0}, t[3] = {0, 0, 1};
        double os = c.offset, ot = c.offset;
        LevelNearZeroOffsets(s, t, &os, &ot, c.size, c.size, {{c.x0, 0, 0}, {c.x1, 0, 0}});
        if (c.size == 0) {
            EXPECT_EQ(os, c.offset);
            continue;
        }
        const double least = c.x0 + os;
        EXPECT_GE(least, 0);
        EXPECT_LT(least, c.size);
        const double moved = (os - c.offset) / c.size;
        EXPECT_EQ(moved, std::round(moved)) << "the picture must not move";
        EXPECT_GE(ot, 0);
        EXPECT_LT(ot, c.size);
    }
}

} // namespace
