// The engine host: our stand-in for the engine that loads the renderer
// module rastel.ren. It fills the host services of the host table (a console
// of named float variables, console printing, palettes and their lookup
// cache, texture records whose data come from KRT textures, attached
// objects), lists the module's modes, initialises one with a window of the
// display, uploads textures and drives frames.
//
// The host services are plain C functions without a context argument, so
// they reach the host that loaded the module: one EngineHost is loaded at a
// time in a process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rastel_host.h"

struct DisplayWindow;
struct KrtTexture;
struct KrtPalettePool;
struct LoadError;

constexpr char kRastelModuleFile[] = "rastel.ren";

// One console variable; its address is the handle FindConsoleVariable hands out.
struct HostConsoleVariable {
    std::string name;
    float value = 0.0f;
};

// A texture the host keeps. The module sees only `record` (it must stay the
// first member: the module's pointer to it is the pointer to the whole).
struct HostTexture {
    HostTextureRecord record{};
    TextureData data{}; // lent by GetTextureData, levels pointing into `krt`
    KrtTexture* krt = nullptr;
    std::string name;
    int loans = 0; // GetTextureData answers not yet released
};

struct HostPalette {
    RenderPaletteEntry entries[256];
};

struct EngineHost {
    // The module and its exports.
    std::string modulePath;
    void* library = nullptr;
    RenderDLLSetupFn setup = nullptr;
    GetSupportedModesFn getSupportedModes = nullptr;
    FreeModeListFn freeModeList = nullptr;
    RastelDrawTestPolygonsFn drawTestPolygons = nullptr; // null when not exported
    HostRenderTable table{};

    // The console.
    std::vector<std::unique_ptr<HostConsoleVariable>> variables;
    std::vector<std::string> printed; // every line printed, in order
    bool echo = true;                 // also print to standard output

    // Palettes and the lookups the module stored for them.
    std::map<uint32_t, HostPalette> palettes;
    std::map<uint32_t, void*> lookups;
    uint32_t nextPaletteKey = 1;
    KrtPalettePool* krtPalettes = nullptr;

    // Textures and the loans of their data.
    std::vector<std::unique_ptr<HostTexture>> textures;
    int loansGiven = 0;
    int loansReleased = 0;
    int badReleases = 0; // releases without a loan, or of unknown records

    // Attached objects: (object, link) → target.
    std::map<std::pair<void*, void*>, void*> attachments;

    // The mode in use.
    DisplayWindow* window = nullptr;
    bool modeActive = false;
    // The frame code of the last scene drawn; each scene gets the next one
    // (never 0, the code of objects not yet drawn).
    uint16_t frameCode = 0;
    RenderModeRecord mode{};
};

// --- plug-in folder and loading ---

// Where rastel.ren is looked for: `dir` when given, else the program's folder
// when the module is there, else ../lib/talverin beside it (an install).
std::string EngineModulePath(const std::string& dir);
// Takes "--plugins DIR" at argv[*i] for programs: true (and *i moved to DIR,
// *dir set) when that option is there; false otherwise. *error is set when
// the folder is missing after the option.
bool EngineParsePluginsOption(int argc, char** argv, int* i, std::string* dir, std::string* error);

// Loads the module at path, resolves its exports, fills the host services
// and calls RenderDLLSetup. False with "Error loading PATH: reason" in *error
// when the file cannot be loaded or lacks an export; the host is then empty.
bool EngineHostLoad(EngineHost* host, const std::string& path, std::string* error);
// Ends the mode, frees the textures through the module, forgets the
// module's palette lookups and unloads it. Harmless on an empty host.
void EngineHostUnload(EngineHost* host);
// The host whose module is loaded now, or null.
EngineHost* EngineCurrentHost();

// --- modes and frames ---

// The modes the module offers, copied (the module's list is freed again).
std::vector<RenderModeRecord> EngineListModes(EngineHost* host);
// Reads a frame size "WxH" of a command line, each side 16..4096. False
// for anything else.
bool EngineParseSize(const std::string& text, int* width, int* height);
// Opens the display (kind of base/display), makes the main window and
// calls InitMode with the module's first mode at width × height (the mode's
// own size when 0). False with the reason in *error.
bool EngineInitMode(EngineHost* host, int width, int height, int displayKind, std::string* error);
// Calls TermMode and destroys the window. Harmless without a mode.
void EngineTermMode(EngineHost* host);
// A scene description of an object-list scene over the whole window: the
// camera at the origin looking along +z (x right, y up), both fields of
// view 90 degrees, far distance 1000, colour scale 1.
SceneDescription EngineDefaultScene(int width, int height);
// Gives the scene the next frame code, so that the module queues each of
// its objects once in this scene.
void EngineStampScene(EngineHost* host, SceneDescription* scene);
// Stamps the scene, calls RenderScene and PresentFrame. False without a mode.
bool EngineRunFrame(EngineHost* host, SceneDescription* scene);
// Writes the window's last presented frame as a PNG. False with the reason.
bool EngineSaveFramePng(EngineHost* host, const std::string& path, std::string* error);

// --- console ---

// Runs one console line: "NAME VALUE" creates or sets the variable, "NAME"
// prints "NAME VALUE". Names compare without regard to case. Blank lines and
// lines starting with '#' or "//" do nothing.
void EngineRunConsoleLine(EngineHost* host, const std::string& line);
// Runs every line of a text file. False with the reason when it cannot be read.
bool EngineRunConsoleFile(EngineHost* host, const std::string& path, std::string* error);
// The variable of that name, or null.
HostConsoleVariable* EngineFindVariable(EngineHost* host, const std::string& name);
// Prints one line on the console (standard output when echo is on) and keeps it.
void EnginePrint(EngineHost* host, const std::string& text);

// --- palettes ---

// Registers a palette and returns its key: the key of an identical palette
// already registered, else `wanted` when it is free (and not 0), else a new key.
uint32_t EngineAddPalette(EngineHost* host, const RenderPaletteEntry* entries, uint32_t wanted);

// --- textures ---

// Takes a KRT texture (ownership passes to the host, also on failure) and
// makes a host texture of it: its palette registered under a key, levels
// (up to four) and their alpha from the extra blocks when present. Null when
// the texture has no palette or no level.
HostTexture* EngineAddKrtTexture(EngineHost* host, KrtTexture* krt, const std::string& name);
// Loads a KRT file as a host texture. Null with "Error loading PATH: reason"
// in *error when it cannot be loaded.
HostTexture* EngineLoadKrtFile(EngineHost* host, const std::string& path, std::string* error);
// Hands the texture to the module's UploadTexture. True when the module
// stored a texture object in the record.
bool EngineUploadTexture(EngineHost* host, HostTexture* texture);

// --- attached objects ---

// Makes GetAttachedObject(object, link) answer target (null removes it).
void EngineAttach(EngineHost* host, void* object, void* link, void* target);
