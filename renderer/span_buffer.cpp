#include "span_buffer.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "console_vars.h"
#include "frame_buffer.h"
#include "mode_setup.h"
#include "poly_pipeline.h"
#include "rastel_context.h"
#include "render_scene.h"
#include "textures.h"

const float g_levelScale[9] = {1.0f,     0.5f,      0.25f,      0.125f,     0.0625f,
                               0.03125f, 0.015625f, 0.0078125f, 0.00390625f};

namespace {

struct SpanSurface;

struct SpanEdge {
    SpanEdge* next;           // the row list it starts in
    int32_t lastRow;          // exclusive
    int32_t x, xStep;         // 16.16
    int32_t light, lightStep; // lookup row 0..31 in 16.16
    float w, wStep;           // 1 / z
    float uw, uwStep, vw, vwStep;
    SpanSurface* surface;
};

struct SpanSurface {
    SpanSurface* next; // active surface list, largest key first
    SpanSurface* prev;
    const WorldPolygon* polygon; // null for a sky-box face
    SoftTexture* texture;        // null: drawn flat
    SpanEdge* leftEdge;          // of the current row
    SpanEdge* rightEdge;
    uint32_t key;
    int32_t level;
    int32_t inside; // toggled at each of its edges
    int32_t hasPlanes;
    uint16_t flatColour;
    WorldSpanPlanes planes;
};
static_assert(sizeof(SpanSurface) <= kSpanSurfaceSize, "a surface fits its pool element");

} // namespace

// Outside the unnamed namespace: the context names it.
struct SpanBuffer {
    SpanEdge edges[kSpanEdgePool];
    SpanEdge* rowStart[kMaxSpanRows];
    SpanEdge* active[kSpanEdgePool];
    int edgeCount;
    uint32_t key;
};

namespace {

#if RASTEL_COUNT_WRITES
inline void CountWrites(SpanBufferState& sb, int width, int y, int pa, int pb) {
    uint8_t* row = sb.pixelWrites.data() + size_t(y) * size_t(width);
    for (int x = pa; x < pb; ++x)
        if (++row[x] == 2) ++sb.stats.pixelsRewritten;
}
#else
inline void CountWrites(SpanBufferState&, int, int, int, int) {}
#endif

inline int32_t FixClamp(double f) {
    if (!(f > -2147483000.0)) return -2147483000;
    if (f > 2147483000.0) return 2147483000;
    return int32_t(std::lround(f));
}

// Sutherland–Hodgman against one screen edge; every field of a projected
// vertex is affine in screen space, so linear interpolation is exact.
int ClipScreen(const ClipVertex* in, int n, ClipVertex* out, int axis, float bound,
               bool keepBelow) {
    auto inside = [&](const ClipVertex& v) {
        const float c = axis == 0 ? v.x : v.y;
        return keepBelow ? c <= bound : c >= bound;
    };
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const ClipVertex& a = in[i == 0 ? n - 1 : i - 1];
        const ClipVertex& b = in[i];
        const bool ia = inside(a), ib = inside(b);
        if (ia != ib) {
            const float ca = axis == 0 ? a.x : a.y, cb = axis == 0 ? b.x : b.y;
            const float t = (bound - ca) / (cb - ca);
            ClipVertex r = a;
            r.x = a.x + (b.x - a.x) * t;
            r.y = a.y + (b.y - a.y) * t;
            r.z = a.z + (b.z - a.z) * t;
            r.w = a.w + (b.w - a.w) * t;
            r.u = a.u + (b.u - a.u) * t; // u·w for these vertices, see below
            r.v = a.v + (b.v - a.v) * t;
            r.red = uint8_t(std::lround(a.red + (float(b.red) - float(a.red)) * t));
            if (axis == 0)
                r.x = bound;
            else
                r.y = bound;
            out[m++] = r;
        }
        if (ib) out[m++] = b;
    }
    return m;
}

