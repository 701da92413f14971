/*
 * Queues particle systems whose bounding sphere is not outside the view, then draws each queued
 * system by moving its particles into camera space in batches of kParticleBatch. Particles whose
 * centre lies outside the frustum are dropped; the rest are projected and filled as depth-tested
 * diamonds of one colour. ParticleTypeFrame empties the queue and the stats before the visible-set
 * pass calls QueueParticleSystem, and DrawParticleSystems later walks that same queue. The batch
 * buffer and the stats in ctx.particles are shared by every system, so the stats add up over the
 * whole frame. Translucency comes from a stipple pattern, not from blending.
 */
#include "particles.h"

#include <cmath>

#include "console_vars.h"
#include "frame_buffer.h"
#include "mode_setup.h"
#include "model_draw.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "rastel_context.h"
#include "stipple.h"
#include "textures.h"

namespace {

// The largest absolute axis scale, so the sphere still covers the system under uneven or mirrored
// scaling.
float MaxScale(const RenderObject& o) {
    return std::fmax(std::fabs(o.scale[0]),
                     std::fmax(std::fabs(o.scale[1]), std::fabs(o.scale[2])));
}

} // namespace

void ParticleTypeFrame(RastelContext& ctx) {
    QueueEmpty(&ctx.queues.particles, &ctx.pools.objectQueue);
    ctx.particles.stats = ParticleDrawStats{};
}

void QueueParticleSystem(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                         RenderObject* object) {
    if (!ctx.cv.DrawParticles) return;
    const RenderParticleSystem* system = reinterpret_cast<const RenderParticleSystem*>(object);
    // A position or scale that is not finite is rejected before it reaches the sphere test.
    if (!AllFinite(object->position, 3) || !AllFinite(object->scale, 3)) return;
    const float radius = MaxScale(*object) * system->radius;
    uint32_t mask;
    // A radius that overflows or is NaN falls back to 0, which tests the centre point alone. The
    // mask is not kept: drawing tests each particle against the frustum instead.
    if (!SphereClipMask(view, object->position, std::isfinite(radius) ? radius : 0.0f, &mask))
        return;
    QueuePush(&queues.particles, &ctx.pools.objectQueue, object);
}

void FillParticleDiamond(const RastelContext& ctx, const ViewSetup& view, int cx, int cy, int size,
                         uint16_t colour, uint32_t depth, const uint8_t* pattern) {
    const RasterTarget& target = view.target;
    const int phase = ctx.stipplePhase;
    const int left = int(view.left), top = int(view.top);
    // The view's right and bottom are 0.1 inside its last pixel.
    int right = int(view.right) + 1, bottom = int(view.bottom) + 1;
    // For a view rectangle ending at 320, view.right is 319.9, so right becomes 320, one past the
    // last column, and is then capped at the buffer size.
    right = right < target.width ? right : target.width;
    bottom = bottom < target.height ? bottom : target.height;
    // Left and top are clamped to 0, so the diamond is cut to both the view and the buffer.
    const int l0 = left > 0 ? left : 0, t0 = top > 0 ? top : 0;
    for (int dy = -size; dy <= size; ++dy) {
        const int y = cy + dy;
        if (y < t0 || y >= bottom) continue;
        // The half width shrinks by one for each row away from the centre, so size 2 gives rows of
        // 1, 3, 5, 3 and 1 pixels.
        const int half = size - (dy < 0 ? -dy : dy);
        int x0 = cx - half, x1 = cx + half;
        x0 = x0 < l0 ? l0 : x0;
        x1 = x1 >= right ? right - 1 : x1;
        uint16_t* pixels = target.pixels + size_t(y) * target.pitchPixels;
        uint32_t* z = target.depth + size_t(y) * target.depthPitchWords;
        const uint8_t rowMask = pattern ? StippleRowMask(pattern, y, phase) : 0xFF;
        for (int x = x0; x <= x1; ++x) {
            if (pattern && !StipplePixel(rowMask, x, phase)) continue;
            // A smaller depth is nearer; an equal depth does not overwrite.
            if (depth < z[x]) {
                z[x] = depth;
                pixels[x] = colour;
            }
        }
    }
}

