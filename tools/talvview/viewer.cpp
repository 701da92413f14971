/*
 * Implements the model and world viewer behind talvview: it reads the command line into
 * ViewerOptions, loads models, textures and an optional world through the engine host, builds a
 * SceneDescription each frame, and reacts to window events. A single Viewer carries all shared
 * state: the host, loaded models and their instances, the clock, the orbit camera (target, yaw,
 * pitch, distance) or the world eye, console input, and the readout counters. ViewerSetUp must run
 * before the other Viewer functions, since they read v->host and v->instances. With a world, the
 * command line's models become the first instances, followed by one instance per world placement,
 * and the camera flies through the world instead of orbiting a row of models.
 */
#include "viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>

#include "cli.h"
#include "model.h"

// Printed by -h and --help, followed by kViewerKeys; its exit-status line matches the 0, 1 and 2
// that ViewerParseArgs returns.
const char kViewerUsage[] =
    "usage: talvview MODEL.abc [MODEL2.abc ...] [--skin SKIN.krt] [--anim NAME] [--speed S]\n"
    "                [--size WxH] [--png OUT.png [--frame T]] [--headless] [--plugins DIR]\n"
    "                [--sprite TEX.krt] [--particles N] [--grid]\n"
    "       talvview WORLD.ed [--textures DIR ...] [MODEL.abc ...] [--camera X,Y,Z,YAW,PITCH]\n"
    "                [--png OUT.png] [the model options above]\n"
    "\n"
    "Shows ABC models as the engine draws them, through the software renderer\n"
    "rastel.ren, animated, in a window (or one frame as a PNG). Several models\n"
    "stand side by side; a model without a skin is drawn flat with its vertex\n"
    "lighting. Given a world file of the level editor, walks through the world\n"
    "instead, with the models its objects name and the given ones just in\n"
    "front of its start.\n"
    "\n"
    "      --skin SKIN.krt  the KRT texture every model is skinned with\n"
    "      --anim NAME      the animation to play (default: each model's first)\n"
    "      --speed S        playback speed (default 1; 0 to 100)\n"
    "      --size WxH       the frame's size (default 640x480, 16 to 4096 each)\n"
    "      --png OUT.png    write one frame as an 8-bit RGB PNG (no window)\n"
    "      --frame T        the time of that frame in milliseconds (default 0)\n"
    "      --headless       draw without a window (needs --png)\n"
    "      --stats          print a JSON line of counters for each world frame drawn\n"
    "      --plugins DIR    the folder of rastel.ren (default: this program's folder,\n"
    "                       then ../lib/talverin beside it)\n"
    "      --sprite TEX.krt add two sprites of that texture\n"
    "      --particles N    add a fountain of N particles (0 to 100000)\n"
    "      --grid           add a translucent poly grid of waves below the models\n"
    "      --textures DIR   a folder the world's textures are looked for in (and its\n"
    "                       subfolders); may be given again (default: the world's folder)\n"
    "      --camera X,Y,Z,YAW,PITCH  where the world's camera starts, angles in degrees\n"
    "                       (yaw from +z towards +x, pitch up; default: the world's start)\n"
    "  -h, --help           show this text\n"
    "      --version        show the version\n"
    "\n"
    "Exit status: 0 shown or written, 1 failed, 2 bad command line.\n";

// Shown with --help and again in the terminal by the h key; the world lines apply only after
// HandleWorldKey has taken the key first.
const char kViewerKeys[] =
    "keys: mouse drag or arrows orbit, wheel or PageUp/PageDown zoom, space pause,\n"
    "      a / A next / previous animation, 1..9 animation by number,\n"
    "      , and . previous / next keyframe, [ and ] slower / faster,\n"
    "      t textures, f flat, r translucency, + / - level of detail (LodOffset),\n"
    "      l model lighting (LightModels), k a dynamic light, ~ console line,\n"
    "      F (shift f) frame-time readout once a second, h these keys, Esc or q quit\n"
    "in a world: w / s forward / back, a / d left / right, PageUp / PageDown up / down\n"
    "      (with shift four times as far), mouse drag or arrows look, wheel forward / back\n";