// Edges of the projected polygon into the row lists. u and v of the
// vertices are already multiplied by w. False when no side covers a row.
bool AddEdges(SpanBuffer& b, const RasterTarget& target, const ClipVertex* v, int count,
              SpanSurface* surface) {
    const int height = target.height < kMaxSpanRows ? target.height : kMaxSpanRows;
    const double maxX = double(target.width);
    const int firstEdge = b.edgeCount;
    for (int i = 0; i < count; ++i) {
        const ClipVertex& p = v[i == 0 ? count - 1 : i - 1];
        const ClipVertex& c = v[i];
        // A pixel belongs to a polygon when its centre (x + 0.5, y + 0.5)
        // lies inside, so that the view's first and last rows and columns
        // are covered too.
        const float rowP = std::ceil(p.y - 0.5f), rowC = std::ceil(c.y - 0.5f);
        if (rowP == rowC) continue;
        const ClipVertex& t = rowP < rowC ? p : c;
        const ClipVertex& o = rowP < rowC ? c : p;
        int first = int(std::min(rowP, rowC)), last = int(std::max(rowP, rowC));
        if (last > height) last = height;
        if (first < 0) first = 0;
        if (first >= last) continue;
        const double dy = double(o.y) - double(t.y);
        const double dxdy = (double(o.x) - double(t.x)) / dy;
        const double skip = double(first) + 0.5 - double(t.y);
        // Stored less a half pixel, so that a pixel's centre test is a ceiling.
        double x = double(t.x) + skip * dxdy - 0.5;
        x = x < -0.5 ? -0.5 : x > maxX ? maxX : x;
        const float lightTop = float(t.red >> 3), lightBottom = float(o.red >> 3);
        const double dl = (double(lightBottom) - double(lightTop)) / dy;
        SpanEdge& e = b.edges[b.edgeCount++];
        e.lastRow = last;
        e.x = FixClamp(x * 65536.0);
        e.xStep = FixClamp(dxdy * 65536.0);
        e.light = FixClamp((lightTop + skip * dl) * 65536.0);
        e.lightStep = FixClamp(dl * 65536.0);
        const float fdy = float(dy), fskip = float(skip);
        e.wStep = (o.w - t.w) / fdy;
        e.w = t.w + fskip * e.wStep;
        e.uwStep = (o.u - t.u) / fdy;
        e.uw = t.u + fskip * e.uwStep;
        e.vwStep = (o.v - t.v) / fdy;
        e.vw = t.v + fskip * e.vwStep;
        e.surface = surface;
        e.next = b.rowStart[first];
        b.rowStart[first] = &e;
    }
    return b.edgeCount > firstEdge;
}

// Takes a surface with the next key; null when the pool cannot grow.
SpanSurface* TakeSurface(RastelContext& ctx) {
    auto* s = static_cast<SpanSurface*>(PoolTake(&ctx.pools.surface));
    if (!s) return nullptr;
    std::memset(s, 0, sizeof *s);
    s->key = ctx.spanBuffer.buffer->key--;
    return s;
}

bool Finite(const ClipVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.w) && std::isfinite(v.u) &&
           std::isfinite(v.v);
}

// Adds a surface and its edges for projected vertices whose u and v are
// already multiplied by w; gives the surface back when no edge was made.
bool AddSurface(RastelContext& ctx, const RasterTarget& target, const ClipVertex* v, int n,
                SpanSurface* surface) {
    SpanBufferState& sb = ctx.spanBuffer;
    if (!AddEdges(*sb.buffer, target, v, n, surface)) {
        PoolGive(&ctx.pools.surface, surface);
        return false;
    }
    ++sb.stats.polygonsAdded;
    sb.stats.edgesUsed = uint32_t(sb.buffer->edgeCount);
    return true;
}

// The light (16.16 rows) and the edge's u·w, v·w, w at x of this row,
// interpolated between the surface's two edges of the row.
struct EdgeValues {
    double light, w, uw, vw;
};
EdgeValues ValuesAt(const SpanSurface* s, double x) {
    const SpanEdge* l = s->leftEdge;
    const SpanEdge* r = s->rightEdge ? s->rightEdge : l;
    const double x0 = l->x / 65536.0, x1 = r->x / 65536.0;
    const double t = x1 > x0 ? (x - x0) / (x1 - x0) : 0.0;
    const double tc = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
    auto lerp = [&](double a, double b) { return a + (b - a) * tc; };
    return {lerp(l->light, r->light), lerp(l->w, r->w), lerp(l->uw, r->uw), lerp(l->vw, r->vw)};
}

