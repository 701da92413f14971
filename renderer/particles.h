// Particle systems (type 6): many small flat-coloured particles, each a
// diamond centred on its projected position, drawn in batches.
#pragma once

#include <cstdint>

#include "rastel_host.h"

struct RastelContext;
struct ViewSetup;
struct ObjectQueues;

constexpr int kParticleBatch = 700;

// What the frame's particle drawing did, for the tests.
struct ParticleDrawStats {
    uint32_t batches;        // batches of this frame
    uint32_t batchSizes[8];  // particles of the first eight batches
    uint32_t particlesDrawn; // particles that passed the view test
};

// One batch's particles in camera space, with their colours.
struct BatchParticle {
    float x, y, z;
    uint16_t colour;
};

struct ParticleState {
    ParticleDrawStats stats;
    BatchParticle batch[kParticleBatch];
};

void ParticleTypeFrame(RastelContext& ctx); // the list emptied
// Queued when DrawParticles is set and the bounding sphere is not outside
// the view.
void QueueParticleSystem(RastelContext& ctx, const ViewSetup& view, ObjectQueues& queues,
                         RenderObject* object);
void DrawParticleSystems(RastelContext& ctx, const ViewSetup& view, const ObjectQueues& queues,
                         const SceneDescription* scene);
// Draws one system in the view.
void DrawParticleSystem(RastelContext& ctx, const ViewSetup& view,
                        const RenderParticleSystem* system);
// Fills the diamond of half-height `size` rows centred on pixel (cx, cy)
// with `colour` at `depth`, inside the view rectangle; stippled with
// `pattern` when given.
void FillParticleDiamond(const RastelContext& ctx, const ViewSetup& view, int cx, int cy, int size,
                         uint16_t colour, uint32_t depth, const uint8_t* pattern);
