#include "particles.h"

#include <cmath>

#include "console_vars.h"
#include "frame_buffer.h"
#include "mode_setup.h"
#include "model_draw.h"
#include "object_passes.h"
#include "poly_pipeline.h"
#include "stipple.h"
#include "textures.h"

ParticleDrawStats g_particleStats;

namespace {

// One batch's particles in camera space, with their colours.
struct BatchParticle {
    float x, y, z;
    uint16_t colour;
};
BatchParticle g_batch[kParticleBatch];

float MaxScale(const RenderObject& o) {
    return std::fmax(std::fabs(o.scale[0]),
                     std::fmax(std::fabs(o.scale[1]), std::fabs(o.scale[2])));
}

} // namespace

void ParticleTypeFrame(void) {
    QueueEmpty(&g_queues.particles, &g_objectQueuePool);
    g_particleStats = ParticleDrawStats{};
}

void QueueParticleSystem(RenderObject* object) {
    if (!g_cv.DrawParticles) return;
    const RenderParticleSystem* system = reinterpret_cast<const RenderParticleSystem*>(object);
    if (!AllFinite(object->position, 3) || !AllFinite(object->scale, 3)) return;
    const float radius = MaxScale(*object) * system->radius;
    uint32_t mask;
    if (!SphereClipMask(object->position, std::isfinite(radius) ? radius : 0.0f, &mask)) return;
    QueuePush(&g_queues.particles, &g_objectQueuePool, object);
}

void FillParticleDiamond(int cx, int cy, int size, uint16_t colour, uint32_t depth,
                         const uint8_t* pattern) {
    const int left = int(g_view.left), top = int(g_view.top);
    // The view's right and bottom are 0.1 inside its last pixel.
    int right = int(g_view.right) + 1, bottom = int(g_view.bottom) + 1;
    right = right < g_raster.width ? right : g_raster.width;
    bottom = bottom < g_raster.height ? bottom : g_raster.height;
    const int l0 = left > 0 ? left : 0, t0 = top > 0 ? top : 0;
    for (int dy = -size; dy <= size; ++dy) {
        const int y = cy + dy;
        if (y < t0 || y >= bottom) continue;
        const int half = size - (dy < 0 ? -dy : dy);
        int x0 = cx - half, x1 = cx + half;
        x0 = x0 < l0 ? l0 : x0;
        x1 = x1 >= right ? right - 1 : x1;
        uint16_t* pixels = g_raster.pixels + size_t(y) * g_raster.pitchPixels;
        uint32_t* z = g_raster.depth + size_t(y) * g_raster.depthPitchWords;
        const uint8_t rowMask = pattern ? StippleRowMask(pattern, y) : 0xFF;
        for (int x = x0; x <= x1; ++x) {
            if (pattern && !StipplePixel(rowMask, x)) continue;
            if (depth < z[x]) {
                z[x] = depth;
                pixels[x] = colour;
            }
        }
    }
}

void DrawParticleSystem(const RenderParticleSystem* system) {
    const RenderObject& o = system->object;
    if (!system->particles || system->particleCount == 0 || !g_raster.pixels || !g_raster.depth)
        return;
    if (!AllFinite(o.position, 3) || !AllFinite(o.scale, 3) || !std::isfinite(system->particleSize))
        return;
    // 1. The texture only supplies its alpha level.
    SoftTexture* texture =
        system->texture ? static_cast<SoftTexture*>(system->texture->moduleTexture) : nullptr;
    int alpha = o.alpha;
    if (texture && BindTexture(texture, 0)) alpha = int(o.alpha * texture->alphaLevel / 15);
    UnbindTexture();
    const uint8_t* pattern = alpha < 255 ? StipplePatternForAlpha(alpha) : nullptr;
    const uint8_t systemColour[3] = {o.red, o.green, o.blue};
    float scale[3];
    for (int i = 0; i < 3; ++i)
        scale[i] = float(systemColour[i]) / 255.0f * g_scene.colourScale[i];

    // The system's space (position, rotation, scale) to camera space.
    float x = o.rotation[0], y = o.rotation[1], z = o.rotation[2], w = o.rotation[3];
    if (!AllFinite(o.rotation, 4)) x = y = z = 0.0f, w = 1.0f;
    float r[3][3];
    QuaternionMatrix(x, y, z, w, r);
    float m[3][4];
    const float(*toCam)[3] = g_view.toCamera;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i][j] = (toCam[i][0] * r[0][j] + toCam[i][1] * r[1][j] + toCam[i][2] * r[2][j]) *
                      o.scale[j];
        m[i][3] = toCam[i][0] * (o.position[0] - g_view.camera[0]) +
                  toCam[i][1] * (o.position[1] - g_view.camera[1]) +
                  toCam[i][2] * (o.position[2] - g_view.camera[2]);
    }
    const float sizeScale = (g_view.right - g_view.left) * system->particleSize * 0.5f / g_view.tx;

    for (uint32_t first = 0; first < system->particleCount; first += kParticleBatch) {
        const uint32_t rest = system->particleCount - first;
        const uint32_t count = rest < kParticleBatch ? rest : kParticleBatch;
        if (g_particleStats.batches < 8)
            g_particleStats.batchSizes[g_particleStats.batches] = count;
        ++g_particleStats.batches;
        // 2. Camera space, whole particles inside the view only.
        int kept = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const RenderParticle& p = system->particles[first + k];
            const float* q = p.position;
            const float cx = m[0][0] * q[0] + m[0][1] * q[1] + m[0][2] * q[2] + m[0][3];
            const float cy = m[1][0] * q[0] + m[1][1] * q[1] + m[1][2] * q[2] + m[1][3];
            const float cz = m[2][0] * q[0] + m[2][1] * q[1] + m[2][2] * q[2] + m[2][3];
            if (!(cz > g_view.nearZ && cz < g_view.farZ && cx > -cz && cx < cz && cy > -cz &&
                  cy < cz))
                continue;
            BatchParticle& b = g_batch[kept++];
            b.x = cx;
            b.y = cy;
            b.z = cz;
            b.colour =
                Pack555(int(p.red * scale[0]), int(p.green * scale[1]), int(p.blue * scale[2]));
        }
        // 3., 4. Project and fill.
        for (int k = 0; k < kept; ++k) {
            const BatchParticle& b = g_batch[k];
            const float pw = 1.0f / b.z;
            const float sx = g_view.cx + g_view.projX * b.x * pw;
            const float sy = g_view.cy - g_view.projY * b.y * pw;
            const float depth = g_view.Q * (1.0f - g_view.nearZ * pw);
            const float size = pw * sizeScale;
            const int isize = size < 4096.0f ? int(size) : 4096;
            const uint32_t zfix = uint32_t(double(depth) * 65535.0 * 65535.0);
            FillParticleDiamond(int(lrintf(sx)), int(lrintf(sy)), isize, b.colour, zfix, pattern);
        }
        g_particleStats.particlesDrawn += uint32_t(kept);
    }
}

void DrawParticleSystems(const SceneDescription*) {
    if (!g_cv.DrawParticles) return;
    for (QueueNode* node = g_queues.particles.head; node; node = node->next)
        DrawParticleSystem(reinterpret_cast<const RenderParticleSystem*>(node->object));
}
