/*
 * Rasterises into a 16-bit pixel target with a 32-bit depth buffer: perspective-textured span rows
 * (keyed, opaque or stippled), flat-colour rows, the span buffer's world spans and affine model
 * triangles. Texels are read through a TexelSource that BoundSource builds from the context's
 * bound texture level. Its row and column tables address tiled or row-by-row storage, and each
 * texel index then goes through a 256-entry lookup row chosen by light. The row and triangle
 * drawers test depth with a strict less-than and write pixel and depth together. DrawWorldSpan
 * instead writes depth for its whole span without a test, because the span buffer has already
 * picked the front surface.
 */
#include "spans.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstring>

#include "frame_buffer.h"
#include "palette_lookup.h"
#include "rastel_context.h"
#include "stipple.h"
#include "textures.h"

namespace {

// Maps each power of two 2^k, for k from 0 to 13, to k; every other index stays 0.
constexpr PowerOfTwoTable MakePowerOfTwoTable() {
    PowerOfTwoTable t{};
    for (int k = 0; k <= 13; ++k)
        t.shift[1 << k] = uint8_t(k);
    return t;
}

// Tiled addressing for levels at least 4 texels each way: texels sit in 4×4 tiles of 16 bytes, a
// band of 4 rows takes 4·width bytes, and row[k] serves 4·width = 2^k. For width 8 (k = 5), u = 5,
// v = 6: row gives 32 + 8 = 40, column gives 16 + 1 = 17, texel 57.
constexpr TileTables MakeTileTables() {
    TileTables t{};
    for (uint32_t u = 0; u < 256; ++u)
        t.column[u] = (u >> 2) * 16 + (u & 3);
    for (uint32_t k = 0; k < 15; ++k)
        for (uint32_t v = 0; v < 256; ++v)
            t.row[k][v] = ((v >> 2) << k) + (v & 3) * 4;
    return t;
}

} // namespace

constexpr PowerOfTwoTable kPow2Shift = MakePowerOfTwoTable();
constexpr TileTables kTiles = MakeTileTables();

namespace {

// lrintf and llrintf without the library call: the conversion instruction
// rounds to nearest even like them.
#if defined(__x86_64__)
inline int32_t RoundToInt32(float f) {
    return _mm_cvtss_si32(_mm_set_ss(f));
}
inline int64_t RoundToInt64(float f) {
    return _mm_cvtss_si64(_mm_set_ss(f));
}
inline int64_t RoundDoubleToInt64(double d) {
    return _mm_cvtsd_si64(_mm_set_sd(d));
}
#else
inline int64_t RoundDoubleToInt64(double d) {
    return int64_t(llrint(d));
}
inline int32_t RoundToInt32(float f) {
    return int32_t(lrintf(f));
}
inline int64_t RoundToInt64(float f) {
    return int64_t(llrintf(f));
}
#endif

} // namespace

// Maps depth 0..1 to fixed point with 1.0 at 0xFFFF0000. Zero, negatives and NaN give 0, and 1 or
// more gives the top value, which stays below the 0xFFFFFFFF that the span buffer writes where
// nothing covers.
uint32_t DepthToFixed(float d) {
    if (!(d > 0.0f)) return 0;
    if (d >= 1.0f) return 4294901760u;
    return uint32_t(RoundToInt64(d * 4294901760.0f));
}

