/*
 * Draws the frame's queued model instances. DrawModelInstance culls each instance by a bounding
 * sphere and picks a level of detail from camera distance. It then builds a 16-entry colour ramp
 * from ambient, world and dynamic light, puts each node into camera space with a light vector, and
 * lights, optionally warbles and outcodes every vertex. Each visible triangle is then drawn
 * directly or after clipping, textured or flat. Scratch arrays in ctx.models only grow.
 * ModelTypeStart builds the warble table, and ModelTypeFrame resets the light direction, the queue
 * and the statistics each frame.
 */
#include "model_draw.h"

#include <cmath>
#include <cstring>

#include "console_vars.h"
#include "dynamic_lights.h"
#include "mode_setup.h"
#include "module_services.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "rastel_context.h"
#include "spans.h"
#include "stipple.h"
#include "textures.h"

namespace {

void FreeScratch(ModelScratch& scratch) {
    RenFree(scratch.screen);
    RenFree(scratch.camera);
    RenFree(scratch.outcodes);
    RenFree(scratch.nodes);
    RenFree(scratch.nodeLight);
    scratch = ModelScratch{};
}

// Each group grows only when a larger count is asked for, and its old contents are not kept. Any
// failed allocation frees all scratch and zeroes both capacities, so the next call allocates again
// instead of using a half-made set.
bool EnsureScratch(RastelContext& ctx, uint32_t vertices, uint32_t nodes) {
    ModelScratch& scratch = ctx.models.scratch;
    const HostRenderTable* host = ctx.host;
    if (vertices > scratch.vertexCapacity) {
        RenFree(scratch.screen);
        RenFree(scratch.camera);
        RenFree(scratch.outcodes);
        scratch.screen = static_cast<ClipVertex*>(RenAlloc(host, sizeof(ClipVertex) * vertices));
        scratch.camera = static_cast<float(*)[3]>(RenAlloc(host, sizeof(float[3]) * vertices));
        scratch.outcodes = static_cast<uint8_t*>(RenAlloc(host, vertices));
        scratch.vertexCapacity = vertices;
        if (!scratch.screen || !scratch.camera || !scratch.outcodes) {
            FreeScratch(scratch);
            return false;
        }
    }
    if (nodes > scratch.nodeCapacity) {
        RenFree(scratch.nodes);
        RenFree(scratch.nodeLight);
        scratch.nodes = static_cast<float(*)[12]>(RenAlloc(host, sizeof(float[12]) * nodes));
        scratch.nodeLight = static_cast<int32_t(*)[3]>(RenAlloc(host, sizeof(int32_t[3]) * nodes));
        scratch.nodeCapacity = nodes;
        if (!scratch.nodes || !scratch.nodeLight) {
            FreeScratch(scratch);
            return false;
        }
    }
    return true;
}

inline float Clamp(float v, float lo, float hi) {
    // Every comparison with NaN is false, which is why NaN falls through to lo.
    return v > lo ? (v < hi ? v : hi) : lo; // NaN gives lo
}

// The instance's matrix (3 × 4, row-major): translation, rotation, scale.
void InstanceMatrix(const RenderObject& o, float m[12]) {
    float r[3][3];
    ObjectRotationMatrix(o.rotation, r);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i * 4 + j] = r[i][j] * o.scale[j];
        m[i * 4 + 3] = o.position[i];
    }
}

// Projects a camera-space vertex; the depth keeps the view's usual near
// distance even while the clipping near distance is lowered.
inline void ProjectModelVertex(const ViewSetup& view, ClipVertex* p, float x, float y, float z) {
    // z must be positive: callers project only vertices with z > 0, or clipped ones.
    const float w = 1.0f / z;
    p->w = w;
    p->x = view.cx + view.projX * x * w;
    p->y = view.cy - view.projY * y * w;
    // The depth is 0 at nearZ and approaches Q as z grows.
    p->z = view.Q * (1.0f - view.nearZ * w);
}