void DrawParticleSystem(RastelContext& ctx, const ViewSetup& view,
                        const RenderParticleSystem* system) {
    const RenderObject& o = system->object;
    // With no particles or no colour or depth buffer, nothing is drawn and the stats stay
    // unchanged.
    if (!system->particles || system->particleCount == 0 || !view.target.pixels ||
        !view.target.depth)
        return;
    if (!AllFinite(o.position, 3) || !AllFinite(o.scale, 3) || !std::isfinite(system->particleSize))
        return;
    // 1. The texture only supplies its alpha level.
    SoftTexture* texture =
        system->texture ? static_cast<SoftTexture*>(system->texture->moduleTexture) : nullptr;
    int alpha = o.alpha;
    // The texture's alphaLevel of 0..15 scales the alpha, so alpha 255 at level 8 gives 2040 / 15
    // = 136. The texture is unbound at once because particles are never textured.
    if (texture && BindTexture(ctx, texture, 0)) alpha = int(o.alpha * texture->alphaLevel / 15);
    UnbindTexture(ctx);
    // An alpha of 255 or more draws with no stipple pattern.
    const uint8_t* pattern = alpha < 255 ? StipplePatternForAlpha(alpha) : nullptr;
    const uint8_t systemColour[3] = {o.red, o.green, o.blue};
    float scale[3];
    // Each factor joins the system colour with the scene's colour scale; system red 128 at scale 1
    // gives 0.502, so a particle red of 200 becomes 100.
    for (int i = 0; i < 3; ++i)
        scale[i] = float(systemColour[i]) / 255.0f * ctx.scene.colourScale[i];

    // The system's space (position, rotation, scale) to camera space.
    float r[3][3];
    // m joins the object's rotation and per-axis scale with view.toCamera, so one 3 × 4 product
    // takes a local particle position into camera space.
    ObjectRotationMatrix(o.rotation, r);
    float m[3][4];
    const float(*toCam)[3] = view.toCamera;
    // The fourth column is the object's position relative to the camera, turned by toCamera. Its x
    // and y rows were divided by the half-field tangents, so the frustum sides become x = ±z and y
    // = ±z.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i][j] = (toCam[i][0] * r[0][j] + toCam[i][1] * r[1][j] + toCam[i][2] * r[2][j]) *
                      o.scale[j];
        m[i][3] = toCam[i][0] * (o.position[0] - view.camera[0]) +
                  toCam[i][1] * (o.position[1] - view.camera[1]) +
                  toCam[i][2] * (o.position[2] - view.camera[2]);
    }
    // The particle's screen size at depth 1, later divided by z; a 320-pixel view with
    // particleSize 10 and tx 1 gives 1600, so a particle at z 100 gets size 16.
    const float sizeScale = (view.right - view.left) * system->particleSize * 0.5f / view.tx;
    ParticleDrawStats& stats = ctx.particles.stats;
    BatchParticle* batch = ctx.particles.batch;

    // 1500 particles make batches of 700, 700 and 100.
    for (uint32_t first = 0; first < system->particleCount; first += kParticleBatch) {
        const uint32_t rest = system->particleCount - first;
        const uint32_t count = rest < kParticleBatch ? rest : kParticleBatch;
        // Only the first eight batch sizes are kept, but the batch count goes on rising.
        if (stats.batches < 8) stats.batchSizes[stats.batches] = count;
        ++stats.batches;
        // 2. Camera space, whole particles inside the view only.
        int kept = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const RenderParticle& p = system->particles[first + k];
            const float* q = p.position;
            const float cx = m[0][0] * q[0] + m[0][1] * q[1] + m[0][2] * q[2] + m[0][3];
            const float cy = m[1][0] * q[0] + m[1][1] * q[1] + m[1][2] * q[2] + m[1][3];
            const float cz = m[2][0] * q[0] + m[2][1] * q[1] + m[2][2] * q[2] + m[2][3];
            // The negated test also drops any coordinate that is NaN. Only the centre is tested;
            // the diamond itself is cut to the view when it is filled.
            if (!(cz > view.nearZ && cz < view.farZ && cx > -cz && cx < cz && cy > -cz && cy < cz))
                continue;
            BatchParticle& b = batch[kept++];
            b.x = cx;
            b.y = cy;
            b.z = cz;
            b.colour =
                Pack555(int(p.red * scale[0]), int(p.green * scale[1]), int(p.blue * scale[2]));
        }
        // 3., 4. Project and fill.
        for (int k = 0; k < kept; ++k) {
            const BatchParticle& b = batch[k];
            const float pw = 1.0f / b.z;
            const float sx = view.cx + view.projX * b.x * pw;
            const float sy = view.cy - view.projY * b.y * pw;
            // The same depth mapping as ProjectVertex: 0 at nearZ, rising toward 1 at farZ.
            const float depth = view.Q * (1.0f - view.nearZ * pw);
            const float size = pw * sizeScale;
            // Capping the size at 4096 bounds the fill loops for particles very close to the
            // camera.
            const int isize = size < 4096.0f ? int(size) : 4096;
            // Depth 0..1 maps to 0..65535², about 4.29e9, which still fits in 32 bits.
            const uint32_t zfix = uint32_t(double(depth) * 65535.0 * 65535.0);
            FillParticleDiamond(ctx, view, int(lrintf(sx)), int(lrintf(sy)), isize, b.colour, zfix,
                                pattern);
        }
        stats.particlesDrawn += uint32_t(kept);
    }
}

void DrawParticleSystems(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                         const SceneDescription*) {
    // The setting is checked again here, so clearing it between queueing and drawing stops the
    // drawing.
    if (!ctx.cv.DrawParticles) return;
    for (QueueNode* node = queues.particles.head; node; node = node->next)
        DrawParticleSystem(ctx, view, reinterpret_cast<const RenderParticleSystem*>(node->object));
}