// Draws pixels [pa, pb) of row y for surface s.
void DrawSurfaceSpan(RastelContext& ctx, const RasterTarget& target, const SpanSurface* s, int y,
                     int pa, int pb) {
    const int width = target.width;
    SpanBufferState& sb = ctx.spanBuffer;
    if (pa < 0) pa = 0;
    if (pb > width) pb = width;
    if (pb <= pa) return;
    CountWrites(sb, width, y, pa, pb);
    WorldSpan span{};
    span.y = y;
    span.left = pa << 16;
    span.right = (pb - 1) << 16;
    const EdgeValues a = ValuesAt(s, pa), z = ValuesAt(s, pb - 1);
    span.leftLight = FixClamp(a.light);
    span.rightLight = FixClamp(z.light);
    span.planes = s->hasPlanes ? &s->planes : nullptr;
    if (!s->hasPlanes) {
        const double wa = a.w != 0.0 ? a.w : 1.0, wz = z.w != 0.0 ? z.w : 1.0;
        span.leftU = FixClamp(a.uw / wa * 65536.0);
        span.leftV = FixClamp(a.vw / wa * 65536.0);
        span.rightU = FixClamp(z.uw / wz * 65536.0);
        span.rightV = FixClamp(z.vw / wz * 65536.0);
    }
    const bool flat = !s->texture;
    const TextureBinding& binding = ctx.textures.binding;
    if (flat) {
        UnbindTexture(ctx);
    } else if (binding.texture != s->texture || binding.level != s->level) {
        BindTexture(ctx, s->texture, s->level);
    }
    uint16_t* row = target.pixels + size_t(y) * target.pitchPixels;
    uint32_t* depth = target.depth + size_t(y) * target.depthPitchWords;
    // A one-pixel span is drawn two pixels wide (the routine draws nothing
    // narrower); the neighbour gets back what it had, so that each pixel
    // belongs to one surface only.
    int neighbour = -1;
    uint16_t savedPixel = 0;
    uint32_t savedDepth = 0;
    if (pb - pa == 1) {
        span.rightLight = span.leftLight;
        span.rightU = span.leftU;
        span.rightV = span.leftV;
        if (pa + 1 < width) {
            neighbour = pa + 1;
            span.right = neighbour << 16;
        } else if (pa > 0) {
            neighbour = pa - 1;
            span.left = neighbour << 16;
        } else {
            // A target one pixel wide.
            depth[0] = s->hasPlanes
                           ? DepthToFixed(s->planes.depthY * float(y) + s->planes.depthOrigin)
                           : 0xFFFFFFFFu;
            if (flat) row[0] = s->flatColour;
            ++sb.stats.spansDrawn;
            return;
        }
        savedPixel = row[neighbour];
        savedDepth = depth[neighbour];
    }
    DrawWorldSpan(ctx, target, &span);
    ++sb.stats.spansDrawn;
    if (flat)
        for (int x = pa; x < pb; ++x)
            row[x] = s->flatColour;
    if (neighbour >= 0) {
        row[neighbour] = savedPixel;
        depth[neighbour] = savedDepth;
    }
}

void FillFarDepth(const RasterTarget& target, int y, int pa, int pb) {
    if (pa < 0) pa = 0;
    if (pb > target.width) pb = target.width;
    uint32_t* depth = target.depth + size_t(y) * target.depthPitchWords;
    for (int x = pa; x < pb; ++x)
        depth[x] = 0xFFFFFFFFu;
}

// First pixel at or right of a 16.16 x.
inline int PixelAt(int32_t x) {
    return int((int64_t(x) + 0xFFFF) >> 16);
}

void InsertSurface(SpanSurface** head, SpanSurface* s) {
    SpanSurface* prev = nullptr;
    SpanSurface* at = *head;
    while (at && at->key > s->key) {
        prev = at;
        at = at->next;
    }
    s->prev = prev;
    s->next = at;
    if (at) at->prev = s;
    if (prev)
        prev->next = s;
    else
        *head = s;
}

