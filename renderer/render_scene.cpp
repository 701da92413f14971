/*
 * Draws one host scene into the back buffer and provides the body of the diagnostic test-polygon
 * export. RenderSceneSlot rereads the console variables and rebuilds the lookups if brightness
 * changed. It then sets up the view and, depending on the scene kind, runs the world pass or only
 * clears the view's depth, then draws the object passes. DrawTestPolygons uses the same view
 * set-up and depth clear. It then sends each caller polygon through transform, clip, projection
 * and DrawPolygon, picking a span routine for each polygon.
 */
#include "render_scene.h"

#include <cmath>

#include "console_vars.h"
#include "frame_buffer.h"
#include "module_services.h"
#include "object_passes.h"
#include "palette_lookup.h"
#include "poly_pipeline.h"
#include "rastel_context.h"
#include "span_buffer.h"
#include "spans.h"
#include "textures.h"
#include "world_render.h"

namespace {

// The view rectangle's depth, limited to the buffer.
void ClearViewDepth(RastelContext& ctx, const SceneDescription* scene) {
    // Right and bottom are clamped to the buffer size, so {-10, 0, 700, 480} on 640x480 clears
    // 0..640 by 0..480; an inverted or off-screen rectangle clears nothing.
    int left = scene->viewRect[0], top = scene->viewRect[1];
    int right = scene->viewRect[2], bottom = scene->viewRect[3];
    const int width = int(ctx.back.width), height = int(ctx.back.height);
    left = left < 0 ? 0 : left;
    top = top < 0 ? 0 : top;
    right = right > width ? width : right;
    bottom = bottom > height ? height : bottom;
    if (right > left && bottom > top) ClearDepthRect(ctx, left, top, right, bottom);
}

// The world pass: the span buffer of the world's visible polygons. With
// DrawWorld off the view's depth is cleared so that objects still draw.
void DrawWorldPass(RastelContext& ctx, const SceneDescription* scene) {
    if (ctx.cv.DrawWorld)
        DrawWorld(ctx, scene);
    else
        ClearViewDepth(ctx, scene);
}

} // namespace

int RenderSceneSlot(RastelContext& ctx, SceneDescription* scene) {
    // Every path returns 0, so the result does not tell a skipped scene from a drawn one.
    if (!HaveBackBuffer(ctx) || !scene) return 0;
    // The floating-point precision switch has no counterpart here: float
    // arithmetic is single precision already.
    ReadConsoleVariables(ctx);
    // The console variables are read first so that a changed brightness or draw switch takes
    // effect before the lookups and the view are built.
    RebuildLookupsIfBrightnessChanged(ctx);
    if (!SetUpView(ctx, scene)) return 0;
    // Kind 1 needs a world and runs the world pass; kind 2 only clears the view's depth; any other
    // kind keeps the old depth and goes straight to the objects.
    if (scene->kind == 1) {
        if (!scene->world) return 0;
        DrawWorldPass(ctx, scene);
    } else if (scene->kind == 2) {
        ClearViewDepth(ctx, scene);
    }
    // The timer covers only the object passes.
    TickTimer timer;
    TickStart(&timer);
    DrawObjectPasses(ctx, scene);
    // The world's counters tell the objects' share of a world scene.
    if (scene->kind == 1) ctx.spanBuffer.stats.objectTicks = TickElapsed(&timer);
    return 0;
}

int DrawTestPolygons(RastelContext& ctx, const SceneDescription* scene,
                     const RastelTestPolygon* polygons, int count) {
    // -1 is returned only for a missing back buffer or scene; a failed view set-up returns 0.
    if (!HaveBackBuffer(ctx) || !scene) return -1;
    if (!SetUpView(ctx, scene)) return 0;
    const ViewSetup& view = ctx.view;
    // The depth is cleared first so that the test polygons are depth-tested only against each
    // other.
    ClearViewDepth(ctx, scene);
    if (!polygons) return 0;
    int drawn = 0;
    for (int i = 0; i < count; ++i) {
        const RastelTestPolygon& p = polygons[i];
        // The upper limit of 8 matches the vertices array below; polygons outside 3..8 vertices,
        // or with any other variant, are skipped without a count.
        if (p.vertexCount < 3 || p.vertexCount > 8) continue;
        if (p.variant != RASTEL_SPANS_OPAQUE && p.variant != RASTEL_SPANS_KEYED &&
            p.variant != RASTEL_SPANS_FLAT)
            continue;
        ClipVertex vertices[8] = {};
        bool finite = true;
        for (int k = 0; k < p.vertexCount; ++k) {
            const RastelTestVertex& s = p.vertices[k];
            ClipVertex& d = vertices[k];
            // The finite flag gathers over every vertex, and each vertex is still transformed; a
            // bad polygon is dropped only after the loop.
            finite = finite && std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) &&
                     std::isfinite(s.u) && std::isfinite(s.v);
            d.x = s.x;
            d.y = s.y;
            d.z = s.z;
            d.u = s.u;
            d.v = s.v;
            d.blue = s.blue;
            d.green = s.green;
            d.red = s.red;
            d.alpha = s.alpha;
            TransformVertex(view, &d);
        }
        if (!finite) continue;
        ClipVertex* list = vertices;
        // ClipToMask can point list at other storage, so it is passed by address, and projection
        // and drawing go through list rather than vertices.
        const int n = ClipToMask(ctx, view, &list, p.vertexCount, view.clipMask);
        if (n < 3) continue;
        for (int k = 0; k < n; ++k)
            ProjectVertex(view, &list[k]);

        SoftTexture* texture =
            p.texture ? static_cast<SoftTexture*>(p.texture->moduleTexture) : nullptr;
        // A texture that fails to bind leaves nothing bound, which forces the flat routine below.
        const bool bound = texture && BindTexture(ctx, texture, p.level);
        if (!bound) UnbindTexture(ctx);
        SpanRoutine routine = DrawSpansOpaque;
        uint32_t value = 0;
        // Flat fill is used when the variant asks for it, when DrawFlat is set or when no texture
        // is bound; only that case reads flatColour.
        if (p.variant == RASTEL_SPANS_FLAT || ctx.cv.DrawFlat || !bound) {
            routine = DrawSpansFlat;
            value = p.flatColour;
        } else if (p.variant == RASTEL_SPANS_KEYED) {
            routine = DrawSpansKeyed;
        }
        // Clamps to 0..255, e.g. 300 becomes 255 and -5 becomes 0.
        const int alpha = p.alpha < 0 ? 0 : p.alpha > 255 ? 255 : p.alpha;
        if (DrawPolygon(ctx, view, list, n, value, alpha, p.translucent, routine)) ++drawn;
    }
    // Unbinding at the end keeps the last test texture from staying bound after the export
    // returns.
    UnbindTexture(ctx);
    return drawn;
}