namespace {

// Levels narrower or lower than 4 texels are stored row by row, not in
// tiles; they are addressed through these tables instead, so that a read
// never leaves the level's texels.
struct LinearTables {
    uint32_t column[256];
    uint32_t row[9][256];
};
// Row-by-row addressing: row[k][v] = v·2^k with k = log2 of the width, and column[u] = u. For
// width 2, v = 3, u = 1 the texel is 7.
constexpr LinearTables MakeLinearTables() {
    LinearTables t{};
    for (uint32_t u = 0; u < 256; ++u)
        t.column[u] = u;
    for (uint32_t k = 0; k < 9; ++k)
        for (uint32_t v = 0; v < 256; ++v)
            t.row[k][v] = v << k;
    return t;
}
constexpr LinearTables kLinear = MakeLinearTables();

// 16.16 or other fixed-point value of f, limited to the int32 range (NaN
// gives the lowest value) so that a degenerate plane cannot overflow.
inline int32_t Fix(float f) {
    // 2147483520 is the largest float below 2^31, so anything at or above it cannot fit. NaN fails
    // both tests and falls through to INT32_MIN.
    if (f >= 2147483520.0f) return INT32_MAX;
    if (f > -2147483520.0f) return RoundToInt32(f);
    return INT32_MIN;
}

// Zero is rejected, so a level of width 0 cannot pass.
bool IsPowerOfTwo(uint32_t n) {
    return n && !(n & (n - 1));
}

// The bound level, or false when nothing drawable is bound.
bool BoundSource(const TextureBinding& binding, TexelSource* s) {
    const SoftTexture* t = binding.texture;
    if (!t || !t->lookup || t->levelCount == 0) return false;
    // The level is clamped into the texture's levels and to at most 3; with levelCount 2 and a
    // bound level of 5, level 1 is read.
    int level = binding.level;
    if (level < 0) level = 0;
    if (level > int(t->levelCount) - 1) level = int(t->levelCount) - 1;
    if (level > 3) level = 3;
    const SoftTextureLevel& l = t->levels[level];
    // The masks need power-of-two sizes, and the 256-entry tables only hold indices up to 255.
    if (!l.texels || !IsPowerOfTwo(l.width) || !IsPowerOfTwo(l.height) || l.width > 256 ||
        l.height > 256)
        return false;
    s->texels = l.texels;
    s->wMask = l.width - 1;
    s->hMask = l.height - 1;
    // Lookup row 0; readers add row·256 to choose the light row.
    s->lookup = &t->lookup->rows[0][0];
    s->alphaLevel = t->alphaLevel;
    if (l.width >= 4 && l.height >= 4) {
        // ctz(4·width) selects the table whose band stride is 4·width; width 256 gives 10, inside
        // the 15 tables.
        s->rowTable = kTiles.row[__builtin_ctz(4 * l.width)];
        s->columnTable = kTiles.column;
    } else {
        s->rowTable = kLinear.row[__builtin_ctz(l.width)];
        s->columnTable = kLinear.column;
    }
    return true;
}

// Takes the integer parts of 16.16 u and v, wrapped by the level's masks, so coordinates outside
// the texture repeat it.
inline uint8_t Texel(const TexelSource& s, uint32_t u, uint32_t v) {
    return s.texels[s.rowTable[(v >> 16) & s.hMask] + s.columnTable[(u >> 16) & s.wMask]];
}

constexpr int32_t kMaxLight = 32 * 16384 - 1; // light 0..255 × 2048, row = light >> 14

// The row's pixel range after rounding, limited to the target; false when empty.
inline bool SpanRange(const SpanRow& r, int width, int* x0, int* x1) {
    // Non-finite edges skip the row. Both ends round to nearest, so the row covers pixels from
    // round(leftX) up to but not including round(rightX).
    if (!std::isfinite(r.leftX) || !std::isfinite(r.rightX)) return false;
    long a = RoundToInt32(r.leftX), b = RoundToInt32(r.rightX);
    if (a < 0) a = 0;
    if (b > width) b = width;
    *x0 = int(a);
    *x1 = int(b);
    return b > a;
}

// Light at the span start and its per-pixel step (light × 2048), adjusted so
// that no pixel of the span selects a row outside 0..31.
inline void SpanLight(const SpanRow& r, int count, int32_t* light, int32_t* step) {
    // The step is the light's slope per pixel across the row. If the last pixel would leave
    // 0..kMaxLight, the step is refitted to land on the bound: l = 500000, step 10000 and count 4
    // reach 530000, so the step becomes (524287 − 500000) / 3 = 8095.
    int32_t l = Fix(r.leftLight * 2048.0f);
    int32_t s = Fix((r.rightLight - r.leftLight) / (r.rightX - r.leftX) * 2048.0f);
    if (l < 0) l = 0;
    if (l > kMaxLight) l = kMaxLight;
    int64_t last = int64_t(l) + int64_t(count - 1) * s;
    if (last < 0 || last > kMaxLight) {
        last = last < 0 ? 0 : kMaxLight;
        s = count > 1 ? int32_t((last - l) / (count - 1)) : 0;
    }
    *light = l;
    *step = s;
}

// u, v (16.16 texels) at the point of w, a, b: one divide.
inline void PerspectivePoint(float w, float a, float b, int32_t* u, int32_t* v) {
    // One reciprocal serves both u and v; a zero w gives infinities or NaN, which Fix limits to
    // the int32 bounds.
    float inv = 65536.0f / w;
    *u = Fix(a * inv);
    *v = Fix(b * inv);
}

// Per-pixel step from the current value towards an exact value 2^shift pixels ahead, with the
// difference taken in 64 bits. 0x50000 ahead of 0x10000 with shift 4 gives 0x4000, a quarter texel
// per pixel.
inline uint32_t Slope(int32_t ahead, uint32_t current, int shift) {
    return uint32_t(int32_t((int64_t(ahead) - int64_t(int32_t(current))) >> shift));
}

// The perspective family's row loop. Keyed skips texel 0; HalfRuns takes one
// light per 8 pixels of a run (the opaque plain loop); pattern stipples.
template <bool Keyed, bool HalfRuns, bool Stippled>
void PerspectiveSpans(const RasterTarget& target, int phase, const SpanRow* rows, int firstRow,
                      int endRow, const SpanGradients* g, const TexelSource& s,
                      const uint8_t* pattern) {
    const RasterTarget t = target;
    // Rows are clamped to the target; rows[] is indexed by screen y.
    if (firstRow < 0) firstRow = 0;
    if (endRow > t.height) endRow = t.height;
    for (int y = firstRow; y < endRow; ++y) {
        const SpanRow& r = rows[y];
        int x0, x1;
        if (!SpanRange(r, t.width, &x0, &x1)) continue;
        const int count = x1 - x0;
        const float fx = float(x0), fy = float(y);
        // w, a and b are affine on the screen; the quotients a/w and b/w give the
        // perspective-correct u and v at x0.
        float w = g->wX * fx + g->wY * fy + g->wOrigin;
        float a = g->aX * fx + g->aY * fy + g->aOrigin;
        float b = g->bX * fx + g->bY * fy + g->bOrigin;
        int32_t iu, iv;
        PerspectivePoint(w, a, b, &iu, &iv);
        uint32_t u = uint32_t(iu), v = uint32_t(iv);
        // Depth is affine on the screen, so one plane value and a constant integer step per pixel
        // suffice.
        uint32_t depth = DepthToFixed(g->depthX * fx + g->depthY * fy + g->depthOrigin);
        const uint32_t depthStep = uint32_t(g->depthStep);
        int32_t light, lightStep;
        SpanLight(r, count, &light, &lightStep);
        // Advances w, a and b to the exact point 16 pixels on; u and v are then stepped linearly
        // towards it.
        w += g->wStep16;
        a += g->aStep16;
        b += g->bStep16;
        int32_t au, av;
        PerspectivePoint(w, a, b, &au, &av);
        uint32_t du = Slope(au, u, 4), dv = Slope(av, v, 4);

        uint16_t* pixels = t.pixels + size_t(y) * t.pitchPixels;
        uint32_t* z = t.depth + size_t(y) * t.depthPitchWords;
        // The stipple row is chosen by (y + phase) & 7, and bit (x + phase) & 7 of it decides each
        // pixel.
        const uint8_t mask = Stippled ? pattern[(y + phase) & 7] : 0;
        int x = x0;

        auto pixel = [&](const uint16_t* lut) {
            // Strict less-than, so equal depth keeps what is already there. A keyed texel 0 leaves
            // both pixel and depth untouched.
            if (depth < z[x] && (!Stippled || ((mask >> ((x + phase) & 7)) & 1))) {
                uint8_t texel = Texel(s, u, v);
                if (!Keyed || texel) {
                    pixels[x] = lut[texel];
                    z[x] = depth;
                }
            }
            // u, v and depth step whether or not the pixel was written.
            ++x;
            u += du;
            v += dv;
            depth += depthStep;
        };

        // Runs of 16 pixels each end at a new exact point; the count & 15 leftover pixels follow.
        int runs = count >> 4;
        const int rest = count & 15;
        while (runs-- > 0) {
            if (HalfRuns) {
                // HalfRuns takes one lookup row per half of the run, from the light at its start
                // and 8 steps on. Adding 16 steps then moves the light to the next run.
                const uint16_t* lutA = s.lookup + (light >> 14) * 256;
                const uint16_t* lutB = s.lookup + ((light + 8 * lightStep) >> 14) * 256;
                for (int i = 0; i < 8; ++i)
                    pixel(lutA);
                for (int i = 0; i < 8; ++i)
                    pixel(lutB);
                light += 16 * lightStep;
            } else {
                for (int i = 0; i < 16; ++i) {
                    pixel(s.lookup + (light >> 14) * 256);
                    light += lightStep;
                }
            }
            if (runs > 0 || rest > 0) {
                // The exact point 16 pixels further on, reached from where the
                // stepping stands now.
                w += g->wStep16;
                a += g->aStep16;
                b += g->bStep16;
                PerspectivePoint(w, a, b, &au, &av);
                du = Slope(au, u, 4);
                dv = Slope(av, v, 4);
            }
        }
        // Leftover pixels keep the last slopes; on the HalfRuns path they also share one lookup
        // row.
        if (HalfRuns && rest > 0) {
            const uint16_t* lut = s.lookup + (light >> 14) * 256;
            for (int i = 0; i < rest; ++i)
                pixel(lut);
        } else if (!HalfRuns) {
            for (int i = 0; i < rest; ++i) {
                pixel(s.lookup + (light >> 14) * 256);
                light += lightStep;
            }
        }
    }
}

} // namespace

