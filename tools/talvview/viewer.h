// talvview's viewer: ABC models shown as the engine draws them, through the
// engine host and the renderer module, alone (orbiting them) or in a world
// of the level editor (walking through it with a fly camera). Everything but the window loop lives
// here, so that the tests drive the very viewer the program shows, without
// a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "display.h"
#include "engine_models.h"
#include "engine_objects.h"
#include "engine_world.h"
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
    bool stats = false; // one JSON line of counters per drawn world frame
    std::string pluginDir;
    std::string sprite; // KRT texture of the sprites, or ""
    int particles = 0;
    bool grid = false;
    std::string world;                       // a world file (.ed) to walk through, or ""
    std::vector<std::string> textureFolders; // none: the world's own folder
    bool haveCamera = false;
    float camera[5] = {}; // x, y, z, yaw and pitch in degrees
};

// Reads "X,Y,Z,YAW,PITCH" (angles in degrees, pitch from -90 to 90) into
// out. False with the mistake in *error.
bool ViewerParseCamera(const std::string& text, float out[5], std::string* error);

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

    // World mode: the world, where the camera stands (yaw and pitch above
    // are its angles in radians, see EngineWorldCamera) and how far a key moves it.
    struct ReleaseWorld {
        void operator()(EngineWorld* w) const {
            EngineReleaseWorld(w);
            delete w;
        }
    };
    std::unique_ptr<EngineWorld, ReleaseWorld> level;
    std::vector<std::string> warnings; // of loading the world and its models
    float eye[3] = {0, 0, 0};
    float step = 16.0f;

    // The frame-time readout: counters of the frames since the last line.
    bool readout = false;
    RastelGetWorldStatsFn worldStats = nullptr; // null when the module has none
    uint32_t modelTicks = 0, spriteTicks = 0, lightTicks = 0;
    int readoutFrames = 0;
    float readoutMs = 0.0f;
    uint64_t added = 0, dropped = 0, edges = 0, spans = 0;
    uint64_t rewritten = 0; // world pixels drawn twice, by a module that counts them
    bool counted = false;

    bool consoleOpen = false;
    bool dropNextText = false; // the text of the key that opened the console
    std::string consoleLine;
};

// Loads the models (placed side by side along x, scaled together so the
// row fits the view), the skin, the sprites, particles and grid of the
// options, and aims the camera at the row. The host needs its mode set (the
// skin and sprite texture are uploaded). With a world: loads and prepares
// it, puts a model at each of its objects that names a model file (one that
// cannot be loaded is a warning in v->warnings) and the command line's
// models in a row just in front of the start, and stands the camera at
// --camera or the world's start. False with the reason in *error.
bool ViewerSetUp(Viewer* v, EngineHost* host, const ViewerOptions& options, std::string* error);

// Whether the viewer's world has anything to draw (true without a world).
bool ViewerWorldDraws(const Viewer* v);
// Leaves marked visible by the last world frame: those carrying the newest
// scene stamp the module wrote.
size_t ViewerLeavesVisible(const Viewer* v);

// Poses every object at the viewer's time and returns the scene to draw,
// listing them; valid until the next call.
SceneDescription ViewerScene(Viewer* v);
// Moves the time on by elapsed real milliseconds (times the speed) unless paused.
void ViewerAdvance(Viewer* v, float elapsedMs);
// Counts one drawn frame that took elapsedMs for the readout; when it is on,
// prints once a second the frames per second, the renderer's world counters
// (polygons added and dropped, edges, spans, and the pixels drawn twice when
// the module counts them) and the model, sprite and
// light ticks, each an average of a frame.
void ViewerCountFrame(Viewer* v, float elapsedMs);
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