void RemoveSurface(SpanSurface** head, SpanSurface* s) {
    if (s->prev)
        s->prev->next = s->next;
    else
        *head = s->next;
    if (s->next) s->next->prev = s->prev;
    s->next = s->prev = nullptr;
}

} // namespace

bool EnsureSpanBuffer(RastelContext& ctx) {
    ObjectPool& surfaces = ctx.pools.surface;
    if (surfaces.elementSize == 0 && !PoolInitGrow(&surfaces, ctx.host, kSpanSurfaceSize, 512, 512))
        return false;
    SpanBuffer*& buffer = ctx.spanBuffer.buffer;
    if (!buffer) buffer = static_cast<SpanBuffer*>(RenAllocZeroed(ctx.host, sizeof(SpanBuffer)));
    return buffer != nullptr;
}

void ResetSpanBuffer(RastelContext& ctx) {
    SpanBufferState& sb = ctx.spanBuffer;
    sb.stats = SpanBufferStats{};
    if (!sb.buffer) return;
    std::memset(sb.buffer->rowStart, 0, sizeof sb.buffer->rowStart);
    sb.buffer->edgeCount = 0;
    sb.buffer->key = kFirstSurfaceKey;
    PoolReset(&ctx.pools.surface);
}

void FreeSpanBuffer(RastelContext& ctx) {
    RenFree(ctx.spanBuffer.buffer);
    ctx.spanBuffer.buffer = nullptr;
}

bool WorldPlaneGradients(const ViewSetup& v, const WorldPlane& plane, const WorldSurface& surface,
                         float scale, WorldSpanPlanes* out) {
    // Normals and texture axes map into the scaled camera space by
    // diag(tx, ty, 1) · R (the inverse transpose of the camera transform).
    auto toCam = [&](const float a[3], double r[3]) {
        for (int i = 0; i < 3; ++i)
            r[i] = double(v.rotation[i][0]) * a[0] + double(v.rotation[i][1]) * a[1] +
                   double(v.rotation[i][2]) * a[2];
        r[0] *= v.tx;
        r[1] *= v.ty;
    };
    double n[3], s[3], t[3];
    toCam(plane.normal, n);
    toCam(surface.axisS, s);
    toCam(surface.axisT, t);
    // n_c · p_cam = k for the points of the plane.
    const double k = double(plane.distance) - (double(plane.normal[0]) * v.camera[0] +
                                               double(plane.normal[1]) * v.camera[1] +
                                               double(plane.normal[2]) * v.camera[2]);
    if (!(std::fabs(k) > 1e-6)) return false;
    const double px = v.projX, py = v.projY, cx = v.cx, cy = v.cy;
    // A vector a of camera space gives a · (x/z, y/z, 1) as a screen plane.
    auto screenPlane = [&](const double a[3], double* gx, double* gy, double* g0) {
        *gx = a[0] / px;
        *gy = -a[1] / py;
        *g0 = a[2] - a[0] * cx / px + a[1] * cy / py;
    };
    double wX, wY, w0;
    screenPlane(n, &wX, &wY, &w0);
    wX /= k;
    wY /= k;
    w0 /= k;
    auto texturePlane = [&](const double a[3], const float axis[3], float offset, float* gx,
                            float* gy, float* g0) {
        const double base = double(axis[0]) * v.camera[0] + double(axis[1]) * v.camera[1] +
                            double(axis[2]) * v.camera[2] + offset;
        double ax, ay, a0;
        screenPlane(a, &ax, &ay, &a0);
        *gx = float((base * wX + ax) * scale);
        *gy = float((base * wY + ay) * scale);
        *g0 = float((base * w0 + a0) * scale);
    };
    out->wX = float(wX);
    out->wY = float(wY);
    out->wOrigin = float(w0);
    texturePlane(s, surface.axisS, surface.offsetS, &out->aX, &out->aY, &out->aOrigin);
    texturePlane(t, surface.axisT, surface.offsetT, &out->bX, &out->bY, &out->bOrigin);
    const double qn = double(v.Q) * v.nearZ;
    out->depthX = float(-qn * wX);
    out->depthY = float(-qn * wY);
    out->depthOrigin = float(v.Q - qn * w0);
    return std::isfinite(out->wX) && std::isfinite(out->wY) && std::isfinite(out->wOrigin) &&
           std::isfinite(out->aOrigin) && std::isfinite(out->bOrigin);
}