namespace {

// Accepts only a whole, finite number within [lo, hi]; "1.5x" fails because strtof stops at the x
// and leaves *end nonzero. On failure *out keeps its old value.
bool ParseFloat(const std::string& text, float lo, float hi, float* out) {
    char* end = nullptr;
    float f = std::strtof(text.c_str(), &end);
    if (text.empty() || *end != 0 || !std::isfinite(f) || f < lo || f > hi) return false;
    *out = f;
    return true;
}

// Case-insensitive, so "Level.ED" also counts as a world file; a bare ".ed" of exactly three
// characters matches as well.
bool EndsWithEd(const std::string& path) {
    if (path.size() < 3) return false;
    std::string tail = path.substr(path.size() - 3);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".ed";
}

// Multiplies degrees into radians, as used for --camera's yaw and pitch.
constexpr float kDegrees = static_cast<float>(M_PI / 180.0);

// Reads an engine console variable, or returns fallback when the host has no variable of that
// name, so keys still toggle sensibly on a renderer that lacks it.
float VariableValue(Viewer* v, const char* name, float fallback) {
    HostConsoleVariable* var = EngineFindVariable(v->host, name);
    return var ? var->value : fallback;
}

// Sets the variable by running "NAME VALUE" as a console line, then prints that same line as
// feedback; %g turns 2.0 into "LodOffset 2".
void SetVariable(Viewer* v, const char* name, float value) {
    char line[96];
    std::snprintf(line, sizeof(line), "%s %g", name, static_cast<double>(value));
    EngineRunConsoleLine(v->host, line);
    EnginePrint(v->host, line);
}

// Any nonzero value counts as on and becomes 0; zero becomes 1. The fallback decides the first
// flip when the variable is missing, so TextureModels with fallback 1 turns off on the first
// press.
void Toggle(Viewer* v, const char* name, float fallback) {
    SetVariable(v, name, VariableValue(v, name, fallback) != 0.0f ? 0.0f : 1.0f);
}

// Uses only the first instance, so keyframe stepping follows the first model's current animation.
// Returns null for no instances, an animation index past m_nAnims, or a model without animation
// data.
CModelAnim* FirstAnimation(Viewer* v) {
    if (v->instances.empty()) return nullptr;
    EngineModelInstance* inst = v->instances[0].get();
    CModel* m = inst->model->model;
    if (inst->animation >= m->m_nAnims || !m->m_pAnims) return nullptr;
    return &m->m_pAnims[inst->animation];
}

// Where each model goes: a row along x, the models' boxes centred on the
// row's axis, everything scaled so that the largest model has radius 50.
void PlaceModels(Viewer* v) {
    // Worked example with radii 10 and 25 and x boxes -10..10 and -25..25: k is 2, the widths are
    // 40 and 100, positions 20 and 102.5 before centring, row 152.5, and final x positions -56.25
    // and 26.25.
    constexpr float kRadius = 50.0f;
    float largest = 0.0f;
    for (auto& m : v->models)
        largest = std::max(largest, m->model->m_Radius);
    // A zero, negative or non-finite largest radius keeps the models at scale 1 rather than
    // dividing by it.
    float k = largest > 0.0f && std::isfinite(largest) ? kRadius / largest : 1.0f;
    float gap = 0.25f * kRadius, cursor = 0.0f, tallest = 0.0f;
    // Indexes v->models and v->instances side by side, so it relies on ViewerSetUp having made
    // exactly one instance per model in the same order.
    for (size_t i = 0; i < v->instances.size(); ++i) {
        const CModel* m = v->models[i]->model;
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = m->m_Box.m_vMin[a];
            hi[a] = m->m_Box.m_vMax[a];
            // A box with min above max, or with a NaN or infinite bound on that axis, is replaced
            // by the radius cube; the negated comparison also catches NaN.
            if (!(lo[a] <= hi[a]) || !std::isfinite(lo[a]) || !std::isfinite(hi[a]))
                lo[a] = -m->m_Radius, hi[a] = m->m_Radius;
        }
        // Very thin models still get at least half the radius of room so the row does not crowd
        // them together.
        float width = std::max((hi[0] - lo[0]) * k, kRadius * 0.5f);
        RenderObject& o = v->instances[i]->instance.object;
        o.scale[0] = o.scale[1] = o.scale[2] = k;
        o.position[0] = cursor + width / 2 - (lo[0] + hi[0]) / 2 * k;
        o.position[1] = -(lo[1] + hi[1]) / 2 * k;
        o.position[2] = -(lo[2] + hi[2]) / 2 * k;
        tallest = std::max(tallest, (hi[1] - lo[1]) * k);
        cursor += width + gap;
    }
    // Dropping the trailing gap and then shifting every model by half the row centres the row on x
    // = 0.
    float row = cursor > 0.0f ? cursor - gap : 0.0f;
    for (auto& inst : v->instances)
        inst->instance.object.position[0] -= row / 2;
    // v->size is the half-extent the camera and the extras are sized by, never below 25.
    v->size = std::max({row / 2, tallest / 2, kRadius * 0.5f});
    // Far enough that the whole row fits the narrower field of view.
    float aspect = static_cast<float>(std::min(v->width, v->height)) /
                   static_cast<float>(std::max(v->width, v->height));
    // At 640x480 the aspect is 0.75, so a size of 76.25 gives a distance of about 132; the zoom
    // limits then run from 8 to at least 200.
    v->distance = v->size / aspect * 1.2f + 10.0f;
    v->minDistance = 8.0f;
    v->maxDistance = std::max(v->distance * 20.0f, 200.0f);
}

// Positions every extra relative to v->size, so it must run after PlaceModels. The dynamic light
// is always made here, and 'k' decides whether ViewerScene draws it.
void AddExtras(Viewer* v, const ViewerOptions& o) {
    float s = v->size;
    if (v->spriteTexture) {
        // Chosen so that the first mip level's width times the scale is 0.12 of the size: with
        // size 50 and a 64-pixel texture the scale is 0.09375. The max with 1 avoids dividing by a
        // zero width.
        float scale =
            s * 0.12f / static_cast<float>(std::max(1u, v->spriteTexture->data.levels[0].width));
        const float left[3] = {-s * 0.9f, s * 0.7f, 0.0f}, right[3] = {s * 0.9f, s * 0.7f, 0.0f};
        v->sprites.push_back(EngineMakeSprite(v->spriteTexture, left, scale));
        v->sprites.push_back(EngineMakeSprite(v->spriteTexture, right, scale));
    }
    if (o.particles > 0) {
        v->particles = std::make_unique<EngineParticleSystem>();
        const float at[3] = {0.0f, -s * 0.6f, s * 0.5f};
        // The particle count was checked by ViewerParseArgs to be a whole number from 1 to 100000
        // here, so the cast is exact.
        EngineInitParticles(v->particles.get(), static_cast<uint32_t>(o.particles), at, s * 0.5f,
                            s * 1.2f, nullptr);
        v->particles->system.particleSize = 0.6f;
    }
    if (o.grid) {
        v->grid = std::make_unique<EnginePolyGrid>();
        const float corner[3] = {-s * 1.2f, -s * 0.75f, -s * 1.2f};
        // 33 by 33 vertices give 32 cells on each side, which the x and z scale below stretches to
        // 2.4 times the size, running from the corner at -1.2 s to +1.2 s.
        EngineInitPolyGrid(v->grid.get(), 33, 33, corner, nullptr, 160);
        RenderObject& g = v->grid->grid.object;
        g.scale[0] = g.scale[2] = s * 2.4f / 32.0f;
        // The small y scale flattens the grid's wave heights relative to its width.
        g.scale[1] = s * 0.002f;
    }
    const float lightAt[3] = {-s * 0.6f, s * 0.5f, -s * 0.8f};
    // The light sits above, to the left of and behind the row, with a reach of 2.5 times the size
    // and colour 255, 220, 160.
    v->light = EngineMakeDynamicLight(lightAt, s * 2.5f, 255, 220, 160);
}

