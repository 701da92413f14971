/*
 * Turns a world into compiler input, runs the compile, and answers queries on the result.
 * CompileLevel calls PrepareBrushes, ClipFacesByBrushes and BuildLevelTree in that order, and each
 * stage works on the one Prepared record. It then adds visibility data and statistics to the
 * CompiledLevel. LevelFindLeaf and LevelCanSee read that finished record. LevelNearZeroOffsets is
 * a separate texture helper, and LevelInputFromWorld builds the LevelInput that CompileLevel
 * consumes.
 */
#include "level.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

#include "level_internal.h"
#include "world.h"

namespace level {
bool BuildLevelTree(Prepared& prepared, const LevelInput& input, const LevelOptions& options,
                    CompiledLevel* out, LevelError* error);
}

using namespace level;

// The output and error are reset first, so nothing left from an earlier call on the same objects
// mixes into this result.
bool CompileLevel(const LevelInput& input, const LevelOptions& options, CompiledLevel* out,
                  LevelError* error) {
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    auto seconds = [](Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    };
    *out = CompiledLevel();
    *error = LevelError();
    try {
        Prepared prepared;
        auto start = Clock::now();
        if (!PrepareBrushes(input, options, &prepared, &out->stats, &out->warnings, error))
            return false;
        if (prepared.frags.empty()) {
            error->code = LEVEL_EMPTY;
            error->text = "the level has no faces to build from";
            return false;
        }
        // Pieces flagged hidden stay in frags but are left out of facesAfterCsg, so the statistic
        // counts only faces that will be drawn.
        if (!ClipFacesByBrushes(&prepared, options, error)) return false;
        for (const Frag& f : prepared.frags)
            out->stats.facesAfterCsg += !f.hidden;
        out->stats.csgSeconds = seconds(start);
        if (prepared.frags.empty()) {
            error->code = LEVEL_EMPTY;
            error->text = "no face is left outside the solid brushes";
            return false;
        }
        // The visibility step below reads out->leaves, out->portals and stats.leak, so all three
        // must be filled when this returns true.
        if (!BuildLevelTree(prepared, input, options, out, error)) return false;

        start = Clock::now();
        // A row per leaf and two sets per portal, one bit per leaf each.
        const double visBytes =
            double(out->leaves.size()) * double(out->leaves.size() + 4 * out->portals.size()) / 8;
        // The size is worked out in double so the product cannot overflow. For example, 1000
        // leaves and 2000 portals give 1000 * (1000 + 8000) / 8 = 1,125,000 bytes.
        const bool visFits = visBytes <= double(options.maxVisibilityBytes);
        // Both numbers in the warning are rounded down to whole megabytes by the integer
        // conversion and division.
        if (!visFits)
            out->warnings.push_back(
                "Warning: visibility would need " + std::to_string(uint64_t(visBytes / 1e6)) +
                " MB, more than the limit of " +
                std::to_string(options.maxVisibilityBytes / 1000000) + " MB; compiled without it");
        // When this is skipped, visibility stays empty, and LevelCanSee then answers true for
        // every pair.
        if (options.visibility && !out->stats.leak.leaks && visFits) {
            ComputeVisibility(out, options, &out->stats.cutShort);
            if (out->stats.cutShort)
                out->warnings.push_back("Warning: " + std::to_string(out->stats.cutShort) +
                                        " portals ran out of steps; their rough sets are kept");
            size_t total = 0;
            // Only empty leaves count toward the statistics, and each row's set bits are the
            // leaves visible from that leaf.
            for (uint32_t leaf = 0; leaf < out->leaves.size(); ++leaf) {
                if (out->leaves[leaf].solid) continue;
                size_t count = 0;
                const uint8_t* row = &out->visibility[size_t(leaf) * out->rowBytes];
                for (uint32_t k = 0; k < out->rowBytes; ++k)
                    count += size_t(__builtin_popcount(row[k]));
                total += count;
                out->stats.largestVisible = std::max(out->stats.largestVisible, count);
            }
            // With no empty leaves the average stays 0 instead of dividing by zero.
            if (out->stats.emptyLeaves)
                out->stats.averageVisible = double(total) / double(out->stats.emptyLeaves);
        }
        // This time is recorded even when visibility was skipped, so it then measures only the
        // size check.
        out->stats.visSeconds = seconds(start);
        out->stats.totalSeconds = seconds(begin);
        return true;
    } catch (const std::bad_alloc&) {
        *out = CompiledLevel();
        // Whatever was built before the allocation failed has already been discarded, and a memory
        // failure is reported as a size limit.
        error->code = LEVEL_TOO_LARGE;
        error->text = "out of memory while compiling";
        return false;
    }
}