bool AddWorldPolygon(RastelContext& ctx, const ViewSetup& view, const WorldPolygon* polygon) {
    SpanBufferState& sb = ctx.spanBuffer;
    if (!sb.buffer || !polygon) return false;
    const int count = polygon->vertexCount;
    if (count < 3 || count > kMaxSpanPolygonVertices) return false;
    if (sb.buffer->edgeCount >= kSpanEdgesNearlyFull) {
        ++sb.stats.polygonsDropped;
        return false;
    }
    ClipVertex vertices[kMaxSpanPolygonVertices];
    for (int i = 0; i < count; ++i)
        vertices[i] = WorldClipVertex(polygon->vertices[i], polygon->vertices[i].position);
    if (polygon->lights) {
        const float plane[4] = {polygon->plane.normal[0], polygon->plane.normal[1],
                                polygon->plane.normal[2], polygon->plane.distance};
        ApplyDynamicLights(vertices, count, plane, polygon->lights);
    }
    for (int i = 0; i < count; ++i)
        TransformVertex(view, &vertices[i]);
    ClipVertex* list = vertices;
    const int n = ClipToMask(ctx, view, &list, count, polygon->clipMask);
    if (n < 3) return false;
    // A clipped polygon gains a side per plane: refuse one the pool cannot hold.
    if (sb.buffer->edgeCount + n > kSpanEdgePool) {
        ++sb.stats.polygonsDropped;
        return false;
    }
    float nearestW = 0.0f;
    for (int i = 0; i < n; ++i) {
        ProjectVertex(view, &list[i]);
        if (!Finite(list[i])) return false;
        if (list[i].w > nearestW) nearestW = list[i].w;
    }

    const WorldSurface* surface = polygon->surface;
    SoftTexture* texture = nullptr;
    int level = 0;
    if (!ctx.cv.DrawFlat && surface && surface->texture)
        texture = static_cast<SoftTexture*>(surface->texture->moduleTexture);
    float scale = 1.0f;
    if (texture && BindTexture(ctx, texture, WorldTextureLevel(ctx, nearestW))) {
        level = ctx.textures.binding.level;
        scale = ctx.textures.binding.scale;
    } else {
        texture = nullptr;
    }
    SpanSurface* s = TakeSurface(ctx);
    if (!s) return false;
    s->polygon = polygon;
    s->texture = texture;
    s->level = level;
    s->flatColour = uint16_t(ctx.cv.ShowSplits ? polygon->identity
                             : surface         ? surface->identity
                                               : 0);
    if (surface) {
        s->hasPlanes = WorldPlaneGradients(view, polygon->plane, *surface, scale, &s->planes);
    }
    if (!s->hasPlanes) {
        // No usable plane (edge-on): its depth from the vertices instead.
        SpanGradients g;
        if (FitGradients(ctx, list, n, &g)) {
            s->planes = WorldSpanPlanes{g.wX, g.wY, g.wOrigin, 0,        0,        0,
                                        0,    0,    0,         g.depthX, g.depthY, g.depthOrigin};
            s->hasPlanes = 1;
        }
    }
    return AddSurface(ctx, view.target, list, n, s);
}

bool AddFlatDepthPolygon(RastelContext& ctx, const ViewSetup& view, const ClipVertex* projected,
                         int count, SoftTexture* texture, int level, const int clipRect[4]) {
    SpanBufferState& sb = ctx.spanBuffer;
    if (!sb.buffer || !projected || count < 3 || count > kMaxSpanPolygonVertices) return false;
    if (sb.buffer->edgeCount >= kSpanEdgesNearlyFull) {
        ++sb.stats.polygonsDropped;
        return false;
    }
    // The clip below adds at most one vertex per side.
    ClipVertex a[kMaxSpanPolygonVertices + 4], b[kMaxSpanPolygonVertices + 4];
    for (int i = 0; i < count; ++i) {
        if (!Finite(projected[i])) return false;
        a[i] = projected[i];
        // Carry u·w and v·w, which are affine on the screen.
        a[i].u = projected[i].u * projected[i].w;
        a[i].v = projected[i].v * projected[i].w;
    }
    int n = count;
    n = ClipScreen(a, n, b, 0, float(clipRect[0]), false);
    n = ClipScreen(b, n, a, 0, float(clipRect[2]), true);
    n = ClipScreen(a, n, b, 1, float(clipRect[1]), false);
    n = ClipScreen(b, n, a, 1, float(clipRect[3]), true);
    if (n < 3 || sb.buffer->edgeCount + n > kSpanEdgePool) return false;
    if (texture && BindTexture(ctx, texture, level))
        level = ctx.textures.binding.level;
    else
        texture = nullptr;
    SpanSurface* s = TakeSurface(ctx);
    if (!s) return false;
    s->texture = texture;
    s->level = level;
    return AddSurface(ctx, view.target, a, n, s);
}