// Flushes so that typed characters and prompts appear at once even though stdout may be
// line-buffered.
void ConsoleEcho(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Takes every event while the console is open, and always returns 0 so the console never quits the
// viewer. Text events append, and key events edit or submit the line.
int HandleConsole(Viewer* v, const DisplayEvent& e) {
    if (e.type == DISPLAY_EVENT_TEXT) {
        std::string text = e.text;
        // The ~ or ` key that opened the console usually also produces a text event; that one
        // character is swallowed once so it does not start the line. Any key event clears the
        // flag.
        if (v->dropNextText) {
            v->dropNextText = false;
            if (text == "~" || text == "`") return 0;
        }
        v->consoleLine += text;
        ConsoleEcho(text);
        return 0;
    }
    if (e.type != DISPLAY_EVENT_KEY) return 0;
    v->dropNextText = false;
    // Escape abandons the line without running it.
    if (e.key == DISPLAY_KEY_ESCAPE) {
        v->consoleOpen = false;
        v->consoleLine.clear();
        ConsoleEcho("\n");
    } else if (e.key == DISPLAY_KEY_BACKSPACE) {
        // Example: "é" is stored as bytes C3 A9; the loop removes A9 as a continuation byte, and
        // the following pop removes C3. "\b \b" then blanks one terminal cell.
        if (!v->consoleLine.empty()) {
            // Whole UTF-8 characters: continuation bytes go with their lead.
            while (!v->consoleLine.empty() && (v->consoleLine.back() & 0xC0) == 0x80)
                v->consoleLine.pop_back();
            if (!v->consoleLine.empty()) v->consoleLine.pop_back();
            ConsoleEcho("\b \b");
        }
    } else if (e.key == DISPLAY_KEY_RETURN) {
        // The line is copied and cleared before it runs, so a command that reopens the console
        // starts with an empty line.
        ConsoleEcho("\n");
        std::string line = v->consoleLine;
        v->consoleLine.clear();
        v->consoleOpen = false;
        // As the engine runs console lines: through the host's service.
        if (v->host->table.RunConsoleCommand)
            v->host->table.RunConsoleCommand(line.c_str());
        else
            EngineRunConsoleLine(v->host, line);
    }
    return 0;
}

// The camera's forward and right directions (see EngineWorldCamera).
void CameraAxes(const Viewer* v, float forward[3], float right[3]) {
    // Yaw turns from +z towards +x and pitch tilts up. Right stays level, so strafing never
    // changes height; at yaw 0, forward is +z and right is +x.
    float cp = std::cos(v->pitch);
    forward[0] = std::sin(v->yaw) * cp;
    forward[1] = std::sin(v->pitch);
    forward[2] = std::cos(v->yaw) * cp;
    right[0] = std::cos(v->yaw);
    right[1] = 0.0f;
    right[2] = -std::sin(v->yaw);
}

// Moves the world eye only; the orbit camera of the model view has its own target and distance.
void Move(Viewer* v, const float direction[3], float amount) {
    for (int k = 0; k < 3; ++k)
        v->eye[k] += direction[k] * amount;
}

// remainder keeps yaw in [-pi, pi] however long the user turns. Pitch stops at 1.55 rad, just
// short of straight up or down, where forward and up would line up.
void Look(Viewer* v, float yaw, float pitch) {
    v->yaw = std::remainder(v->yaw + yaw, static_cast<float>(2 * M_PI));
    v->pitch = std::clamp(v->pitch + pitch, -1.55f, 1.55f);
}

// The keys that fly the camera in a world; false for every other key.
bool HandleWorldKey(Viewer* v, const DisplayEvent& e) {
    // Keys are matched before the model-view switch in ViewerHandleEvent, so in a world 'a'
    // strafes instead of changing animation and PageUp/PageDown move instead of zooming.
    float forward[3], right[3];
    const float up[3] = {0, 1, 0};
    CameraAxes(v, forward, right);
    float step = e.shift ? v->step * 4 : v->step;
    switch (e.key) {
    case 'w':
        Move(v, forward, step);
        return true;
    case 's':
        Move(v, forward, -step);
        return true;
    case 'a':
        Move(v, right, -step);
        return true;
    case 'd':
        Move(v, right, step);
        return true;
    case DISPLAY_KEY_PAGE_UP:
        Move(v, up, step);
        return true;
    case DISPLAY_KEY_PAGE_DOWN:
        Move(v, up, -step);
        return true;
    case DISPLAY_KEY_LEFT:
        Look(v, -0.1f, 0.0f);
        return true;
    case DISPLAY_KEY_RIGHT:
        Look(v, 0.1f, 0.0f);
        return true;
    case DISPLAY_KEY_UP:
        Look(v, 0.0f, 0.1f);
        return true;
    case DISPLAY_KEY_DOWN:
        Look(v, 0.0f, -0.1f);
        return true;
    default:
        return false;
    }
}

bool SetUpWorld(Viewer* v, const ViewerOptions& o, std::string* error) {
    EngineWorldOptions wo;
    wo.textureFolders = o.textureFolders;
    // Without --textures, the world's own folder is searched, or "." when the path has no slash.
    if (wo.textureFolders.empty()) {
        size_t slash = o.world.find_last_of('/');
        wo.textureFolders.push_back(slash == std::string::npos ? "." : o.world.substr(0, slash));
    }
    // Ownership passes from the returned unique_ptr into v->level; a null result means
    // EngineLoadWorld failed and has filled *error.
    v->level.reset(EngineLoadWorld(v->host, o.world, wo, &v->warnings, error).release());
    if (!v->level) return false;
    EngineWorld* w = v->level.get();
    if (!EnginePrepareWorld(v->host, w)) {
        *error = o.world + ": the renderer did not prepare the world";
        return false;
    }
    // Its placements: each model file loaded once, an instance at each object.
    std::vector<std::pair<std::string, EngineModel*>> loaded;
    // Placements marked sky are collected here, so the loop further down can send them to the sky
    // view instead of into a leaf.
    std::vector<RenderObject*> sky; // drawn in the sky view, not in a leaf
    // Each distinct model file is loaded once, found by a linear search in `loaded`, and shared by
    // every placement that names it. A file that fails to load adds a warning and skips that
    // placement only.
    for (const EngineWorldPlacement& p : w->placements) {
        EngineModel* model = nullptr;
        for (auto& [path, m] : loaded)
            if (path == p.modelFile) model = m;
        if (!model) {
            std::string why;
            std::unique_ptr<EngineModel> m = EngineLoadModelFile(p.modelFile, &why);
            if (!m) {
                v->warnings.push_back("Warning: no model at " + p.name + ": " + why);
                continue;
            }
            model = m.get();
            loaded.emplace_back(p.modelFile, model);
            // World models are appended after the command line's, so v->models[i] for i below
            // o.models.size() still belongs to the i-th command-line model.
            v->models.push_back(std::move(m));
        }
        auto inst = std::make_unique<EngineModelInstance>();
        // World instances get no skin; the --skin texture is passed only for the command-line
        // models in ViewerSetUp.
        EngineInitInstance(inst.get(), model, nullptr);
        RenderObject& obj = inst->instance.object;
        std::memcpy(obj.position, p.position, sizeof(obj.position));
        std::memcpy(obj.rotation, p.rotation, sizeof(obj.rotation));
        if (p.sky) sky.push_back(&obj);
        v->instances.push_back(std::move(inst));
    }
    // The command line's models (the first instances, made by ViewerSetUp):
    // a row across the start's view, a little ahead of it.
    const EngineWorldCamera& start = w->start;
    v->yaw = start.yaw;
    // Pitch is zeroed only so that the row built below lies level along the start's heading; the
    // real camera angles are set after placement.
    v->pitch = 0.0f;
    float forward[3], right[3];
    CameraAxes(v, forward, right);
    size_t count = o.models.size();
    float width = 0.0f, ahead = 40.0f;
    // Each model takes 2.2 radii of row width, and the row sits at least 40 units and at least
    // three radii ahead. Radii 10 and 20 give a width of 66, ahead 60, and centres at -22 and 11
    // along the right axis.
    for (size_t i = 0; i < count; ++i) {
        float r = v->models[i]->model->m_Radius;
        if (!std::isfinite(r) || r < 0.0f) r = 0.0f;
        width += 2.2f * r;
        ahead = std::max(ahead, 3.0f * r);
    }
    float cursor = -width / 2;
    for (size_t i = 0; i < count; ++i) {
        float r = v->models[i]->model->m_Radius;
        r = std::isfinite(r) && r > 0.0f ? 1.1f * r : 0.0f;
        cursor += r;
        RenderObject& obj = v->instances[i]->instance.object;
        for (int k = 0; k < 3; ++k)
            obj.position[k] = start.position[k] + forward[k] * ahead + right[k] * cursor;
        cursor += r;
    }
    // Every instance, command-line or placed, enters the world here; placement happens after all
    // positions are final.
    for (auto& inst : v->instances) {
        RenderObject* obj = &inst->instance.object;
        if (std::find(sky.begin(), sky.end(), obj) != sky.end())
            EngineWorldAddSkyObject(w, obj);
        else
            EngineWorldPlaceObject(w, obj);
    }

    // --camera overrides the start position and angles; its degrees are converted here, while the
    // start's angles are used as stored.
    if (o.haveCamera) {
        for (int k = 0; k < 3; ++k)
            v->eye[k] = o.camera[k];
        v->yaw = o.camera[3] * kDegrees;
        v->pitch = o.camera[4] * kDegrees;
    } else {
        std::memcpy(v->eye, start.position, sizeof(v->eye));
        v->yaw = start.yaw;
        v->pitch = start.pitch;
    }
    float diagonal = 0.0f;
    for (int k = 0; k < 3; ++k)
        diagonal += (w->boxMax[k] - w->boxMin[k]) * (w->boxMax[k] - w->boxMin[k]);
    // Movement steps scale with the world's bounding-box diagonal: a diagonal of 4000 gives 50,
    // clamped to 4..256 so small and huge worlds stay usable.
    v->step = std::clamp(std::sqrt(diagonal) / 80.0f, 4.0f, 256.0f);
    return true;
}

} // namespace

