// Visibility by portal flow: from each portal of a leaf, the leaves a line
// of sight can reach through a chain of portals, the chain narrowed at each
// step by the planes that separate the portals before it.
#include <algorithm>
#include <atomic>
#include <thread>

#include "level_internal.h"

namespace level {
namespace {

// A portal seen as a way out of one leaf into another; its plane faces the
// leaf it leads to.
struct Way {
    Winding w;
    Plane plane;
    uint32_t from, to;
};

using Bits = std::vector<uint64_t>;

bool Test(const Bits& b, uint32_t i) {
    return b[i >> 6] >> (i & 63) & 1;
}
void Set(Bits& b, uint32_t i) {
    b[i >> 6] |= uint64_t(1) << (i & 63);
}

// Keeps the part of `target` that lines from `a` through `b` can reach: for
// every plane through an edge of one and a corner of the other that has `a`
// wholly behind it and `b` wholly in front, the front of that plane.
Winding ClipToSeparators(const Winding& a, const Winding& b, Winding target) {
    for (int pass = 0; pass < 2 && !target.empty(); ++pass) {
        const Winding& edges = pass == 0 ? a : b;
        const Winding& corners = pass == 0 ? b : a;
        for (size_t i = 0; i < edges.size() && !target.empty(); ++i) {
            const Vec& e0 = edges[i];
            const Vec& e1 = edges[(i + 1) % edges.size()];
            for (const Vec& c : corners) {
                Vec n = Cross(e1 - e0, c - e0);
                const double len = Length(n);
                if (len < 1e-6) continue;
                Plane p{n * (1.0 / len), 0};
                p.d = Dot(p.n, e0);
                // Orient it with `a` behind; it separates only when `a` is
                // wholly behind and `b` wholly in front.
                int sa = WindingSide(a, p, 0.001);
                if (sa & kFront) {
                    if (sa & kBack) continue;
                    p = p.Flipped();
                    sa = WindingSide(a, p, 0.001);
                }
                const int sb = WindingSide(b, p, 0.001);
                if (sb & kBack || sb == kOn || sa == kOn) continue;
                target = ClipWinding(target, p, true, 0.001);
                if (target.empty()) break;
            }
        }
    }
    return target;
}

struct Flow {
    const std::vector<Way>& ways;
    const std::vector<std::vector<uint32_t>>& leaving; // ways out of each leaf
    const std::vector<Bits>& might;                    // rough sets, by way
    const std::vector<Bits>& seen;                     // final sets of the ways done
    const std::vector<std::atomic<bool>>& done;
    uint64_t maxSteps;

    struct Step {
        Winding source, pass;
        Plane passPlane;
        Bits might;
    };

    // The leaves seen through way s; false when it ran out of steps.
    bool Run(uint32_t s, Bits* seen, std::vector<char>* onChain) const {
        const Way& source = ways[s];
        uint64_t steps = 0;
        Step first{source.w, {}, source.plane, might[s]};
        Set(*seen, source.to);
        (*onChain)[source.from] = 1;
        (*onChain)[source.to] = 1;
        const bool ok = Recurse(source, source.to, first, true, seen, onChain, &steps);
        (*onChain)[source.from] = 0;
        (*onChain)[source.to] = 0;
        return ok;
    }

    bool Recurse(const Way& source, uint32_t leaf, const Step& prev, bool firstLeaf, Bits* seen,
                 std::vector<char>* onChain, uint64_t* steps) const {
        for (uint32_t wi : leaving[leaf]) {
            const Way& way = ways[wi];
            if (!Test(prev.might, way.to) || (*onChain)[way.to]) continue;
            if (++*steps > maxSteps) return false;
            Step next;
            next.might = prev.might;
            bool more = !Test(*seen, way.to);
            // A way already worked out limits what lies beyond it best.
            const Bits& beyond =
                done[wi].load(std::memory_order_acquire) ? this->seen[wi] : might[wi];
            for (size_t k = 0; k < next.might.size(); ++k) {
                next.might[k] &= beyond[k];
                more |= (next.might[k] & ~(*seen)[k]) != 0;
            }
            if (!more) continue;
            // Only what lies beyond the source can be seen through it.
            Winding target = ClipWinding(way.w, source.plane, true, 0.001);
            if (target.empty()) continue;
            if (firstLeaf) {
                // Two portals of one convex leaf see each other whole.
                next.source = prev.source;
                next.pass = std::move(target);
                next.passPlane = way.plane;
                Set(*seen, way.to);
                (*onChain)[way.to] = 1;
                const bool ok = Recurse(source, way.to, next, false, seen, onChain, steps);
                (*onChain)[way.to] = 0;
                if (!ok) return false;
                continue;
            }
            target = ClipWinding(target, prev.passPlane, true, 0.001);
            if (target.empty()) continue;
            Winding from = ClipWinding(prev.source, way.plane, false, 0.001);
            if (from.empty()) continue;
            target = ClipToSeparators(from, prev.pass, std::move(target));
            if (target.empty()) continue;
            from = ClipToSeparators(target, prev.pass, std::move(from));
            if (from.empty()) continue;
            next.source = std::move(from);
            next.pass = std::move(target);
            next.passPlane = way.plane;
            Set(*seen, way.to);
            (*onChain)[way.to] = 1;
            const bool ok = Recurse(source, way.to, next, false, seen, onChain, steps);
            (*onChain)[way.to] = 0;
            if (!ok) return false;
        }
        return true;
    }
};

// Runs fn(i) for i in [0, count) on `threads` threads.
template <typename Fn> void ParallelFor(size_t count, unsigned threads, Fn fn) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;)
            fn(i);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
}

} // namespace