void ProcessSpanBuffer(RastelContext& ctx, const RasterTarget& target) {
    SpanBufferState& sb = ctx.spanBuffer;
    if (!sb.buffer || !target.pixels || !target.depth) return;
    SpanBuffer& b = *sb.buffer;
    const int height = target.height < kMaxSpanRows ? target.height : kMaxSpanRows;
    const int width = target.width;
    const int32_t maxX = width << 16;
#if RASTEL_COUNT_WRITES
    sb.pixelWrites.assign(size_t(width) * size_t(height), 0);
    sb.stats.pixelsCounted = uint32_t(size_t(width) * size_t(height));
#endif
    int activeCount = 0;
    SpanEdge** active = b.active;
    for (int y = 0; y < height; ++y) {
        // Drop the finished edges, step the rest, keep them sorted by x.
        int kept = 0;
        for (int i = 0; i < activeCount; ++i) {
            SpanEdge* e = active[i];
            if (y >= e->lastRow) continue;
            int64_t x = int64_t(e->x) + e->xStep;
            e->x = int32_t(x < 0 ? 0 : x > maxX ? maxX : x);
            e->light += e->lightStep;
            e->w += e->wStep;
            e->uw += e->uwStep;
            e->vw += e->vwStep;
            int j = kept++;
            while (j > 0 && active[j - 1]->x > e->x) {
                active[j] = active[j - 1];
                --j;
            }
            active[j] = e;
        }
        activeCount = kept;
        // New edges of this row, each before the first edge with a greater x.
        for (SpanEdge* e = b.rowStart[y]; e; e = e->next) {
            if (e->lastRow <= y || activeCount == kSpanEdgePool) continue;
            int j = activeCount++;
            while (j > 0 && active[j - 1]->x > e->x) {
                active[j] = active[j - 1];
                --j;
            }
            active[j] = e;
        }

        // Each surface's two edges of this row, for its light and texture.
        for (int i = 0; i < activeCount; ++i) {
            SpanSurface* s = active[i]->surface;
            s->inside ^= 1;
            if (s->inside) {
                s->leftEdge = active[i];
                s->rightEdge = nullptr;
            } else {
                s->rightEdge = active[i];
            }
        }
        for (int i = 0; i < activeCount; ++i)
            active[i]->surface->inside = 0;

        SpanSurface* head = nullptr;
        int from = 0; // first pixel not yet resolved
        for (int i = 0; i < activeCount; ++i) {
            SpanEdge* e = active[i];
            SpanSurface* s = e->surface;
            SpanSurface* front = head;
            s->inside ^= 1;
            if (s->inside)
                InsertSurface(&head, s);
            else
                RemoveSurface(&head, s);
            if (head == front) continue;
            const int to = PixelAt(e->x);
            if (to > from) {
                if (front)
                    DrawSurfaceSpan(ctx, target, front, y, from, to);
                else
                    FillFarDepth(target, y, from, to);
                from = to;
            }
        }
        if (head) {
            // Unbalanced edges (a surface left open): draw it to the row's end.
            DrawSurfaceSpan(ctx, target, head, y, from, width);
            from = width;
            for (SpanSurface* s = head; s;) {
                SpanSurface* next = s->next;
                s->inside = 0;
                s->next = s->prev = nullptr;
                s = next;
            }
        }
        FillFarDepth(target, y, from, width);
    }
}