// Example: "0,10,-5,90,15" passes. Each number must end exactly at a comma, and the last exactly
// at the end of the text, so spaces, "1,2,3,4" or a sixth number fail. out stays untouched on any
// error.
bool ViewerParseCamera(const std::string& text, float out[5], std::string* error) {
    float f[5];
    const char* p = text.c_str();
    for (int i = 0; i < 5; ++i) {
        char* end = nullptr;
        f[i] = std::strtof(p, &end);
        bool last = i == 4;
        if (end == p || !std::isfinite(f[i]) || *end != (last ? 0 : ',')) {
            *error = "--camera needs X,Y,Z,YAW,PITCH: five numbers, the angles in degrees, not \"" +
                     text + "\"";
            return false;
        }
        p = end + (last ? 0 : 1);
    }
    // Only the pitch is range-checked; any finite yaw is accepted and later wrapped by Look.
    if (f[4] < -90.0f || f[4] > 90.0f) {
        *error = "--camera: the pitch must be from -90 to 90 degrees, not \"" + text + "\"";
        return false;
    }
    std::memcpy(out, f, sizeof(f));
    return true;
}

// Returns 0 to go on, 1 to exit successfully after --help or --version, and 2 for a bad command
// line with *error set. The returns use the comma operator: the message is assigned and the 2 is
// returned.
int ViewerParseArgs(int argc, char** argv, ViewerOptions* o, std::string* error) {
    bool haveFrame = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&](std::string* out) {
            // An empty next argument counts as missing, so `--png ""` is rejected instead of
            // naming an empty file.
            if (i + 1 >= argc || argv[i + 1][0] == 0) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        // Non-option arguments ending in .ed become the world, and anything else is a model; a
        // second world is an error.
        if (!IsOption(arg)) {
            if (!EndsWithEd(arg)) {
                o->models.push_back(arg);
            } else if (o->world.empty()) {
                o->world = arg;
            } else {
                return *error = "one world at a time: " + o->world + " and " + arg, 2;
            }
        } else if (arg == "--textures") {
            if (!value(&v)) return *error = "missing folder after --textures", 2;
            o->textureFolders.push_back(v);
        } else if (arg == "--camera") {
            if (!value(&v)) return *error = "missing X,Y,Z,YAW,PITCH after --camera", 2;
            if (!ViewerParseCamera(v, o->camera, error)) return 2;
            o->haveCamera = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kViewerUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(kViewerKeys, stdout);
            return 1;
        } else if (arg == "--version") {
            std::printf("%s\n", VersionLine("talvview").c_str());
            return 1;
        } else if (arg == "--skin") {
            if (!value(&o->skin)) return *error = "missing file name after --skin", 2;
        } else if (arg == "--anim") {
            if (!value(&o->animation)) return *error = "missing name after --anim", 2;
        } else if (arg == "--speed") {
            if (!value(&v) || !ParseFloat(v, 0.0f, 100.0f, &o->speed))
                return *error = "--speed needs a number from 0 to 100, not \"" + v + "\"", 2;
        } else if (arg == "--size") {
            if (!value(&v) || !EngineParseSize(v, &o->width, &o->height))
                return *error = "--size needs WIDTHxHEIGHT, 16 to 4096 each, not \"" + v + "\"", 2;
        } else if (arg == "--png") {
            if (!value(&o->png)) return *error = "missing file name after --png", 2;
            o->havePng = true;
        } else if (arg == "--frame") {
            if (!value(&v) || !ParseFloat(v, -1e9f, 1e9f, &o->frameMs))
                return *error = "--frame needs a time in milliseconds, not \"" + v + "\"", 2;
            haveFrame = true;
        } else if (EngineParsePluginsOption(argc, argv, &i, &o->pluginDir, error)) {
            if (!error->empty()) return 2;
        } else if (arg == "--stats") {
            o->stats = true;
        } else if (arg == "--headless") {
            o->headless = true;
        } else if (arg == "--sprite") {
            if (!value(&o->sprite)) return *error = "missing file name after --sprite", 2;
        } else if (arg == "--particles") {
            float n = 0;
            // Parsed as a float and then checked for a fraction, so "12.5" and "1e3.5" are refused
            // while "1e3" gives 1000.
            if (!value(&v) || !ParseFloat(v, 0.0f, 100000.0f, &n) || n != std::floor(n))
                return *error = "--particles needs a count from 0 to 100000, not \"" + v + "\"", 2;
            o->particles = static_cast<int>(n);
        } else if (arg == "--grid") {
            o->grid = true;
        } else {
            return *error = "unknown option " + arg, 2;
        }
    }
    // Cross-checks made after the whole line is read, so option order does not matter.
    if (o->world.empty()) {
        if (o->models.empty()) return *error = "no model or world given", 2;
        if (!o->textureFolders.empty()) return *error = "--textures needs a world (WORLD.ed)", 2;
        if (o->haveCamera) return *error = "--camera needs a world (WORLD.ed)", 2;
    } else if (!o->sprite.empty() || o->particles > 0 || o->grid) {
        return *error = "--sprite, --particles and --grid are for models alone, not in a world", 2;
    }
    if (o->headless && !o->havePng)
        return *error = "--headless needs --png OUT.png: nothing would be shown", 2;
    if (haveFrame && !o->havePng) return *error = "--frame needs --png OUT.png", 2;
    // Compares the PNG path with every input file named, so a slip such as --png MODEL.abc cannot
    // overwrite an input.
    if (o->havePng) {
        std::vector<std::string> inputs = o->models;
        for (const std::string* s : {&o->skin, &o->sprite, &o->world})
            if (!s->empty()) inputs.push_back(*s);
        std::string same = InputNamedAsOutput(o->png, inputs);
        if (!same.empty()) return *error = "the PNG would overwrite " + same, 2;
    }
    return 0;
}