void ComputeVisibility(CompiledLevel* level, const LevelOptions& options, size_t* cutShort) {
    const uint32_t leafCount = uint32_t(level->leaves.size());
    const size_t words = (leafCount + 63) / 64;
    std::vector<Way> ways;
    std::vector<std::vector<uint32_t>> leaving(leafCount);
    for (const LevelPortal& p : level->portals) {
        Way in, out;
        for (const LevelPoint& q : p.points)
            in.w.push_back(ToVec(q));
        in.plane = {{p.plane[0], p.plane[1], p.plane[2]}, p.plane[3]};
        in.from = p.back;
        in.to = p.front;
        out.w.assign(in.w.rbegin(), in.w.rend());
        out.plane = in.plane.Flipped();
        out.from = p.front;
        out.to = p.back;
        leaving[in.from].push_back(uint32_t(ways.size()));
        ways.push_back(std::move(in));
        leaving[out.from].push_back(uint32_t(ways.size()));
        ways.push_back(std::move(out));
    }
    const unsigned threads = std::max(1u, options.threads);

    // Rough sets: the leaves a flood reaches through ways that lie partly in
    // front of the source and have the source partly behind them.
    std::vector<Bits> might(ways.size(), Bits(words, 0));
    ParallelFor(ways.size(), threads, [&](size_t s) {
        const Way& source = ways[s];
        Bits& bits = might[s];
        std::vector<uint32_t> stack{source.to};
        Set(bits, source.to);
        while (!stack.empty()) {
            const uint32_t leaf = stack.back();
            stack.pop_back();
            for (uint32_t wi : leaving[leaf]) {
                const Way& way = ways[wi];
                if (Test(bits, way.to) || way.to == source.from) continue;
                if (!(WindingSide(way.w, source.plane, 0.001) & kFront)) continue;
                if (!(WindingSide(source.w, way.plane, 0.001) & kBack)) continue;
                Set(bits, way.to);
                stack.push_back(way.to);
            }
        }
    });

    // Ways with small rough sets first: their results then cut short the
    // flows of the larger ones.
    std::vector<size_t> rough(ways.size(), 0);
    for (size_t s = 0; s < ways.size(); ++s)
        for (uint64_t word : might[s])
            rough[s] += size_t(__builtin_popcountll(word));
    std::vector<uint32_t> order(ways.size());
    for (uint32_t s = 0; s < order.size(); ++s)
        order[s] = s;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return rough[a] < rough[b]; });
    std::vector<Bits> seen(ways.size(), Bits(words, 0));
    std::vector<std::atomic<bool>> done(ways.size());
    std::atomic<size_t> short_{0};
    const uint64_t share = ways.empty() ? 0 : options.flowBudget / ways.size();
    Flow flow{ways, leaving, might,
              seen, done,    std::max<uint64_t>(1, std::min(options.maxFlowSteps, share))};
    ParallelFor(ways.size(), threads, [&](size_t k) {
        const uint32_t s = order[k];
        std::vector<char> onChain(leafCount, 0);
        Bits result(words, 0);
        if (!flow.Run(s, &result, &onChain)) {
            result = might[s];
            short_.fetch_add(1);
        }
        seen[s] = std::move(result);
        done[s].store(true, std::memory_order_release);
    });
    *cutShort = short_.load();

    level->rowBytes = (leafCount + 7) / 8;
    level->visibility.assign(size_t(level->rowBytes) * leafCount, 0);
    for (uint32_t leaf = 0; leaf < leafCount; ++leaf) {
        if (level->leaves[leaf].solid) continue;
        Bits row(words, 0);
        Set(row, leaf);
        for (uint32_t wi : leaving[leaf])
            for (size_t k = 0; k < words; ++k)
                row[k] |= seen[wi][k];
        uint8_t* out = &level->visibility[size_t(leaf) * level->rowBytes];
        for (uint32_t j = 0; j < leafCount; ++j)
            if (Test(row, j)) out[j >> 3] |= uint8_t(1u << (j & 7));
    }
}

} // namespace level