// The ramp entry a vertex takes: its normal against its node's light vector.
inline int RampIndex(const int8_t n[3], const int32_t l[3]) {
    const int32_t dot = int32_t(n[0]) * l[0] + int32_t(n[1]) * l[1] + int32_t(n[2]) * l[2];
    // The light vector has length 1024. A normal of length 127 along it gives dot 130048, plus
    // 131072, shifted by 14 = entry 15. Facing away gives 1024 >> 14 = entry 0, and perpendicular
    // gives entry 8.
    const int32_t index = (dot + 0x20000) >> 14;
    // Normals longer than 127 would reach past the ramp.
    return index < 0 ? 0 : index > 15 ? 15 : index;
}

// The lighting colour of an instance: base and directional part, 0..255.
void LightingColour(const RastelContext& ctx, const RenderModelInstance* instance, bool tinted,
                    float base[3], float directional[3], int* fogAlpha) {
    const RenderObject& o = instance->object;
    const SceneState& sc = ctx.scene;
    const SceneDescription* scene = sc.scene;
    const uint8_t colour[3] = {o.red, o.green, o.blue};
    for (int i = 0; i < 3; ++i)
        base[i] = (tinted ? 0.0f : float(colour[i])) + scene->modelAmbient[i];
    float world[3] = {0.0f, 0.0f, 0.0f};
    uint8_t alpha = 255;
    // The optional callback supplies a world light and a fog alpha at the model's position;
    // without it they stay black and 255.
    if (scene->lightAt) scene->lightAt(scene->lightAtUser, o.position, world, &alpha);
    // Scene-colour objects ignore world and dynamic light: the directional part fills the room
    // left up to 255, scaled once more.
    if (o.flags & RENDER_OBJECT_SCENE_COLOUR) {
        for (int i = 0; i < 3; ++i) {
            base[i] = Clamp(base[i] * sc.colourScale[i], 0.0f, 255.0f);
            directional[i] = (255.0f - base[i]) * sc.colourScale[i];
        }
    } else {
        if (ctx.cv.LightModels) {
            float lights[3];
            FrameLightsAt(ctx, o.position, lights);
            for (int i = 0; i < 3; ++i)
                base[i] += lights[i];
        }
        for (int i = 0; i < 3; ++i) {
            base[i] = Clamp(base[i] * sc.colourScale[i], 0.0f, 255.0f);
            // The directional part is capped at the room left above base, so no ramp entry passes
            // 255.
            directional[i] = Clamp((world[i] + scene->modelDirectional[i]) * sc.colourScale[i],
                                   0.0f, 255.0f - base[i]);
        }
    }
    *fogAlpha = alpha;
    // With CoolFog on, the scene's fog level is subtracted from the alpha, floored at 0.
    if (ctx.cv.CoolFog) *fogAlpha = alpha > sc.fogLevel ? alpha - sc.fogLevel : 0;
}

// Draws a projected triangle or fan: textured through the model triangle
// rasterizer, else flat in the average ramp colour of its corners.
void DrawFan(RastelContext& ctx, const ViewSetup& view, const ClipVertex* v, int n, bool textured,
             const uint8_t* pattern) {
    // A fan around v[0]; fewer than three vertices draw nothing.
    for (int k = 1; k + 1 < n; ++k) {
        if (textured) {
            DrawModelTriangle(ctx, view.target, &v[0], &v[k], &v[k + 1], pattern);
        } else {
            // Integer average of the corner colours. The flat fill draws at alpha 255 and does not
            // use the stipple pattern.
            const int r = (v[0].red + v[k].red + v[k + 1].red) / 3;
            const int g = (v[0].green + v[k].green + v[k + 1].green) / 3;
            const int b = (v[0].blue + v[k].blue + v[k + 1].blue) / 3;
            const ClipVertex tri[3] = {v[0], v[k], v[k + 1]};
            DrawPolygon(ctx, view, tri, 3, Pack555(r, g, b), 255, 0, DrawSpansFlat);
        }
    }
}

} // namespace