bool ViewerSetUp(Viewer* v, EngineHost* host, const ViewerOptions& o, std::string* error) {
    v->host = host;
    // A display mode that is already active sets the frame size and overrides --size.
    v->width = host->modeActive ? static_cast<int>(host->mode.width) : o.width;
    v->height = host->modeActive ? static_cast<int>(host->mode.height) : o.height;
    v->speed = o.speed;
    for (const std::string& path : o.models) {
        std::unique_ptr<EngineModel> m = EngineLoadModelFile(path, error);
        if (!m) return false;
        v->models.push_back(std::move(m));
    }
    if (!o.skin.empty()) {
        v->skin = EngineLoadKrtFile(host, o.skin, error);
        if (!v->skin) return false;
        if (!EngineUploadTexture(host, v->skin)) {
            *error = o.skin + ": the renderer did not take the texture";
            return false;
        }
    }
    if (!o.sprite.empty()) {
        v->spriteTexture = EngineLoadKrtFile(host, o.sprite, error);
        if (!v->spriteTexture) return false;
        if (!EngineUploadTexture(host, v->spriteTexture)) {
            *error = o.sprite + ": the renderer did not take the texture";
            return false;
        }
    }
    // The named animation need only exist in one model; models without it keep the animation
    // EngineInitInstance gave them. The error fires only if no model has it.
    bool found = o.animation.empty();
    for (auto& m : v->models) {
        auto inst = std::make_unique<EngineModelInstance>();
        EngineInitInstance(inst.get(), m.get(), v->skin);
        if (!o.animation.empty()) {
            int a = EngineFindAnimation(m.get(), o.animation);
            if (a >= 0) {
                inst->animation = static_cast<uint32_t>(a);
                found = true;
            }
        }
        v->instances.push_back(std::move(inst));
    }
    if (!found) {
        *error = "no animation \"" + o.animation + "\" in " +
                 (o.models.size() == 1 ? o.models[0] : "any of the models");
        return false;
    }
    v->timeMs = o.frameMs;
    // The statistics entry point is optional: worldStats stays null when the library lacks it, and
    // ViewerCountFrame then prints timing only.
    if (host->library)
        v->worldStats =
            reinterpret_cast<RastelGetWorldStatsFn>(dlsym(host->library, "RastelGetWorldStats"));
    // A world replaces the row layout and the extras, which ViewerParseArgs already refuses
    // alongside a world.
    if (!o.world.empty()) return SetUpWorld(v, o, error);
    PlaceModels(v);
    AddExtras(v, o);
    return true;
}

