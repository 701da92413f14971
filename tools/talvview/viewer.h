// talvview's viewer: ABC models shown as the engine draws them, through the
// engine host and the renderer module. Everything but the window loop lives
// here, so that the tests drive the very viewer the program shows, without
// a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "display.h"
#include "engine_models.h"
#include "engine_objects.h"
#include "enginehost.h"

extern const char kViewerUsage[];

struct ViewerOptions {
    std::vector<std::string> models;
    std::string skin;      // KRT skin of every model, or ""
    std::string animation; // name, or "": each model's first
    float speed = 1.0f;
    int width = 640, height = 480;
    std::string png; // write one frame here instead of showing a window
    bool havePng = false;
    float frameMs = 0.0f; // time of that frame
    bool headless = false;
    std::string pluginDir;
    std::string sprite; // KRT texture of the sprites, or ""
    int particles = 0;
    bool grid = false;
};

// Reads the command line. 0: *options filled; 1: --help or --version was
// answered on standard output (exit 0); 2: a usage mistake, said in *error.
int ViewerParseArgs(int argc, char** argv, ViewerOptions* options, std::string* error);

struct Viewer {
    EngineHost* host = nullptr;
    int width = 0, height = 0;
    std::vector<std::unique_ptr<EngineModel>> models;
    std::vector<std::unique_ptr<EngineModelInstance>> instances;
    HostTexture* skin = nullptr;
    HostTexture* spriteTexture = nullptr;
    std::vector<RenderSprite> sprites;
    std::unique_ptr<EngineParticleSystem> particles;
    std::unique_ptr<EnginePolyGrid> grid;
    RenderDynamicLight light{};
    bool lightOn = false;
    EngineLight world;
    std::vector<RenderObject*> objects; // rebuilt by ViewerScene

    // The camera orbits the target.
    float target[3] = {0, 0, 0};
    float yaw = 0.0f, pitch = 0.15f, distance = 100.0f;
    float minDistance = 8.0f, maxDistance = 5000.0f;
    float size = 1.0f; // radius of the row of models

    float timeMs = 0.0f;
    float speed = 1.0f;
    bool paused = false;
    bool translucent = false;

    bool consoleOpen = false;
    bool dropNextText = false; // the text of the key that opened the console
    std::string consoleLine;
};

// Loads the models (placed side by side along x, scaled together so the
// row fits the view), the skin, the sprites, particles and grid of the
// options, and aims the camera at the row. The host needs its mode set (the
// skin and sprite texture are uploaded). False with the reason in *error.
bool ViewerSetUp(Viewer* v, EngineHost* host, const ViewerOptions& options, std::string* error);

// Poses every object at the viewer's time and returns the scene to draw,
// listing them; valid until the next call.
SceneDescription ViewerScene(Viewer* v);
// Moves the time on by elapsed real milliseconds (times the speed) unless paused.
void ViewerAdvance(Viewer* v, float elapsedMs);
// Pauses and moves the time to the previous (step < 0) or next keyframe of
// the first model's animation.
void ViewerStepKey(Viewer* v, int step);
// Every instance to its next (step > 0) or previous animation, or to index
// `step` exactly when `absolute`; the time starts again at 0.
void ViewerSwitchAnimation(Viewer* v, int step, bool absolute);

// Handles one input event. Returns 1 when the user asked to quit.
int ViewerHandleEvent(Viewer* v, const DisplayEvent& event);
// The keys, for --help and the h key.
extern const char kViewerKeys[];