void DrawSpansKeyed(RastelContext& ctx, const RasterTarget& target, const SpanRow* rows,
                    int firstRow, int endRow, uint32_t, int alpha, int translucent,
                    const SpanGradients* g) {
    TexelSource s;
    if (!rows || !g || !target.pixels || !target.depth || !BoundSource(ctx.textures.binding, &s))
        return;
    // Keyed spans stipple when the translucent flag is set and the alpha has a pattern. The
    // uint32_t argument is not read.
    const int phase = ctx.stipplePhase;
    const uint8_t* pattern = translucent ? StipplePatternForAlpha(alpha) : nullptr;
    if (pattern)
        PerspectiveSpans<true, false, true>(target, phase, rows, firstRow, endRow, g, s, pattern);
    else
        PerspectiveSpans<true, false, false>(target, phase, rows, firstRow, endRow, g, s, nullptr);
}

void DrawSpansOpaque(RastelContext& ctx, const RasterTarget& target, const SpanRow* rows,
                     int firstRow, int endRow, uint32_t, int alpha, int translucent,
                     const SpanGradients* g) {
    TexelSource s;
    if (!rows || !g || !target.pixels || !target.depth || !BoundSource(ctx.textures.binding, &s))
        return;
    const int phase = ctx.stipplePhase;
    const uint8_t* pattern = nullptr;
    if (translucent) {
        // Scales alpha by the texture's alphaLevel over 15. Alpha 255 with alphaLevel 15 stays 255
        // and draws unstippled through the HalfRuns loop; with alphaLevel 8 it becomes 136 and is
        // stippled.
        long effective = lrintf(float(alpha) * float(s.alphaLevel) * (1.0f / 15.0f));
        if (effective < 255) pattern = StipplePatternForAlpha(int(effective));
    }
    if (pattern)
        PerspectiveSpans<false, false, true>(target, phase, rows, firstRow, endRow, g, s, pattern);
    else
        PerspectiveSpans<false, true, false>(target, phase, rows, firstRow, endRow, g, s, nullptr);
}