// Rebuilds v->objects on every call, posing each instance at v->timeMs. The returned scene points
// into v->objects and the Viewer's tick counters, so it is valid only while the Viewer lives and
// until the next call.
SceneDescription ViewerScene(Viewer* v) {
    v->objects.clear();
    for (auto& inst : v->instances) {
        EnginePoseInstance(inst.get(), inst->animation, v->timeMs);
        inst->instance.object.alpha = v->translucent ? 128 : 255;
        v->objects.push_back(&inst->instance.object);
    }
    for (RenderSprite& s : v->sprites)
        v->objects.push_back(&s.object);
    if (v->particles) {
        EngineMoveParticles(v->particles.get(), v->timeMs);
        v->objects.push_back(&v->particles->system.object);
    }
    if (v->grid) {
        EngineWavePolyGrid(v->grid.get(), v->timeMs);
        v->objects.push_back(&v->grid->grid.object);
    }
    // In a world the list built above is not passed on, because the instances were placed into the
    // world in SetUpWorld. The dynamic light is never added there.
    if (v->level) {
        // The world's objects are in its leaves, not in a list.
        SceneDescription scene = EngineWorldScene(v->level.get(), v->width, v->height, v->eye[0],
                                                  v->eye[1], v->eye[2], v->yaw, v->pitch);
        scene.modelTicks = &v->modelTicks;
        scene.spriteTicks = &v->spriteTicks;
        scene.lightTicks = &v->lightTicks;
        return scene;
    }
    if (v->lightOn) v->objects.push_back(&v->light.object);
    // The orbit eye lies on a sphere of radius distance around the target; at yaw 0 and pitch 0 it
    // sits at target minus distance along z.
    float cp = std::cos(v->pitch);
    float eye[3] = {v->target[0] + v->distance * std::sin(v->yaw) * cp,
                    v->target[1] + v->distance * std::sin(v->pitch),
                    v->target[2] - v->distance * std::cos(v->yaw) * cp};
    SceneDescription scene =
        EngineObjectScene(v->width, v->height, eye, v->target, v->objects.data(),
                          static_cast<int>(v->objects.size()), &v->world);
    scene.modelTicks = &v->modelTicks;
    scene.spriteTicks = &v->spriteTicks;
    scene.lightTicks = &v->lightTicks;
    return scene;
}

void ViewerAdvance(Viewer* v, float elapsedMs) {
    // Paused playback, or a zero, negative or non-finite elapsed time, leaves the clock alone, so
    // a clock that jumps back never runs the animation in reverse.
    if (v->paused || !std::isfinite(elapsedMs) || elapsedMs <= 0.0f) return;
    // Speed scales the step: at speed 2, 16 ms of real time advances the animation by 32 ms.
    v->timeMs += elapsedMs * v->speed;
    // Keep the clock small enough that a millisecond still counts.
    if (v->timeMs > 1e7f) v->timeMs = std::fmod(v->timeMs, 1e6f);
}

