// The smaller objects of an object-list scene as the engine keeps them
// (sprites, particle systems, poly grids, dynamic lights), the light a
// position receives, the camera, and the scene description that lists them.
//
// Each record starts with the renderer's record, so that the module's
// pointer to the object is the pointer to the whole; records that point at
// arrays of their own are not copied.
#pragma once

#include <cstdint>
#include <vector>

#include "rastel_host.h"

struct EngineHost;
struct HostTexture;

// The common head of every object: visible, at position, unrotated, scale
// 1, white and opaque, of the type given.
void EngineInitObject(RenderObject* object, RenderObjectType type, const float position[3]);

// A camera-facing sprite of the texture (null: drawn flat) at position; its
// half-size is the texture's size times scale.
RenderSprite EngineMakeSprite(HostTexture* texture, const float position[3], float scale);

// A dynamic light of the colour at position, reaching radius.
RenderDynamicLight EngineMakeDynamicLight(const float position[3], float radius, uint8_t red,
                                          uint8_t green, uint8_t blue);

struct EngineParticleSystem {
    RenderParticleSystem system{};
    std::vector<RenderParticle> particles;
    float spread = 0.0f, height = 0.0f; // of the fountain

    EngineParticleSystem() = default;
    EngineParticleSystem(const EngineParticleSystem&) = delete;
    EngineParticleSystem& operator=(const EngineParticleSystem&) = delete;
};
// A fountain of `count` particles at position, rising up to `height` and
// falling back within `radius` of its axis, each of its own colour; the
// texture (or null) supplies the alpha level. Placed at time 0.
void EngineInitParticles(EngineParticleSystem* ps, uint32_t count, const float position[3],
                         float radius, float height, HostTexture* texture);
// Moves every particle to where it is at timeMs (each on a loop of its own).
void EngineMoveParticles(EngineParticleSystem* ps, float timeMs);

struct EnginePolyGrid {
    RenderPolyGrid grid{};
    std::vector<int8_t> heights;
    std::vector<RenderGridColour> colours; // 256

    EnginePolyGrid() = default;
    EnginePolyGrid(const EnginePolyGrid&) = delete;
    EnginePolyGrid& operator=(const EnginePolyGrid&) = delete;
};
// A grid of width × height points at position (its corner), flat, with
// colours from deep blue (lowest) to white (highest) at the alpha given, and
// the texture (or null) repeated once over the grid.
void EngineInitPolyGrid(EnginePolyGrid* pg, uint32_t width, uint32_t height,
                        const float position[3], HostTexture* texture, uint8_t alpha);
// Sets the heights to travelling waves at timeMs (amplitude 60 steps).
void EngineWavePolyGrid(EnginePolyGrid* pg, float timeMs);

// The light of the world at every position until a world supplies one: one
// colour (0..255 a component) and the byte the fog reads.
struct EngineLight {
    float rgb[3] = {128.0f, 128.0f, 128.0f};
    uint8_t alpha = 255;
};
// A RenderLightAtFn: user is an EngineLight.
void EngineLightAt(void* user, const float position[3], float rgb[3], uint8_t* alpha);

// The quaternion (x, y, z, w) of a camera at eye looking at target with the
// world's +y up on screen (when the view is straight up or down, +z is up
// instead). The renderer takes p_cam = R(q) · (p − eye).
void EngineLookAt(const float eye[3], const float target[3], float rotation[4]);

// An object-list scene over the whole width × height window, fields of view
// of 90° across the wider side (the other narrower in proportion), far
// distance 5000, with the camera at eye looking at target, the objects
// listed, the light lookup of `light` (null: none), model ambient 64 and
// model directional 128 a component, and colour scale 1.
SceneDescription EngineObjectScene(int width, int height, const float eye[3], const float target[3],
                                   RenderObject* const* objects, int count, EngineLight* light);

// One frame: clears the back buffer, brackets RenderScene with BeginScene
// and EndScene, and presents it. False without a mode.
bool EngineDrawScene(EngineHost* host, SceneDescription* scene);