void DrawSpansFlat(RastelContext&, const RasterTarget& target, const SpanRow* rows, int firstRow,
                   int endRow, uint32_t value, int, int, const SpanGradients* g) {
    const RasterTarget t = target;
    if (!rows || !g || !t.pixels || !t.depth) return;
    if (firstRow < 0) firstRow = 0;
    if (endRow > t.height) endRow = t.height;
    // Draws `value` as a single colour, with the same depth plane and test as the textured rows,
    // and needs no bound texture.
    const uint16_t colour = uint16_t(value);
    for (int y = firstRow; y < endRow; ++y) {
        int x0, x1;
        if (!SpanRange(rows[y], t.width, &x0, &x1)) continue;
        uint32_t depth =
            DepthToFixed(g->depthX * float(x0) + g->depthY * float(y) + g->depthOrigin);
        uint16_t* pixels = t.pixels + size_t(y) * t.pitchPixels;
        uint32_t* z = t.depth + size_t(y) * t.depthPitchWords;
        for (int x = x0; x < x1; ++x) {
            if (depth < z[x]) {
                pixels[x] = colour;
                z[x] = depth;
            }
            depth += uint32_t(g->depthStep);
        }
    }
}

void DrawWorldSpan(RastelContext& ctx, const RasterTarget& target, const WorldSpan* span) {
    const RasterTarget t = target;
    if (!span || !t.pixels || !t.depth) return;
    // right is the span's last pixel in 16.16, not one past it, so a span must cover at least two
    // pixels. A one-pixel span draws nothing, not even depth.
    if (int64_t(span->right) - int64_t(span->left) < 65536) return;
    const int y = span->y;
    if (y < 0 || y >= t.height) return;
    // Pixels x0..x1 inclusive, clamped to the target, n of them.
    int x0 = span->left >> 16, x1 = span->right >> 16;
    if (x0 < 0) x0 = 0;
    if (x1 > t.width - 1) x1 = t.width - 1;
    if (x1 < x0) return;
    const int n = x1 - x0 + 1;
    uint32_t* z = t.depth + size_t(y) * t.depthPitchWords;
    const WorldSpanPlanes* p = span->planes;

    // Depth first: the objects drawn later test against it.
    if (p) {
        // Depth plane values 0..1 map to 0..65535². They are written for every pixel without a
        // test, because the span buffer has already chosen this surface.
        constexpr float kScale = 65535.0f * 65535.0f;
        float d = p->depthX * float(x0) + p->depthY * float(y) + p->depthOrigin;
        int64_t depth = d <= 0.0f ? 0 : d >= 1.0f ? int64_t(kScale) : llrintf(d * kScale);
        const int64_t step = llrintf(p->depthX * kScale);
        const int64_t last = depth + step * (n - 1);
        if (depth >= 0 && depth <= 0xFFFFFFFFll && last >= 0 && last <= 0xFFFFFFFFll) {
            // Both ends in range: so is every value between them.
            uint32_t d32 = uint32_t(depth);
            for (int i = 0; i < n; ++i, d32 += uint32_t(step))
                z[x0 + i] = d32;
        } else {
            // Otherwise each pixel is clamped to the uint32 range in 64-bit arithmetic.
            for (int i = 0; i < n; ++i, depth += step)
                z[x0 + i] = depth < 0 ? 0u : depth > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(depth);
        }
    } else {
        // Without planes the depth is the farthest value, the same as for uncovered pixels.
        for (int i = 0; i < n; ++i)
            z[x0 + i] = 0xFFFFFFFFu;
    }

    TexelSource s;
    // With no drawable texture only the depth is written; the span buffer paints flat surfaces
    // itself afterwards.
    if (!BoundSource(ctx.textures.binding, &s)) return;
    // Light here is a 16.16 lookup row, clamped to rows 0..31; the step is an integer division
    // over n − 1.
    constexpr int32_t kMaxRow = (32 << 16) - 1;
    int32_t l0 = span->leftLight, l1 = span->rightLight;
    l0 = l0 < 0 ? 0 : l0 > kMaxRow ? kMaxRow : l0;
    l1 = l1 < 0 ? 0 : l1 > kMaxRow ? kMaxRow : l1;
    int32_t light = l0;
    const int32_t lightStep = n > 1 ? (l1 - l0) / (n - 1) : 0;

    uint32_t u, v, du = 0, dv = 0;
    int x = x0;
    // The slope from the current pixel towards the exact point 8 pixels on.
    auto correct = [&]() {
        // Aims at the exact point at x + 8 with shift 3, so that 8 steps land near it; only used
        // when planes exist.
        const float tx = float(x + 8), fy = float(y);
        int32_t au, av;
        PerspectivePoint(p->wX * tx + p->wY * fy + p->wOrigin, p->aX * tx + p->aY * fy + p->aOrigin,
                         p->bX * tx + p->bY * fy + p->bOrigin, &au, &av);
        du = Slope(au, u, 3);
        dv = Slope(av, v, 3);
    };
    if (p) {
        const float fx = float(x0), fy = float(y);
        int32_t iu, iv;
        PerspectivePoint(p->wX * fx + p->wY * fy + p->wOrigin, p->aX * fx + p->aY * fy + p->aOrigin,
                         p->bX * fx + p->bY * fy + p->bOrigin, &iu, &iv);
        u = uint32_t(iu);
        v = uint32_t(iv);
        correct();
    } else {
        // Without planes, u and v are interpolated linearly between the span's two ends in 16.16
        // texels.
        u = uint32_t(span->leftU);
        v = uint32_t(span->leftV);
        du = n > 1 ? uint32_t(int32_t((int64_t(span->rightU) - span->leftU) / (n - 1))) : 0;
        dv = n > 1 ? uint32_t(int32_t((int64_t(span->rightV) - span->leftV) / (n - 1))) : 0;
    }

    // Reads one texel through the current light row, then steps u, v and light.
    auto next = [&]() -> uint32_t {
        uint32_t pixel = s.lookup[(light >> 16) * 256 + Texel(s, u, v)];
        u += du;
        v += dv;
        light += lightStep;
        ++x;
        return pixel;
    };
    auto pair = [&](uint16_t* out) {
        const uint32_t lo = next();
        const uint32_t hi = next();
        // Two pixels go out in one 32-bit store, with the earlier pixel in the low half.
        const uint32_t both = lo | (hi << 16);
        std::memcpy(out, &both, 4);
    };

    uint16_t* out = t.pixels + size_t(y) * t.pitchPixels + x0;
    const int end = x0 + n;
    // An output address that is 2 mod 4 gets one pixel alone, so that the paired stores are 4-byte
    // aligned.
    if (reinterpret_cast<uintptr_t>(out) & 2) *out++ = uint16_t(next());
    // Groups of 8 from here on, each with an exact point at its end; the
    // trailing pixels keep the last steps.
    bool first = x == x0;
    // A group that starts after the aligning pixel recomputes the slope, since the first correct()
    // aimed 8 pixels past x0; a group starting at x0 keeps it.
    while (end - x >= 8) {
        if (p && !first) correct();
        first = false;
        for (int i = 0; i < 4; ++i, out += 2)
            pair(out);
    }
    while (end - x >= 2) {
        pair(out);
        out += 2;
    }
    // An odd last pixel is written alone.
    if (x < end) *out = uint16_t(next());
}