// Accumulates per frame and, once at least 1000 ms have gone by, prints averages per frame and
// resets everything. Example: 60 frames in 1002 ms print "59.9 fps (16.70 ms a frame)".
void ViewerCountFrame(Viewer* v, float elapsedMs) {
    if (!v->readout) return;
    // World statistics are read once per drawn frame and added up; the pixel-rewrite average is
    // printed only when the renderer reports that it counted pixels.
    if (v->worldStats && v->level) {
        RastelWorldStats st{};
        v->worldStats(&st);
        v->added += st.polygonsAdded;
        v->dropped += st.polygonsDropped;
        v->edges += st.edgesUsed;
        v->spans += st.spansDrawn;
        v->rewritten += st.pixelsRewritten;
        v->counted = st.pixelsCounted != 0;
    }
    v->readoutFrames++;
    if (std::isfinite(elapsedMs) && elapsedMs > 0.0f) v->readoutMs += elapsedMs;
    // Frames with a bad elapsed time are still counted but add no time, so they lower the reported
    // frame time.
    if (v->readoutMs < 1000.0f) return;
    double n = v->readoutFrames;
    char line[320];
    int used = std::snprintf(line, sizeof(line), "%.1f fps (%.2f ms a frame)",
                             n * 1000.0 / static_cast<double>(v->readoutMs),
                             static_cast<double>(v->readoutMs) / n);
    if (v->level && v->worldStats)
        used +=
            std::snprintf(line + used, sizeof(line) - static_cast<size_t>(used),
                          "; world polygons %.0f added, %.0f dropped; edges %.0f, spans %.0f",
                          static_cast<double>(v->added) / n, static_cast<double>(v->dropped) / n,
                          static_cast<double>(v->edges) / n, static_cast<double>(v->spans) / n);
    if (v->level && v->worldStats && v->counted)
        used += std::snprintf(line + used, sizeof(line) - static_cast<size_t>(used),
                              "; pixels drawn twice %.0f", static_cast<double>(v->rewritten) / n);
    std::snprintf(line + used, sizeof(line) - static_cast<size_t>(used),
                  "; ticks: models %.0f, sprites %.0f, lights %.0f",
                  static_cast<double>(v->modelTicks) / n, static_cast<double>(v->spriteTicks) / n,
                  static_cast<double>(v->lightTicks) / n);
    EnginePrint(v->host, line);
    v->readoutFrames = 0;
    v->readoutMs = 0.0f;
    v->added = v->dropped = v->edges = v->spans = v->rewritten = 0;
    v->modelTicks = v->spriteTicks = v->lightTicks = 0;
}

// Always pauses first, so the chosen keyframe time stays on screen. Only the first instance's
// animation decides the keyframe times, but the single shared clock moves every model.
void ViewerStepKey(Viewer* v, int step) {
    v->paused = true;
    CModelAnim* anim = FirstAnimation(v);
    if (!anim || anim->m_nKeyFrames == 0 || !anim->m_pKeyFrames) return;
    // The last keyframe's time is taken as the animation's length.
    float length = static_cast<float>(anim->m_pKeyFrames[anim->m_nKeyFrames - 1].m_Time);
    float now = 0.0f;
    if (length > 0.0f) {
        now = std::fmod(v->timeMs, length);
        if (now < 0.0f) now += length;
        // A clock that is an exact positive multiple of the length counts as the end rather than
        // the start. At length 1000 and time 2000, '.' wraps to the first keyframe and ',' picks
        // the keyframe before the last.
        if (now == 0.0f && v->timeMs > 0.0f) now = length;
    }
    std::vector<float> times;
    for (uint32_t k = 0; k < anim->m_nKeyFrames; ++k)
        times.push_back(static_cast<float>(anim->m_pKeyFrames[k].m_Time));
    float chosen;
    if (step > 0) {
        auto it =
            std::find_if(times.begin(), times.end(), [&](float t) { return t > now + 0.01f; });
        chosen = it == times.end() ? times.front() : *it;
    } else {
        auto it =
            std::find_if(times.rbegin(), times.rend(), [&](float t) { return t < now - 0.01f; });
        chosen = it == times.rend() ? times.back() : *it;
    }
    v->timeMs = chosen;
    char line[96];
    std::snprintf(line, sizeof(line), "time %g ms", static_cast<double>(chosen));
    EnginePrint(v->host, line);
}

// Absolute indices out of a model's range leave that model unchanged. Relative steps wrap: at
// animation 0 of 3, step -1 gives (0 - 1 + 3) % 3 = 2. The clock restarts at 0 either way.
void ViewerSwitchAnimation(Viewer* v, int step, bool absolute) {
    for (auto& inst : v->instances) {
        uint32_t n = EngineAnimationCount(inst->model);
        if (n == 0) continue;
        if (absolute) {
            if (step >= 0 && static_cast<uint32_t>(step) < n)
                inst->animation = static_cast<uint32_t>(step);
        } else {
            inst->animation = static_cast<uint32_t>(
                (static_cast<int64_t>(inst->animation) + step % static_cast<int64_t>(n) + n) % n);
        }
    }
    v->timeMs = 0.0f;
    if (!v->instances.empty())
        EnginePrint(v->host, "animation " + EngineAnimationName(v->instances[0]->model,
                                                                v->instances[0]->animation));
}

