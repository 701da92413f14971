/*
 * Builds the render objects other than the world (sprites, dynamic lights, particle systems and
 * water-like poly grids), sets up a camera looking from an eye toward a target, and drives one
 * frame through the host's render table. Every builder starts from EngineInitObject's defaults.
 * The particle and grid builders keep their arrays in the Engine* wrapper and point the module's
 * record at them. The per-frame movers, EngineMoveParticles and EngineWavePolyGrid, rewrite those
 * arrays in place and repoint the record. EngineObjectScene fills the scene description, and
 * EngineDrawScene calls the render-table entries in a fixed order, skipping any that are null.
 */
#include "engine_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "enginehost.h"

namespace {

// The result is in [0, 1) for negative inputs too; for example, −0.25 gives 0.75.
float Fraction(double x) {
    return static_cast<float>(x - std::floor(x));
}

// A zero-length vector is left as it is; callers test for that case.
void Normalise(float v[3]) {
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= len;
}

void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Returns 0 for a null texture or one with no levels; otherwise it gives the size of the first
// level.
uint32_t TextureSize(HostTexture* t, bool height) {
    if (!t || t->data.levelCount == 0) return 0;
    return height ? t->data.levels[0].height : t->data.levels[0].width;
}

} // namespace

// The rotation is the identity quaternion, stored as x, y, z, w with w at index 3, the same order
// EngineLookAt writes. A null position leaves the object at the origin.
void EngineInitObject(RenderObject* object, RenderObjectType type, const float position[3]) {
    *object = RenderObject{};
    object->flags = RENDER_OBJECT_VISIBLE;
    if (position) std::memcpy(object->position, position, sizeof(object->position));
    object->rotation[3] = 1.0f;
    object->scale[0] = object->scale[1] = object->scale[2] = 1.0f;
    object->red = object->green = object->blue = object->alpha = 255;
    object->type = static_cast<uint8_t>(type);
}

RenderSprite EngineMakeSprite(HostTexture* texture, const float position[3], float scale) {
    RenderSprite s{};
    EngineInitObject(&s.object, RENDER_TYPE_SPRITE, position);
    s.object.scale[0] = s.object.scale[1] = s.object.scale[2] = scale;
    s.texture = texture ? &texture->record : nullptr;
    return s;
}

// The light's colour is carried in the object's colour fields, and alpha stays at 255.
RenderDynamicLight EngineMakeDynamicLight(const float position[3], float radius, uint8_t red,
                                          uint8_t green, uint8_t blue) {
    RenderDynamicLight l{};
    EngineInitObject(&l.object, RENDER_TYPE_LIGHT, position);
    l.object.red = red;
    l.object.green = green;
    l.object.blue = blue;
    l.radius = radius;
    return l;
}

void EngineInitParticles(EngineParticleSystem* ps, uint32_t count, const float position[3],
                         float radius, float height, HostTexture* texture) {
    RenderParticleSystem& s = ps->system;
    s = RenderParticleSystem{};
    EngineInitObject(&s.object, RENDER_TYPE_PARTICLES, position);
    s.texture = texture ? &texture->record : nullptr;
    // A bound on how far a particle can be from its origin. Horizontal reach stays below radius,
    // and height peaks at height, so the distance is at most √(r² + h²); the extra 1 is a margin.
    s.radius = std::sqrt(radius * radius + height * height) + 1.0f;
    s.particleSize = 1.0f;
    ps->spread = radius;
    ps->height = height;
    ps->particles.assign(count, RenderParticle{});
    for (uint32_t i = 0; i < count; ++i) {
        RenderParticle& p = ps->particles[i];
        // From yellow to red along the list, so that each particle keeps its colour.
        float k = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
        p.red = 255;
        p.green = static_cast<uint8_t>(230.0f - 180.0f * k);
        p.blue = static_cast<uint8_t>(60.0f * (1.0f - k));
        p.alpha = 255;
    }
    s.particles = ps->particles.data();
    s.particleCount = count;
    // Sets the particles' positions for time 0, so a new system is drawable at once.
    EngineMoveParticles(ps, 0.0f);
}

