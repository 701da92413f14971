// Everything the renderer keeps between calls, in one record that every
// stage is handed. The module keeps one for the host's slots; tests and
// benchmarks make their own.
//
// The scene's view is ctx.view; a nested view (the sky's, a model's with a
// lowered near plane) is a copy of it, changed for its purpose and handed to
// the stages in its place, so nothing is saved and restored around it.
#pragma once

#include <cstdint>

#include "console_vars.h"
#include "dynamic_lights.h"
#include "frame_buffer.h"
#include "mode_setup.h"
#include "model_draw.h"
#include "object_passes.h"
#include "object_types.h"
#include "palette_lookup.h"
#include "particles.h"
#include "poly_grids.h"
#include "poly_pipeline.h"
#include "rastel_host.h"
#include "sky.h"
#include "span_buffer.h"
#include "spans.h"
#include "sprites.h"
#include "textures.h"
#include "world_render.h"

struct RastelContext {
    // A context with default settings, empty lists and no mode; the sky's
    // objects drawn through the object passes.
    RastelContext();
    // The lists link through sentinels inside the record: it stays put.
    RastelContext(const RastelContext&) = delete;
    RastelContext& operator=(const RastelContext&) = delete;

    HostRenderTable* host = nullptr; // from RenderDLLSetup; null before it
    ConsoleSettings cv{};
    ConsoleHandles console{};
    ModeState mode{};
    BackBuffer back{};
    DepthBuffer depth{};
    RenderPools pools{};
    PaletteLookupList lookups{};
    TextureState textures{};
    ModelTriangleSource triangleSource{};
    int stipplePhase = 0; // 0 or 1, flipped for every model

    SceneState scene{};
    ViewSetup view{}; // the scene's view
    PipelineScratch pipeline{};

    ObjectTypeHooks objectTypes[kObjectTypeCount]{};
    ObjectQueues queues{};      // the frame's
    bool objectsQueued = false; // the world pass queued this scene's objects
    DynamicLightState lights{};
    ModelState models{};
    SpriteDrawStats spriteStats{};
    ParticleState particles{};
    GridState grids{};

    WorldViewState world{};
    SkyState sky{};
    SpanBufferState spanBuffer{};
};