void ModelTypeStart(RastelContext& ctx) {
    ModelState& m = ctx.models;
    const float s = ctx.cv.WarbleScale;
    // Example: WarbleScale 0.8 gives a = 0.1, so the table swings between 0.8 and 1.0. With a
    // scale in 0..1 the peak s + 2a is always 1, and scale 1 gives a constant 1.
    const float a = (1.0f - Clamp(s, 0.0f, 1.0f)) / 2.0f;
    for (int i = 0; i < 32; ++i)
        m.warbleTable[i] = s + a + a * std::sin(2.0f * float(M_PI) * float(i) / 32.0f);
    for (int i = 0; i < 32; ++i)
        m.warbleDelta[i] = m.warbleTable[(i + 1) & 31] - m.warbleTable[i];
    FreeScratch(m.scratch);
}

void ModelTypeStop(RastelContext& ctx) {
    FreeScratch(ctx.models.scratch);
}

void ModelTypeFrame(RastelContext& ctx) {
    ModelState& m = ctx.models;
    const float len = std::sqrt(5.0f);
    // The fixed light direction (0, 2, 1) / √5, of unit length.
    m.lightDirection[0] = 0.0f;
    m.lightDirection[1] = 2.0f / len;
    m.lightDirection[2] = 1.0f / len;
    // Last frame's queue nodes go back to the pool.
    QueueEmpty(&ctx.queues.models, &ctx.pools.queuedObject);
    m.stats = ModelDrawStats{};
}

void QueueModel(RastelContext& ctx, const ViewSetup&, ObjectQueues& queues, RenderObject* object) {
    QueuePush(&queues.models, &ctx.pools.queuedObject, object);
}

int ModelLodLevel(const RastelContext& ctx, const RenderModelDefinition* model, float distance) {
    const float L = ctx.cv.LodScale;
    int level;
    // LodScale scales all three of the model's distances. Example: start 100, step 50, L 1 and
    // distance 220 give 120 / 50 = 2.4, rounded to 2, then LodOffset is added and the sum clamped
    // to 0..lodCount−1. Beyond the maximum distance the result is −1, before any offset.
    if (distance < L * model->lodStartDistance)
        level = 0;
    else if (distance > L * model->lodMaxDistance)
        return -1;
    else {
        const float step = L * model->lodDistancePerLevel;
        const float l =
            step > 0.0f ? std::round((distance - L * model->lodStartDistance) / step) : 0.0f;
        level = l < 1e6f ? int(l) : 1000000; // NaN gives 0
    }
    level += ctx.cv.LodOffset;
    const int levels = model->lodCount > 0 ? int(model->lodCount) : 1;
    return level < 0 ? 0 : level > levels - 1 ? levels - 1 : level;
}

bool ModelTriangleFaces(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c) {
    // Twice the signed screen area, with y pointing down. Back-facing and tiny triangles both fall
    // at or below 1.5.
    return (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y) > 1.5f;
}