// Each particle repeats a 2000 ms arc. s is its progress through the arc. Height is 4·h·s(1−s): 0
// at both ends and h at s = 0.5. Reach grows with s, out to spread times a factor per particle in
// [0.5, 1). For example, at 500 ms particle 0 has s = 0.25, height 0.75h and reach 0.125·spread.
void EngineMoveParticles(EngineParticleSystem* ps, float timeMs) {
    constexpr double kPeriod = 2000.0; // ms from the nozzle back to the ground
    double time = std::isfinite(timeMs) ? timeMs : 0.0;
    for (size_t i = 0; i < ps->particles.size(); ++i) {
        RenderParticle& p = ps->particles[i];
        // Phases and directions spread by the golden ratio, so that the
        // particles never line up whatever their number.
        float phase = Fraction(double(i) * 0.6180339887);
        float s = Fraction(time / kPeriod + phase);
        // The angle step is the golden angle in radians.
        float angle = static_cast<float>(i) * 2.3999632f;
        float reach = ps->spread * s * (0.5f + 0.5f * Fraction(double(i) * 0.3819660113));
        p.position[0] = reach * std::cos(angle);
        p.position[1] = ps->height * 4.0f * s * (1.0f - s);
        p.position[2] = reach * std::sin(angle);
    }
    ps->system.particles = ps->particles.data();
    ps->system.particleCount = static_cast<uint32_t>(ps->particles.size());
}

void EngineInitPolyGrid(EnginePolyGrid* pg, uint32_t width, uint32_t height,
                        const float position[3], HostTexture* texture, uint8_t alpha) {
    RenderPolyGrid& g = pg->grid;
    g = RenderPolyGrid{};
    EngineInitObject(&g.object, RENDER_TYPE_POLY_GRID, position);
    g.object.alpha = alpha;
    g.texture = texture ? &texture->record : nullptr;
    pg->heights.assign(size_t(width) * size_t(height), 0);
    g.heights = pg->heights.data();
    g.width = width;
    g.height = height;
    // The texture spans the grid once: its texels over the grid's cells.
    g.textureWidth = width > 1 ? width - 1 : 1;
    g.textureHeight = height > 1 ? height - 1 : 1;
    g.textureScaleU = texture ? static_cast<float>(TextureSize(texture, false)) : 1.0f;
    g.textureScaleV = texture ? static_cast<float>(TextureSize(texture, true)) : 1.0f;
    pg->colours.resize(256);
    // Runs from (40, 80, 160) at entry 0 to (255, 255, 255) at entry 255, with full alpha.
    for (int k = 0; k < 256; ++k) {
        float f = static_cast<float>(k) / 255.0f;
        pg->colours[k] = RenderGridColour{40.0f + 215.0f * f * f, 80.0f + 175.0f * f,
                                          160.0f + 95.0f * f, 255.0f};
    }
    g.colours = pg->colours.data();
}

void EngineWavePolyGrid(EnginePolyGrid* pg, float timeMs) {
    RenderPolyGrid& g = pg->grid;
    double time = std::isfinite(timeMs) ? timeMs / 1000.0 : 0.0;
    for (uint32_t j = 0; j < g.height; ++j)
        for (uint32_t i = 0; i < g.width; ++i) {
            // Each sine is in [−1, 1], so 30·a stays within [−60, 60] and fits int8_t. Heights are
            // stored row by row, j·width + i.
            double a = std::sin(0.45 * i + 2.0 * time) + std::sin(0.3 * j - 1.3 * time);
            pg->heights[size_t(j) * g.width + i] = static_cast<int8_t>(std::lround(30.0 * a));
        }
    g.heights = pg->heights.data();
    // time is in seconds, so the pan moves across one full texture width every 10 s.
    g.panU = static_cast<float>(Fraction(time * 0.1)) * static_cast<float>(g.textureWidth);
}

// Matches the scene's lighting callback. The position is ignored, so every point gets the same
// light; a null user falls back to a default EngineLight.
void EngineLightAt(void* user, const float*, float rgb[3], uint8_t* alpha) {
    const EngineLight* light = static_cast<const EngineLight*>(user);
    static const EngineLight kNone;
    if (!light) light = &kNone;
    for (int i = 0; i < 3; ++i)
        rgb[i] = light->rgb[i];
    if (alpha) *alpha = light->alpha;
}