uint32_t LevelFindLeaf(const CompiledLevel& level, const LevelPoint& p) {
    // A level with no tree keeps root at -1, which reads as leaf 0, so the answer is 0.
    int32_t at = level.root;
    // Every path ends in a leaf: a node count of steps is more than enough.
    for (size_t steps = 0; !LevelIsLeaf(at) && steps <= level.nodes.size(); ++steps) {
        const LevelNode& n = level.nodes[size_t(at)];
        const double d = n.plane[0] * p[0] + n.plane[1] * p[1] + n.plane[2] * p[2] - n.plane[3];
        // A point lying exactly on the plane goes to the front child.
        at = d >= 0 ? n.front : n.back;
    }
    return LevelIsLeaf(at) ? LevelLeafOf(at) : 0;
}

bool LevelCanSee(const CompiledLevel& level, uint32_t from, uint32_t to) {
    if (level.visibility.empty()) return true;
    if (from >= level.leaves.size() || to >= level.leaves.size()) return false;
    // For to = 13, this reads bit 5 of byte 1 in row `from`.
    return level.visibility[size_t(from) * level.rowBytes + (to >> 3)] >> (to & 7) & 1;
}

void LevelNearZeroOffsets(const double axisS[3], const double axisT[3], double* offsetS,
                          double* offsetT, uint32_t width, uint32_t height,
                          const std::vector<LevelPoint>& points) {
    if (points.empty()) return;
    auto shift = [&](const double axis[3], double* offset, uint32_t size) {
        // A zero size or a non-finite offset leaves the offset unchanged.
        if (size == 0 || !std::isfinite(*offset)) return;
        double least = INFINITY;
        for (const LevelPoint& p : points)
            least = std::fmin(least, axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2]);
        // If every coordinate is NaN, fmin leaves least at infinity, and the offset is not
        // touched.
        if (!std::isfinite(least)) return;
        // Whole repeats only, so that the picture does not move.
        const double repeats = std::floor((least + *offset) / double(size));
        *offset -= repeats * double(size);
    };
    shift(axisS, offsetS, width);
    shift(axisT, offsetT, height);
}

namespace {

// Walks from the node itself up through every parent, and matches "detail" anywhere in the class
// name regardless of case.
bool UnderDetail(const CWorldNode* node) {
    for (; node; node = node->m_pParent) {
        std::string name(node->m_ClassName);
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (name.find("detail") != std::string::npos) return true;
    }
    return false;
}

// Returns the first vector property, of either type, named Pos or Position in any case, so the
// order of the properties decides.
const CVectorProp* Position(const CWorldNode& node) {
    for (CBaseProp* p : node.m_Props) {
        if (p->m_nType != kPropVector && p->m_nType != kPropVector2) continue;
        if (strcasecmp(p->m_Name, "Pos") == 0 || strcasecmp(p->m_Name, "Position") == 0)
            return static_cast<const CVectorProp*>(p);
    }
    return nullptr;
}

} // namespace

LevelInput LevelInputFromWorld(const CWorld& world, bool (*acceptBrush)(const CWorldNode* brush)) {
    LevelInput input;
    // Surface numbers run across the accepted brushes only; polygons of rejected brushes take no
    // number.
    uint32_t surface = 0;
    for (const auto& brushPtr : world.m_Brushes) {
        const CBrush& brush = *brushPtr;
        if (acceptBrush && !acceptBrush(&brush)) continue;
        LevelInputBrush b;
        b.detail = UnderDetail(&brush);
        for (const auto& polyPtr : brush.m_Polys) {
            const CPolygon& poly = *polyPtr;
            LevelInputFace face;
            face.surface = surface++;
            // Indices past the vertex list are dropped, which can leave a face with fewer than
            // three corners; PrepareBrushes then skips it.
            for (uint16_t index : poly.m_Indices)
                if (index < brush.m_Verts.size()) {
                    const CVertex& v = brush.m_Verts[index];
                    face.points.push_back({v.x, v.y, v.z});
                }
            for (int k = 0; k < 3; ++k)
                face.plane[k] = poly.m_Normal[k];
            face.plane[3] = poly.m_fDist;
            b.faces.push_back(std::move(face));
        }
        input.brushes.push_back(std::move(b));
    }
    std::vector<CWorldNode*> nodes;
    // The const_cast is there because CollectObjects is called on a non-const world.
    const_cast<CWorld&>(world).CollectObjects(nodes);
    for (const CWorldNode* node : nodes) {
        // Brushes were already taken in above, so they are not added again as objects.
        if (node->m_nKind == kNodeBrush) continue;
        const CVectorProp* pos = Position(*node);
        if (!pos || !std::isfinite(pos->m_Vec[0]) || !std::isfinite(pos->m_Vec[1]) ||
            !std::isfinite(pos->m_Vec[2]))
            continue;
        LevelObject object;
        object.position = {pos->m_Vec[0], pos->m_Vec[1], pos->m_Vec[2]};
        // The name is the class followed by the node's name in quotes, for example light "lamp1".
        object.name = std::string(node->m_ClassName) + " \"" + node->m_Name + "\"";
        input.objects.push_back(std::move(object));
    }
    return input;
}