// Returns 1 to quit and 0 otherwise. A close request always quits, even with the console open;
// every other event then goes to the console.
int ViewerHandleEvent(Viewer* v, const DisplayEvent& e) {
    if (e.type == DISPLAY_EVENT_CLOSE) return 1;
    if (v->consoleOpen) return HandleConsole(v, e);
    switch (e.type) {
    case DISPLAY_EVENT_DRAG:
        if (v->level) {
            Look(v, static_cast<float>(e.dx) * 0.005f, -static_cast<float>(e.dy) * 0.005f);
        } else if (e.buttons & DISPLAY_BUTTON_LEFT) {
            v->yaw -= static_cast<float>(e.dx) * 0.01f;
            v->pitch = std::clamp(v->pitch + static_cast<float>(e.dy) * 0.01f, -1.5f, 1.5f);
        } else {
            v->distance = std::clamp(v->distance * std::pow(1.01f, static_cast<float>(e.dy)),
                                     v->minDistance, v->maxDistance);
        }
        return 0;
    case DISPLAY_EVENT_WHEEL:
        if (v->level) {
            float forward[3], right[3];
            CameraAxes(v, forward, right);
            Move(v, forward, v->step * static_cast<float>(e.dy));
            return 0;
        }
        // Each wheel notch scales the distance by 0.9, so positive dy moves the camera closer,
        // within the limits PlaceModels set.
        v->distance = std::clamp(v->distance * std::pow(0.9f, static_cast<float>(e.dy)),
                                 v->minDistance, v->maxDistance);
        return 0;
    case DISPLAY_EVENT_KEY:
        break;
    default:
        return 0;
    }
    if (v->level && HandleWorldKey(v, e)) return 0;
    switch (e.key) {
    case DISPLAY_KEY_ESCAPE:
    case 'q':
        return 1;
    case ' ':
        v->paused = !v->paused;
        EnginePrint(v->host, v->paused ? "paused" : "playing");
        break;
    case 'a':
        ViewerSwitchAnimation(v, e.shift ? -1 : 1, false);
        break;
    case ',':
        ViewerStepKey(v, -1);
        break;
    case '.':
        ViewerStepKey(v, 1);
        break;
    case '[':
    case ']': {
        v->speed = std::clamp(e.key == ']' ? v->speed * 2.0f : v->speed / 2.0f, 1.0f / 64, 64.0f);
        char line[64];
        std::snprintf(line, sizeof(line), "speed %g", static_cast<double>(v->speed));
        EnginePrint(v->host, line);
        break;
    }
    case 't':
        Toggle(v, "TextureModels", 1.0f);
        break;
    case 'f':
        // Shift-f also clears every readout counter, so the first line printed after turning it on
        // covers only the new interval.
        if (e.shift) {
            v->readout = !v->readout;
            v->readoutFrames = 0;
            v->readoutMs = 0.0f;
            v->added = v->dropped = v->edges = v->spans = v->rewritten = 0;
            v->modelTicks = v->spriteTicks = v->lightTicks = 0;
            EnginePrint(v->host, v->readout ? "frame-time readout on" : "frame-time readout off");
        } else {
            Toggle(v, "DrawFlat", 0.0f);
        }
        break;
    case 'r':
        v->translucent = !v->translucent;
        EnginePrint(v->host, v->translucent ? "translucent (alpha 128)" : "opaque");
        break;
    case '+':
    case '=':
        SetVariable(v, "LodOffset", VariableValue(v, "LodOffset", 0.0f) + 1.0f);
        break;
    case '-':
        SetVariable(v, "LodOffset", VariableValue(v, "LodOffset", 0.0f) - 1.0f);
        break;
    case 'l':
        Toggle(v, "LightModels", 1.0f);
        break;
    case 'k':
        v->lightOn = !v->lightOn;
        EnginePrint(v->host, v->lightOn ? "dynamic light on" : "dynamic light off");
        break;
    case 'h':
        ConsoleEcho(kViewerKeys);
        break;
    case '`':
    case '~':
        v->consoleOpen = true;
        v->dropNextText = true;
        v->consoleLine.clear();
        ConsoleEcho("] ");
        break;
    case DISPLAY_KEY_LEFT:
        v->yaw += 0.1f;
        break;
    case DISPLAY_KEY_RIGHT:
        v->yaw -= 0.1f;
        break;
    case DISPLAY_KEY_UP:
        v->pitch = std::min(v->pitch + 0.1f, 1.5f);
        break;
    case DISPLAY_KEY_DOWN:
        v->pitch = std::max(v->pitch - 0.1f, -1.5f);
        break;
    case DISPLAY_KEY_PAGE_UP:
        v->distance = std::max(v->distance * 0.9f, v->minDistance);
        break;
    case DISPLAY_KEY_PAGE_DOWN:
        v->distance = std::min(v->distance / 0.9f, v->maxDistance);
        break;
    default:
        // Keys 1 to 9 select animations 0 to 8 in every model that has that many.
        if (e.key >= '1' && e.key <= '9') ViewerSwitchAnimation(v, e.key - '1', true);
        break;
    }
    return 0;
}

// True when there is no world, so model views always draw. Otherwise it reports whether the
// world's root node carries the draws flag, and false when there is no root.
bool ViewerWorldDraws(const Viewer* v) {
    if (!v->level) return true;
    const WorldNode* root = v->level->data.root;
    return root && (root->flags & WORLD_NODE_DRAWS);
}

// Leaves seen in the last scene share the highest stamp; with no stamped leaf at all, the count is
// 0.
size_t ViewerLeavesVisible(const Viewer* v) {
    if (!v->level) return 0;
    const WorldData& d = v->level->data;
    // Unseen leaves keep an older stamp, or the reset mark 0xFFFF.
    uint16_t newest = 0;
    bool any = false;
    for (uint32_t i = 0; i < d.leafCount; ++i)
        if (d.leaves[i].sceneStamp != 0xFFFF && (!any || d.leaves[i].sceneStamp > newest)) {
            newest = d.leaves[i].sceneStamp;
            any = true;
        }
    size_t count = 0;
    for (uint32_t i = 0; any && i < d.leafCount; ++i)
        count += d.leaves[i].sceneStamp == newest;
    return count;
}