void EngineLookAt(const float eye[3], const float target[3], float rotation[4]) {
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalise(f);
    // Catches eye == target, where Normalise leaves a zero vector. The negated comparison also
    // catches NaN, which fails every comparison. Both cases give the identity rotation.
    if (!(f[0] * f[0] + f[1] * f[1] + f[2] * f[2] > 0.5f)) {
        rotation[0] = rotation[1] = rotation[2] = 0.0f;
        rotation[3] = 1.0f;
        return;
    }
    float up[3] = {0.0f, 1.0f, 0.0f};
    // When looking almost straight up or down, world up is nearly parallel to forward and the
    // cross product below would vanish, so +z is used as up instead.
    if (std::fabs(f[1]) > 0.999f) up[1] = 0.0f, up[2] = 1.0f;
    // Rows of the rotation: right, up and forward in world coordinates;
    // right = up × forward keeps it a rotation (x right, y up, z ahead).
    float r[3], u[3];
    Cross(up, f, r);
    Normalise(r);
    Cross(f, r, u);
    const float m[3][3] = {{r[0], r[1], r[2]}, {u[0], u[1], u[2]}, {f[0], f[1], f[2]}};
    // The quaternion of m, with m[0][1] = 2(xy − zw) and m[1][0] = 2(xy + zw),
    // from its largest component for accuracy.
    float trace = m[0][0] + m[1][1] + m[2][2];
    float x, y, z, w;
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        w = 0.25f * s;
        x = (m[2][1] - m[1][2]) / s;
        y = (m[0][2] - m[2][0]) / s;
        z = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;
        w = (m[2][1] - m[1][2]) / s;
        x = 0.25f * s;
        y = (m[0][1] + m[1][0]) / s;
        z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;
        w = (m[0][2] - m[2][0]) / s;
        x = (m[0][1] + m[1][0]) / s;
        y = 0.25f * s;
        z = (m[1][2] + m[2][1]) / s;
    } else {
        float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;
        w = (m[1][0] - m[0][1]) / s;
        x = (m[0][2] + m[2][0]) / s;
        y = (m[1][2] + m[2][1]) / s;
        z = 0.25f * s;
    }
    rotation[0] = x;
    rotation[1] = y;
    rotation[2] = z;
    rotation[3] = w;
}

SceneDescription EngineObjectScene(int width, int height, const float eye[3], const float target[3],
                                   RenderObject* const* objects, int count, EngineLight* light) {
    SceneDescription scene = EngineDefaultScene(width, height);
    // Square pixels: 90 degrees across the wider side.
    float w = static_cast<float>(width > 0 ? width : 1),
          h = static_cast<float>(height > 0 ? height : 1);
    if (w >= h)
        scene.fovY = 2.0f * std::atan(h / w);
    else
        scene.fovX = 2.0f * std::atan(w / h);
    scene.farZ = 5000.0f;
    std::memcpy(scene.cameraPos, eye, sizeof(scene.cameraPos));
    EngineLookAt(eye, target, scene.cameraRot);
    scene.objects = const_cast<RenderObject**>(objects);
    scene.objectCount = count;
    // The lighting callback is installed only when a light is given.
    if (light) {
        scene.lightAt = EngineLightAt;
        scene.lightAtUser = light;
    }
    for (int i = 0; i < 3; ++i) {
        scene.modelAmbient[i] = 64.0f;
        scene.modelDirectional[i] = 128.0f;
    }
    return scene;
}

bool EngineDrawScene(EngineHost* host, SceneDescription* scene) {
    // Nothing is drawn, and the call returns false, until a display mode is active.
    if (!host->modeActive) return false;
    const HostRenderTable& t = host->table;
    if (t.ClearBackBuffer) t.ClearBackBuffer(nullptr, 1);
    if (t.BeginScene) t.BeginScene();
    // The scene is stamped after BeginScene and before RenderScene hands it to the module.
    EngineStampScene(host, scene);
    if (t.RenderScene) t.RenderScene(scene);
    if (t.EndScene) t.EndScene();
    if (t.PresentFrame) t.PresentFrame();
    return true;
}