void DrawModelTriangle(RastelContext& ctx, const RasterTarget& target, const ClipVertex* a,
                       const ClipVertex* b, const ClipVertex* c, const uint8_t* pattern) {
    const RasterTarget rt = target;
    if (!a || !b || !c || !rt.pixels || !rt.depth) return;
    {
        const TextureBinding& binding = ctx.textures.binding;
        // The TexelSource is kept in ctx.triangleSource and rebuilt only when the texture, level,
        // texels, lookup or level size changes. The texture is cleared before the rebuild, so a
        // failed BoundSource leaves no stale match.
        ModelTriangleSource& kept = ctx.triangleSource;
        const SoftTexture* tex = binding.texture;
        if (!tex) return;
        // The level is clamped to 0..3 only to find the texels and size to compare.
        const int lv = binding.level < 0 ? 0 : binding.level > 3 ? 3 : binding.level;
        const SoftTextureLevel& l = tex->levels[lv];
        if (tex != kept.texture || binding.level != kept.level || l.texels != kept.texels ||
            tex->lookup != kept.lookup || l.width != kept.width || l.height != kept.height) {
            kept.texture = nullptr;
            if (!BoundSource(binding, &kept.source)) return;
            kept.texture = tex;
            kept.level = binding.level;
            kept.texels = l.texels;
            kept.lookup = tex->lookup;
            kept.width = l.width;
            kept.height = l.height;
        }
    }
    // A local copy, which the stores into the frame cannot alias.
    const TexelSource s = ctx.triangleSource.source;
    const ClipVertex* v[3] = {a, b, c};
    // A non-finite coordinate on any vertex drops the whole triangle.
    for (const ClipVertex* p : v)
        if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z) ||
            !std::isfinite(p->u) || !std::isfinite(p->v))
            return;
    // Sort by y: v[0] top, v[2] bottom.
    if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    if (v[2]->y < v[1]->y) std::swap(v[1], v[2]);
    if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    const ClipVertex &t = *v[0], &m = *v[1], &o = *v[2];

    // Affine planes of u, v and depth over the screen.
    const float dx1 = m.x - t.x, dy1 = m.y - t.y, dx2 = o.x - t.x, dy2 = o.y - t.y;
    // Twice the signed area; a value near zero means a degenerate triangle, which draws nothing.
    const float nz = dx2 * dy1 - dy2 * dx1;
    if (std::fabs(nz) < 1e-6f) return;
    const float inv = 1.0f / nz;
    // Solves the plane through the three vertex values for its x and y gradients.
    auto gradient = [&](float f0, float f1, float f2, float* gx, float* gy) {
        const float df1 = f1 - f0, df2 = f2 - f0;
        *gx = -(df1 * dy2 - dy1 * df2) * inv;
        *gy = -(dx1 * df2 - df1 * dx2) * inv;
    };
    float ux, uy, vx, vy, zx, zy;
    gradient(t.u, m.u, o.u, &ux, &uy);
    gradient(t.v, m.v, o.v, &vx, &vy);
    gradient(t.z, m.z, o.z, &zx, &zy);
    // One light row serves the whole triangle, taken from the top vertex's colour. Red, green and
    // blue of 200 give (150 + 32) / 8 = row 22; rows range from 4 to 27.
    const uint16_t* lut = s.lookup + ((t.red + t.green + t.blue) / 4 + 32) / 8 * 256;
    const uint32_t du = uint32_t(Fix(ux * 65536.0f)), dv = uint32_t(Fix(vx * 65536.0f));
    // Depth steps use the same fixed point as DepthToFixed, with 1.0 at 0xFFFF0000.
    const uint32_t dz = uint32_t(Fix(zx * 4294901760.0f));
    // The planes' values at the top vertex and their steps per row, so that
    // each row starts with additions only (u, v wrap harmlessly: the texel
    // masks are powers of two).
    const double tu = double(t.u) * 65536.0, tv = double(t.v) * 65536.0;
    const double tz = double(t.z) * 4294901760.0;
    const double uxs = double(ux) * 65536.0, uys = double(uy) * 65536.0;
    const double vxs = double(vx) * 65536.0, vys = double(vy) * 65536.0;
    const double zxs = double(zx) * 4294901760.0, zys = double(zy) * 4294901760.0;
    const int phase = ctx.stipplePhase;
    // The same planes in 64-bit fixed point (u, v in 2^-32 texels, depth in
    // 2^-8 units), stepped by one addition per row, while their gradients
    // are small enough that no sum leaves int64; steeper planes (slivers)
    // take the double evaluation.
    const bool fixedPlanes = std::fabs(uxs) < 1073741824.0 && std::fabs(uys) < 1073741824.0 &&
                             std::fabs(vxs) < 1073741824.0 && std::fabs(vys) < 1073741824.0 &&
                             std::fabs(zxs) < 17179869184.0 && std::fabs(zys) < 17179869184.0 &&
                             std::fabs(t.x) < 16384.0f && std::fabs(t.y) < 16384.0f &&
                             std::fabs(tu) < 1099511627776.0 && std::fabs(tv) < 1099511627776.0;
    const int64_t uDx = RoundDoubleToInt64(uxs * 65536.0), uDy = RoundDoubleToInt64(uys * 65536.0);
    const int64_t vDx = RoundDoubleToInt64(vxs * 65536.0), vDy = RoundDoubleToInt64(vys * 65536.0);
    const int64_t zDx = RoundDoubleToInt64(zxs * 256.0), zDy = RoundDoubleToInt64(zys * 256.0);
    int64_t uRow = 0, vRow = 0, zRow = 0; // at x = 0 of the current row

    // Gives the first row at or below a y, clamped to ±2^20 so the int conversion cannot overflow.
    // Rows run from ceil(t.y) up to before ceil(o.y), each sampled at its integer y.
    auto row = [](float yy) {
        float c = std::ceil(yy);
        return c < -1048576.0f ? -1048576 : c > 1048576.0f ? 1048576 : int(c);
    };
    int yTop = row(t.y), yMid = row(m.y), yEnd = row(o.y);
    const int yFirst = yTop < 0 ? 0 : yTop;
    const int yLast = yEnd > rt.height ? rt.height : yEnd;
    const float longSlope = (o.y - t.y) != 0.0f ? (o.x - t.x) / (o.y - t.y) : 0.0f;
    // Rows above the middle vertex have m.y > t.y, rows from it on o.y > m.y.
    const float topSlope = yMid > yFirst ? (m.x - t.x) / (m.y - t.y) : 0.0f;
    const float bottomSlope = yLast > yMid ? (o.x - m.x) / (o.y - m.y) : 0.0f;
    const float width = float(rt.width);
    if (fixedPlanes && yFirst < yLast) {
        // Start values are taken at x = 0 of the first drawn row, so a pixel's value is the row
        // value plus x0 times the x step.
        const double ox = -double(t.x), oy = double(yFirst) - double(t.y);
        uRow = RoundDoubleToInt64((tu + uxs * ox + uys * oy) * 65536.0);
        vRow = RoundDoubleToInt64((tv + vxs * ox + vys * oy) * 65536.0);
        zRow = RoundDoubleToInt64((tz + zxs * ox + zys * oy) * 256.0);
    }
    for (int y = yFirst; y < yLast; ++y, uRow += uDy, vRow += vDy, zRow += zDy) {
        const float fy = float(y);
        float xl = t.x + (fy - t.y) * longSlope;
        float xs;
        // Rows before the middle vertex use the top edge and later rows the bottom edge; the long
        // edge bounds the other side.
        if (y < yMid)
            xs = t.x + (fy - t.y) * topSlope;
        else
            xs = m.x + (fy - m.y) * bottomSlope;
        float left = xl < xs ? xl : xs, right = xl < xs ? xs : xl;
        // Limited first, so that the ceiling is a truncation and a compare.
        left = left > 0.0f ? (left < width ? left : width) : 0.0f;
        right = right > 0.0f ? (right < width ? right : width) : 0.0f;
        int x0 = int(left), x1 = int(right);
        // Ceilings, so the row covers pixels x with left ≤ x < right.
        x0 += float(x0) < left;
        x1 += float(x1) < right;
        if (x1 <= x0) continue;
        uint32_t u, vv;
        int64_t dzv;
        if (fixedPlanes) {
            // Converts back from 2^-32 to 16.16 texels and from 2^-8 units to depth units,
            // rounding to nearest through the added half.
            u = uint32_t((uRow + x0 * uDx + 0x8000) >> 16);
            vv = uint32_t((vRow + x0 * vDx + 0x8000) >> 16);
            dzv = (zRow + x0 * zDx + 0x80) >> 8;
        } else {
            // Planes of finite values over rows within ±2^20: far inside int64.
            const double ox = double(x0) - double(t.x), oy = double(fy) - double(t.y);
            u = uint32_t(RoundDoubleToInt64(tu + uxs * ox + uys * oy));
            vv = uint32_t(RoundDoubleToInt64(tv + vxs * ox + vys * oy));
            dzv = RoundDoubleToInt64(tz + zxs * ox + zys * oy);
        }
        // Depth is clamped to 0..0xFFFF0000, below the 0xFFFFFFFF far value.
        uint32_t depth = dzv <= 0 ? 0u : dzv >= 4294901760LL ? 4294901760u : uint32_t(dzv);
        uint16_t* pixels = rt.pixels + size_t(y) * rt.pitchPixels;
        uint32_t* z = rt.depth + size_t(y) * rt.depthPitchWords;
        if (!pattern) {
            for (int x = x0; x < x1; ++x) {
                if (depth < z[x]) {
                    pixels[x] = lut[Texel(s, u, vv)];
                    z[x] = depth;
                }
                u += du;
                vv += dv;
                depth += dz;
            }
            continue;
        }
        // Stippling works as in the span rows: row mask by (y + phase) & 7, bit by (x + phase) &
        // 7.
        const uint8_t mask = pattern[(y + phase) & 7];
        for (int x = x0; x < x1; ++x) {
            if (depth < z[x] && ((mask >> ((x + phase) & 7)) & 1)) {
                pixels[x] = lut[Texel(s, u, vv)];
                z[x] = depth;
            }
            u += du;
            vv += dv;
            depth += dz;
        }
    }
}