int DrawModelInstance(RastelContext& ctx, const ViewSetup& view, RenderModelInstance* instance) {
    RenderObject& o = instance->object;
    const RenderModelDefinition* model = instance->model;
    if (!model || !instance->nodeMatrices || model->nodeCount == 0 || !model->vertices ||
        !model->triangles || !model->triangleUVs)
        return -1;
    if (!AllFinite(o.position, 3) || !AllFinite(o.scale, 3)) return -1;

    // 1. Visibility against the frustum with the blended radius.
    const float maxScale =
        std::fmax(std::fabs(o.scale[0]), std::fmax(std::fabs(o.scale[1]), std::fabs(o.scale[2])));
    // The larger frame radius times the largest absolute scale bounds the model at either frame.
    const float radius = maxScale * std::fmax(instance->frameRadius[0], instance->frameRadius[1]);
    uint32_t mask;
    // mask receives only the planes the sphere crosses. Outcodes are masked by it below, so no
    // clipping happens against planes the sphere lies wholly inside. A non-finite radius is tested
    // as a point.
    if (!SphereClipMask(view, o.position, std::isfinite(radius) ? radius : 0.0f, &mask)) return -1;
    ModelHookRecord hook = {instance, 1, o.flags};
    const SceneDescription* scene = ctx.scene.scene;
    // The hook may change hook.textured and hook.flags, which are read further on. The scene must
    // be set, because it is dereferenced without a check.
    if (scene->modelHook) scene->modelHook(&hook, scene->modelHookUser);

    // 2., 3. Distance and level of detail.
    const float dx = o.position[0] - view.camera[0], dy = o.position[1] - view.camera[1],
                dz = o.position[2] - view.camera[2];
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    const int level = ModelLodLevel(ctx, model, distance);
    // Level k skips the first 2k triangles, so a level that would skip them all is not drawn.
    if (level < 0 || uint32_t(2 * level) >= model->triangleCount) return -1;
    if (!EnsureScratch(ctx, model->vertexCount, model->nodeCount)) return -1;
    ModelState& ms = ctx.models;
    ModelScratch& scratch = ms.scratch;

    // 4.–6. Tint, lighting colour and ramp.
    const bool tinted = ctx.cv.TintModels && (o.flags & RENDER_OBJECT_TINTED) && o.alpha == 255;
    float base[3], directional[3];
    int fogAlpha;
    LightingColour(ctx, instance, tinted, base, directional, &fogAlpha);
    uint8_t ramp[16][3];
    for (int k = 0; k < 16; ++k)
        for (int i = 0; i < 3; ++i)
            ramp[k][i] = uint8_t(
                Clamp(std::round(base[i] + float(k) * directional[i] / 16.0f), 0.0f, 255.0f));

    // 7. Node matrices to camera space and node light vectors.
    float inst[12];
    InstanceMatrix(o, inst);
    const float(*toCam)[3] = view.toCamera;
    for (uint32_t n = 0; n < model->nodeCount; ++n) {
        const float* nm = instance->nodeMatrices[n].m;
        float world[12];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c)
                world[r * 4 + c] =
                    inst[r * 4] * nm[c] + inst[r * 4 + 1] * nm[4 + c] + inst[r * 4 + 2] * nm[8 + c];
            // The column-3 sum is the node's translation turned by the instance. Adding the
            // instance position minus the camera makes the translation camera-relative before the
            // rotation below.
            world[r * 4 + 3] += inst[r * 4 + 3] - view.camera[r];
        }
        float* cm = scratch.nodes[n];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                cm[r * 4 + c] = toCam[r][0] * world[c] + toCam[r][1] * world[4 + c] +
                                toCam[r][2] * world[8 + c];
        float l[3];
        // Multiplying by the transpose of the node's 3×3 puts the light direction in the node's
        // own axes, so stored normals are used without transforming them.
        for (int c = 0; c < 3; ++c)
            l[c] = world[c] * ms.lightDirection[0] + world[4 + c] * ms.lightDirection[1] +
                   world[8 + c] * ms.lightDirection[2];
        const float len = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        // A degenerate or extreme scale falls back to the +x direction.
        if (!(len >= 0.0001f && len <= 10000.0f)) {
            l[0] = 1.0f;
            l[1] = l[2] = 0.0f;
        } else {
            for (float& c : l)
                c /= len;
        }
        for (int c = 0; c < 3; ++c)
            scratch.nodeLight[n][c] = int32_t(lrintf(l[c] * 1024.0f));
    }

    // 8., 9. Vertex lighting and transform.
    const bool warble = ctx.cv.ModelWarble != 0;
    const float warblePhase = float(ctx.scene.counter % 32768u) * ctx.cv.WarbleSpeed * 0.01f;
    const RenderModelVertex* verts = model->vertices;
    const uint32_t vertexCount = model->vertexCount;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const RenderModelVertex& mv = verts[i];
        const float* p = instance->vertexPositions ? instance->vertexPositions[i] : mv.position;
        // An out-of-range node index uses node 0 rather than reading past the scratch arrays.
        const uint32_t node = mv.node < model->nodeCount ? mv.node : 0;
        const float* m = scratch.nodes[node];
        float x = p[0], y = p[1], z = p[2];
        if (warble) {
            // Offsetting the phase by the vertex index puts neighbours out of step. Example: at =
            // 37.25 uses entry 5 plus 0.25 × delta[5].
            const float at = warblePhase + float(i);
            const float whole = std::floor(at);
            const int index = int(std::fmod(whole, 32.0f)) & 31;
            const float f = ms.warbleTable[index] + (at - whole) * ms.warbleDelta[index];
            x *= f;
            y *= f;
            z *= f;
        }
        float* c = scratch.camera[i];
        c[0] = m[0] * x + m[1] * y + m[2] * z + m[3];
        c[1] = m[4] * x + m[5] * y + m[6] * z + m[7];
        c[2] = m[8] * x + m[9] * y + m[10] * z + m[11];
        const uint8_t* colour = ramp[RampIndex(mv.normal, scratch.nodeLight[node])];
        ClipVertex& s = scratch.screen[i];
        s.red = colour[0];
        s.green = colour[1];
        s.blue = colour[2];
        s.alpha = o.alpha;
        s.carried[0] = s.carried[1] = s.carried[2] = 0;
        s.extra = 0;
    }
    // Vertices the level removes take the position they collapse into.
    if (model->replacements && model->lodFirstRemoved) {
        // The level's first removed vertex; every vertex from there on is redirected.
        const uint32_t first = model->lodFirstRemoved[level];
        for (uint32_t i = first; i < vertexCount; ++i) {
            uint32_t r = model->replacements[i];
            // The replacement chain is followed while it stays among removed vertices, for at most
            // 16 hops, so a cycle still ends.
            for (int step = 0; r >= first && r < vertexCount && step < 16; ++step)
                r = model->replacements[r];
            // Out-of-range or self-mapped replacements keep their own position.
            if (r >= vertexCount || r == i) continue;
            std::memcpy(scratch.camera[i], scratch.camera[r], sizeof(float[3]));
        }
    }
    // A model that asks for it is clipped by a view whose near plane is
    // lowered; its vertices still project with the view's own depth scale.
    const bool lowerNear = (hook.flags & RENDER_MODEL_NEAR_CLIP) != 0;
    ViewSetup clipView = view;
    if (lowerNear) clipView.nearZ = 0.01f;
    const float clipNear = clipView.nearZ;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const float* c = scratch.camera[i];
        const float x = c[0], y = c[1], z = c[2];
        uint8_t oc = 0;
        // The frustum planes are x = ±z and y = ±z in camera space. Negated comparisons put NaN
        // coordinates outside every plane.
        if (!(z >= clipNear)) oc |= kClipNear;
        if (!(z <= view.farZ)) oc |= kClipFar;
        if (!(x > -z)) oc |= kClipLeft;
        if (!(y < z)) oc |= kClipTop;
        if (!(x < z)) oc |= kClipRight;
        if (!(y > -z)) oc |= kClipBottom;
        oc &= uint8_t(mask);
        scratch.outcodes[i] = oc;
        // Vertices behind the near plane stay unprojected; triangles using them go through the
        // clipper, which works from camera coordinates.
        if (!(oc & kClipNear) && z > 0.0f) ProjectModelVertex(view, &scratch.screen[i], x, y, z);
    }

    // 10. Hidden nodes.
    bool hidden[256] = {};
    // The list ends at an 0xFF entry or after 256 entries.
    if (instance->hiddenNodes)
        for (int i = 0; i < 256 && instance->hiddenNodes[i] != 0xFF; ++i)
            hidden[instance->hiddenNodes[i]] = true;

    // 11., 12. Skin and translucency.
    SoftTexture* skin =
        instance->skin ? static_cast<SoftTexture*>(instance->skin->moduleTexture) : nullptr;
    bool textured = false;
    // If binding fails, the model is drawn flat.
    if (ctx.cv.TextureModels && !ctx.cv.DrawFlat && hook.textured == 1 && skin)
        textured =
            BindTexture(ctx, skin, SkinTextureLevel(ctx, distance + model->lightingDistance)) != 0;
    float uScale = 0.0f, vScale = 0.0f;
    if (textured) {
        const TextureBinding& binding = ctx.textures.binding;
        const SoftTextureLevel& lv = binding.texture->levels[binding.level];
        uScale = float(lv.width);
        vScale = float(lv.height);
    }
    const uint8_t* pattern = o.alpha < 255 ? StipplePatternForAlpha(o.alpha) : nullptr;
    // The stipple phase flips once per instance, opaque ones included.
    ctx.stipplePhase ^= 1;

    // 13. The level's triangles.
    int drawn = 0;
    const RenderModelTriangle* tris = model->triangles;
    const RenderTriangleUVs* uvs = model->triangleUVs;
    for (uint32_t t = uint32_t(2 * level); t < model->triangleCount; ++t) {
        const RenderModelTriangle& tri = tris[t];
        if (hidden[tri.node]) continue;
        const uint32_t ia = tri.vertices[0], ib = tri.vertices[1], ic = tri.vertices[2];
        const uint8_t oa = scratch.outcodes[ia], ob = scratch.outcodes[ib],
                      oc = scratch.outcodes[ic];
        // All three corners are outside one shared plane, so nothing of the triangle can show.
        if (oa & ob & oc) continue;
        const RenderTriangleUVs& uv = uvs[t];
        const uint32_t idx[3] = {ia, ib, ic};
        if ((oa | ob | oc) == 0) {
            const ClipVertex* s = scratch.screen;
            if (!ModelTriangleFaces(s[ia], s[ib], s[ic])) continue;
            ClipVertex v[3] = {s[ia], s[ib], s[ic]};
            for (int k = 0; k < 3; ++k) {
                v[k].u = uv.uv[k][0] * uScale;
                v[k].v = uv.uv[k][1] * vScale;
            }
            DrawFan(ctx, view, v, 3, textured, pattern);
            ++drawn;
            continue;
        }
        ClipVertex v[3];
        // A partly outside triangle is rebuilt from camera-space coordinates and clipped against
        // clipView's near plane. It is then reprojected with the view's own depth scale.
        for (int k = 0; k < 3; ++k) {
            v[k] = scratch.screen[idx[k]];
            const float* c = scratch.camera[idx[k]];
            v[k].x = c[0];
            v[k].y = c[1];
            v[k].z = c[2];
            v[k].u = uv.uv[k][0] * uScale;
            v[k].v = uv.uv[k][1] * vScale;
        }
        ClipVertex* list = v;
        // ClipToMask may point list at an output array of its own.
        const int n = ClipToMask(ctx, clipView, &list, 3, uint32_t(oa | ob | oc));
        if (n < 3) continue;
        for (int k = 0; k < n; ++k)
            ProjectModelVertex(view, &list[k], list[k].x, list[k].y, list[k].z);
        // The clipped polygon's summed fan area faces the same 1.5 test as ModelTriangleFaces.
        float area = 0.0f;
        for (int k = 1; k + 1 < n; ++k) {
            const ClipVertex &a = list[0], &b = list[k], &c = list[k + 1];
            area += (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
        }
        if (!(area > 1.5f)) continue;
        DrawFan(ctx, view, list, n, textured, pattern);
        ++drawn;
    }
    if (textured) UnbindTexture(ctx);

    ModelDrawStats& stats = ms.stats;
    ++stats.models;
    stats.triangles += uint32_t(drawn);
    stats.level = level;
    stats.textured = textured;
    // The level, ramp and fog alpha are those of the last model drawn, while the counts add up
    // until ModelTypeFrame zeroes them.
    std::memcpy(stats.ramp, ramp, sizeof ramp);
    stats.fogAlpha = fogAlpha;
    return drawn;
}

void DrawQueuedModels(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                      const SceneDescription* scene) {
    // Models are still queued while DrawModels is off; only the drawing is skipped.
    if (!ctx.cv.DrawModels) return;
    for (QueueNode* node = queues.models.head; node; node = node->next) {
        TickTimer timer;
        TickStart(&timer);
        DrawModelInstance(ctx, view, reinterpret_cast<RenderModelInstance*>(node->object));
        AddTicks(scene->modelTicks, &timer);
    }
}
