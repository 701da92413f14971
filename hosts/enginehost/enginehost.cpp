/*
 * Loads one renderer module with dlopen and serves it a table of plain host functions, keeping in
 * EngineHost all the state those functions read. Load fills the service slots and sets the global
 * current-host pointer before calling the module's setup, so services called during setup already
 * reach this host. Unload reverses it: textures are freed through the module, the mode ends, the
 * library closes and the pointer is cleared. A mode comes from the module's first listed mode, the
 * display window and InitMode. Each frame gets a nonzero frame code before RenderScene and
 * PresentFrame. Console variables, palettes, texture loans and attachments live in the host and
 * are reached through that pointer.
 */
#include "enginehost.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "bytestream.h"
#include "display.h"
#include "krt.h"
#include "load_error.h"
#include "plugin_dirs.h"

namespace {

// The host whose module is loaded. Every service reads it because the table's functions take no
// context argument. While it is non-null, a second load is refused.
EngineHost* g_current = nullptr;

// Gives every load failure the same shape: "Error loading PATH: reason".
std::string LoadFailure(const std::string& path, const std::string& why) {
    return "Error loading " + path + ": " + why;
}

// Drops leading and trailing spaces, tabs, CR and LF, and gives "" for empty or all-blank text.
// Example: " a b\n" has b = 1 and e = 3, so the result is substr(1, 3), which is "a b".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// %g keeps values short: 0.5 prints as "0.5", 100000 as "100000" and 1e6 as "1e+06".
std::string FormatValue(float v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(v));
    return buf;
}

// Finds the HostTexture behind a record pointer the module holds by comparing addresses, a linear
// scan over the textures. It answers null for an unknown record or a null host.
HostTexture* FindTexture(EngineHost* host, HostTextureRecord* record) {
    if (!host || !record) return nullptr;
    for (auto& t : host->textures)
        if (&t->record == record) return t.get();
    return nullptr;
}

// --- the host services the module calls through the table ---

void* ServiceGetAttachedObject(void* object, void* link) {
    if (!g_current) return nullptr;
    auto it = g_current->attachments.find({object, link});
    return it == g_current->attachments.end() ? nullptr : it->second;
}

// Each answer counts one loan, both on the texture and in the host totals. The returned data lives
// inside the HostTexture, so it stays valid while the texture remains in host->textures. The int
// argument is ignored.
TextureData* ServiceGetTextureData(HostTextureRecord* record, int) {
    HostTexture* t = FindTexture(g_current, record);
    if (!t) return nullptr;
    t->loans++;
    g_current->loansGiven++;
    return &t->data;
}

// Returns 1 for a matched release and 0 otherwise. A release of an unknown record, or of one with
// no loan outstanding, is only counted in badReleases, so loans never go below zero.
int ServiceReleaseTextureData(HostTextureRecord* record, int) {
    if (!g_current) return 0;
    HostTexture* t = FindTexture(g_current, record);
    if (!t || t->loans == 0) {
        g_current->badReleases++;
        return 0;
    }
    t->loans--;
    g_current->loansReleased++;
    return 1;
}

// Returns the entries stored in the map node. std::map nodes keep their addresses when other keys
// are inserted, so the pointer stays valid until that palette is erased.
const RenderPaletteEntry* ServiceGetPalette(uint32_t key) {
    if (!g_current) return nullptr;
    auto it = g_current->palettes.find(key);
    return it == g_current->palettes.end() ? nullptr : it->second.entries;
}

void* ServiceGetPaletteLookup(uint32_t key) {
    if (!g_current) return nullptr;
    auto it = g_current->lookups.find(key);
    return it == g_current->lookups.end() ? nullptr : it->second;
}

// A null lookup erases the key instead of storing null, so the key simply reads as absent
// afterwards.
void ServiceSetPaletteLookup(uint32_t key, void* lookup) {
    if (!g_current) return;
    if (lookup)
        g_current->lookups[key] = lookup;
    else
        g_current->lookups.erase(key);
}

void ServiceRunConsoleCommand(const char* line) {
    if (g_current && line) EngineRunConsoleLine(g_current, line);
}

void ServicePrintConsole(const char* text) {
    if (g_current && text) EnginePrint(g_current, text);
}

void* ServiceFindConsoleVariable(const char* name) {
    if (!g_current || !name) return nullptr;
    return EngineFindVariable(g_current, name);
}

// The handle is the address FindConsoleVariable handed out. Variables sit behind unique_ptrs, so
// that address survives growth of the vector. A null handle reads as 0.
float ServiceGetConsoleVariableFloat(void* handle) {
    return handle ? static_cast<HostConsoleVariable*>(handle)->value : 0.0f;
}

// Fills only the service slots. The module's own entries (InitMode, RenderScene, UploadTexture and
// the rest) are left for RenderDLLSetup to set in the same table.
void FillServices(HostRenderTable* t) {
    t->GetAttachedObject = ServiceGetAttachedObject;
    t->GetTextureData = ServiceGetTextureData;
    t->ReleaseTextureData = ServiceReleaseTextureData;
    t->GetPalette = ServiceGetPalette;
    t->GetPaletteLookup = ServiceGetPaletteLookup;
    t->SetPaletteLookup = ServiceSetPaletteLookup;
    t->RunConsoleCommand = ServiceRunConsoleCommand;
    t->PrintConsole = ServicePrintConsole;
    t->FindConsoleVariable = ServiceFindConsoleVariable;
    t->GetConsoleVariableFloat = ServiceGetConsoleVariableFloat;
}

// The module frees its texture objects first, while its FreeTexture slot is still filled, and then
// the KRT data is freed. Records the module never uploaded skip FreeTexture.
void FreeTextures(EngineHost* host) {
    for (auto& t : host->textures) {
        if (t->record.moduleTexture && host->table.FreeTexture) host->table.FreeTexture(&t->record);
        KrtFree(t->krt);
    }
    host->textures.clear();
}

} // namespace

// --- plug-in folder and loading ---

std::string EngineModulePath(const std::string& dir) {
    return PluginPath(dir, kRastelModuleFile);
}

// Returns true whenever argv[*i] is "--plugins", even when it sets *error for a missing or empty
// folder, so the caller must check *error. On success *i points at the folder, and the caller's
// own step moves past it.
bool EngineParsePluginsOption(int argc, char** argv, int* i, std::string* dir, std::string* error) {
    if (*i >= argc || std::strcmp(argv[*i], "--plugins") != 0) return false;
    if (*i + 1 >= argc || argv[*i + 1][0] == 0) {
        *error = "missing folder after --plugins";
        return true;
    }
    *dir = argv[++*i];
    return true;
}

bool EngineHostLoad(EngineHost* host, const std::string& path, std::string* error) {
    if (g_current) {
        *error = LoadFailure(path, "another module is loaded (" + g_current->modulePath + ")");
        return false;
    }
    struct stat st;
    // stat runs before dlopen so that a missing file gets an errno-based reason; anything that is
    // not a regular file is reported with EISDIR's text.
    if (stat(path.c_str(), &st) != 0) {
        *error = LoadFailure(path, OpenFailureText(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = LoadFailure(path, OpenFailureText(EISDIR));
        return false;
    }
    // RTLD_NOW resolves every import now, so unresolved symbols fail here rather than in the
    // middle of a frame. RTLD_LOCAL keeps the module's symbols out of later global lookups.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        *error = LoadFailure(path, why ? why : "not a loadable module");
        return false;
    }
    auto setup = reinterpret_cast<RenderDLLSetupFn>(dlsym(lib, "RenderDLLSetup"));
    auto modes = reinterpret_cast<GetSupportedModesFn>(dlsym(lib, "GetSupportedModes"));
    auto freeModes = reinterpret_cast<FreeModeListFn>(dlsym(lib, "FreeModeList"));
    // Names the first of the three required exports that is absent. The library is closed before
    // failing, so nothing is stored in the host.
    const char* missing = !setup       ? "RenderDLLSetup"
                          : !modes     ? "GetSupportedModes"
                          : !freeModes ? "FreeModeList"
                                       : nullptr;
    if (missing) {
        dlclose(lib);
        *error = LoadFailure(path, std::string("not a renderer module: no ") + missing + " export");
        return false;
    }
    host->modulePath = path;
    host->library = lib;
    host->setup = setup;
    host->getSupportedModes = modes;
    host->freeModeList = freeModes;
    // Optional export, left null when the module lacks it.
    host->drawTestPolygons =
        reinterpret_cast<RastelDrawTestPolygonsFn>(dlsym(lib, "RastelDrawTestPolygons"));
    // The table is reset and the services filled before g_current is set and setup runs. Setup may
    // call services, and it fills its own slots in this same table.
    host->table = HostRenderTable{};
    FillServices(&host->table);
    g_current = host;
    setup(&host->table);
    return true;
}

void EngineHostUnload(EngineHost* host) {
    // Textures first: the module may free its lookups, and with them the
    // textures that use them, when the mode ends.
    FreeTextures(host);
    KrtPalettePoolFree(host->krtPalettes);
    host->krtPalettes = nullptr;
    // On a host with no library only the textures and the palette pool needed freeing; everything
    // below is already empty.
    if (!host->library) return;
    // The mode ends before dlclose because TermMode is module code.
    EngineTermMode(host);
    dlclose(host->library);
    host->library = nullptr;
    host->setup = nullptr;
    host->getSupportedModes = nullptr;
    host->freeModeList = nullptr;
    host->drawTestPolygons = nullptr;
    host->table = HostRenderTable{};
    // Lookups and attachments hold pointers the module supplied, so none may outlive the unload.
    host->lookups.clear();
    host->attachments.clear();
    host->modulePath.clear();
    if (g_current == host) g_current = nullptr;
}

EngineHost* EngineCurrentHost() {
    return g_current;
}

// --- modes and frames ---

std::vector<RenderModeRecord> EngineListModes(EngineHost* host) {
    std::vector<RenderModeRecord> modes;
    // Answers an empty list when no module is loaded.
    if (!host->getSupportedModes) return modes;
    RenderModeRecord* list = host->getSupportedModes();
    // A module's list is short; the bound only guards against a cycle.
    for (RenderModeRecord* m = list; m && modes.size() < 256; m = m->next) {
        modes.push_back(*m);
        // Each copy is cut loose from the module's chain, which is freed right after.
        modes.back().next = nullptr;
    }
    if (list) host->freeModeList(list);
    return modes;
}

bool EngineParseSize(const std::string& text, int* width, int* height) {
    unsigned w = 0, h = 0;
    char tail = 0;
    // Each side reads up to five digits. A third conversion means trailing text, so only a count
    // of exactly 2 passes: "640x480" gives 2, "640x480p" gives 3 and "640" gives 1.
    if (sscanf(text.c_str(), "%5ux%5u%c", &w, &h, &tail) != 2) return false;
    if (w < 16 || h < 16 || w > 4096 || h > 4096) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

bool EngineInitMode(EngineHost* host, int width, int height, int displayKind, std::string* error) {
    if (!host->library) {
        *error = "no renderer module is loaded";
        return false;
    }
    // A mode already in use is ended first, so calling this again switches modes.
    if (host->modeActive) EngineTermMode(host);
    if (!host->table.InitMode) {
        *error = host->modulePath + ": the module set no InitMode";
        return false;
    }
    std::vector<RenderModeRecord> modes = EngineListModes(host);
    if (modes.empty()) {
        *error = host->modulePath + ": the module offers no display mode";
        return false;
    }
    ModeInitRequest request{};
    // The module's first mode is the template, and positive sizes override its sides. Example: a
    // first mode of 640 x 480 with width 800 and height 0 gives 800 x 480.
    request.mode = modes[0];
    if (width > 0) request.mode.width = static_cast<uint32_t>(width);
    if (height > 0) request.mode.height = static_cast<uint32_t>(height);
    if (request.mode.width == 0 || request.mode.height == 0 || request.mode.width > 16384 ||
        request.mode.height > 16384) {
        *error = "no window can be made of " + std::to_string(request.mode.width) + " x " +
                 std::to_string(request.mode.height) + " pixels";
        return false;
    }
    char why[256];
    if (DisplayOpen(displayKind, why, sizeof(why)) < 0) {
        *error = why;
        return false;
    }
    host->window = DisplayCreateWindow("Talverin", static_cast<int>(request.mode.width),
                                       static_cast<int>(request.mode.height));
    if (!host->window) {
        *error = "cannot make a window of " + std::to_string(request.mode.width) + " x " +
                 std::to_string(request.mode.height) + " pixels";
        return false;
    }
    request.window = host->window;
    if (host->table.InitMode(&request) != 0) {
        // The module has said why on the console (out of memory); without
        // its buffers every frame would draw nothing.
        *error = host->modulePath + ": the module could not set up a mode of " +
                 std::to_string(request.mode.width) + " x " + std::to_string(request.mode.height) +
                 " pixels";
        DisplayDestroyWindow(host->window);
        host->window = nullptr;
        return false;
    }
    host->mode = request.mode;
    host->modeActive = true;
    return true;
}

// TermMode runs only for a mode that became active, but any window is destroyed regardless.
void EngineTermMode(EngineHost* host) {
    if (host->modeActive && host->table.TermMode) host->table.TermMode();
    host->modeActive = false;
    if (host->window) DisplayDestroyWindow(host->window);
    host->window = nullptr;
}

SceneDescription EngineDefaultScene(int width, int height) {
    // Zero-initialised, so every field not set below stays 0.
    SceneDescription scene{};
    scene.kind = 2;
    scene.viewRect[0] = 0;
    scene.viewRect[1] = 0;
    scene.viewRect[2] = width;
    scene.viewRect[3] = height;
    scene.fovX = scene.fovY = static_cast<float>(M_PI / 2);
    scene.farZ = 1000.0f;
    scene.cameraRot[3] = 1.0f;
    for (float& c : scene.colourScale)
        c = 1.0f;
    return scene;
}

void EngineStampScene(EngineHost* host, SceneDescription* scene) {
    // frameCode is 16-bit, so the increment from 65535 wraps to 0. That value is skipped, and
    // codes run 1 to 65535 and then start again at 1.
    if (++host->frameCode == 0) host->frameCode = 1;
    scene->frameCode = host->frameCode;
}

bool EngineRunFrame(EngineHost* host, SceneDescription* scene) {
    if (!host->modeActive) return false;
    EngineStampScene(host, scene);
    // The frame code is stamped even when the module set no RenderScene.
    if (host->table.RenderScene) host->table.RenderScene(scene);
    if (host->table.PresentFrame) host->table.PresentFrame();
    return true;
}

bool EngineSaveFramePng(EngineHost* host, const std::string& path, std::string* error) {
    if (!host->window) {
        *error = "no display mode is set";
        return false;
    }
    char why[512];
    if (!DisplaySaveFramePng(host->window, path.c_str(), why, sizeof(why))) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}

// --- console ---

void EnginePrint(EngineHost* host, const std::string& text) {
    // Trailing CR and LF are stripped, so text printed with or without its newline is kept, and
    // echoed, as exactly one line.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    host->printed.push_back(line);
    if (host->echo) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

// Linear, case-insensitive scan: "Gamma" and "gamma" name the same variable, and the first match
// wins.
HostConsoleVariable* EngineFindVariable(EngineHost* host, const std::string& name) {
    for (auto& v : host->variables)
        if (strcasecmp(v->name.c_str(), name.c_str()) == 0) return v.get();
    return nullptr;
}

void EngineRunConsoleLine(EngineHost* host, const std::string& line) {
    std::string text = Trim(line);
    // A comment is recognised only at the start of the trimmed line.
    if (text.empty() || text[0] == '#' || text.compare(0, 2, "//") == 0) return;
    size_t gap = text.find_first_of(" \t");
    // The name runs up to the first space or tab, and the trimmed rest is the value. Example: "
    // fov   90 " gives name "fov" and value "90".
    std::string name = text.substr(0, gap);
    std::string value = gap == std::string::npos ? "" : Trim(text.substr(gap));
    HostConsoleVariable* v = EngineFindVariable(host, name);
    if (value.empty()) {
        EnginePrint(host, v ? v->name + " " + FormatValue(v->value) : name + ": no such variable");
        return;
    }
    char* end = nullptr;
    errno = 0;
    float f = std::strtof(value.c_str(), &end);
    // The whole value must parse: "1.5x" stops at 'x'. Out-of-range results, either way, set
    // ERANGE and are refused, and inf and nan are refused too.
    if (end == value.c_str() || *end != 0 || errno == ERANGE || !std::isfinite(f)) {
        EnginePrint(host, name + ": \"" + value + "\" is not a number");
        return;
    }
    // Only setting a value creates an unknown name; a query of an unknown name just prints.
    if (!v) {
        host->variables.push_back(std::make_unique<HostConsoleVariable>());
        v = host->variables.back().get();
        v->name = name;
    }
    v->value = f;
}

bool EngineRunConsoleFile(EngineHost* host, const std::string& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "r");
    struct stat st;
    // fopen may succeed on a folder, so that case is turned into an EISDIR failure.
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        f = nullptr;
        errno = EISDIR;
    }
    if (!f) {
        *error = LoadFailure(path, OpenFailureText(errno));
        return false;
    }
    std::string line;
    int c;
    // Lines split on '\n' only. A '\r' stays in the line until Trim removes it.
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            EngineRunConsoleLine(host, line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *error = LoadFailure(path, "read error");
        return false;
    }
    // The text after the last newline runs as the final line, and only when the read had no error.
    // After a trailing newline it is empty and does nothing.
    EngineRunConsoleLine(host, line);
    return true;
}

// --- palettes ---

uint32_t EngineAddPalette(EngineHost* host, const RenderPaletteEntry* entries, uint32_t wanted) {
    // Identical palettes share one key: all 256 entries are compared byte for byte, linearly over
    // the palettes already registered.
    for (auto& [key, palette] : host->palettes)
        if (std::memcmp(palette.entries, entries, sizeof(palette.entries)) == 0) return key;
    uint32_t key = wanted;
    // Example: keys {1, 2, 5} exist, wanted is 5 and nextPaletteKey is 1. The loop skips 1 and 2,
    // the key is 3, and nextPaletteKey becomes 4.
    if (key == 0 || host->palettes.count(key)) {
        while (host->nextPaletteKey == 0 || host->palettes.count(host->nextPaletteKey))
            host->nextPaletteKey++;
        key = host->nextPaletteKey++;
    }
    std::memcpy(host->palettes[key].entries, entries, sizeof(HostPalette::entries));
    return key;
}

// --- textures ---

HostTexture* EngineAddKrtTexture(EngineHost* host, KrtTexture* krt, const std::string& name) {
    if (!krt) return nullptr;
    // The host owns krt from here on, so a rejected texture is freed rather than handed back.
    if (!krt->palette || krt->header.levelCount == 0) {
        KrtFree(krt);
        return nullptr;
    }
    static_assert(sizeof(RenderPaletteEntry) * 256 == sizeof(krt->palette->entries),
                  "a KRT palette is laid out as the host hands palettes out");
    auto t = std::make_unique<HostTexture>();
    t->krt = krt;
    t->name = name;
    // The KRT palette's own key[0] is offered as the wanted key.
    t->data.paletteKey =
        EngineAddPalette(host, reinterpret_cast<const RenderPaletteEntry*>(krt->palette->entries),
                         krt->palette->key[0]);
    // At most four levels are exposed. Texels and alpha point into the KRT data, which stays alive
    // until FreeTextures.
    int count = krt->header.levelCount < 4 ? krt->header.levelCount : 4;
    t->data.levelCount = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) {
        const KrtLevel& lv = krt->levels[i];
        TextureDataLevel& out = t->data.levels[i];
        out.width = lv.width;
        out.height = lv.height;
        out.pitch = lv.pitch;
        out.texels = lv.data;
        // The extra blocks hold four bits a texel, low nibble first: the alpha.
        out.alpha = (krt->header.flags & KrtFlagExtraBlocks) ? lv.extra : nullptr;
    }
    // Held by unique_ptr so the record's address stays fixed as the vector grows; the module keeps
    // pointers to it.
    host->textures.push_back(std::move(t));
    return host->textures.back().get();
}

HostTexture* EngineLoadKrtFile(EngineHost* host, const std::string& path, std::string* error) {
    // The pool is created on the first load and shared by every later KRT load until unload.
    if (!host->krtPalettes) host->krtPalettes = KrtPalettePoolCreate();
    if (!host->krtPalettes) {
        *error = LoadFailure(path, "out of memory");
        return nullptr;
    }
    ByteStream* s = OpenFileByteStream(path.c_str(), "rb");
    if (!s) {
        *error = LoadFailure(path, OpenFailureText(errno));
        return nullptr;
    }
    KrtTexture* krt = nullptr;
    LoadError err;
    int code = KrtLoad(s, host->krtPalettes, &krt, false, &err);
    CloseFileByteStream(s);
    if (code != KrtOk) {
        *error = LoadFailure(path, err.text.empty() ? KrtErrorText(code) : err.text);
        return nullptr;
    }
    HostTexture* t = EngineAddKrtTexture(host, krt, path);
    // No free is needed here, since EngineAddKrtTexture has already freed the rejected texture.
    if (!t) *error = LoadFailure(path, "the texture has no level or no palette");
    return t;
}

bool EngineUploadTexture(EngineHost* host, HostTexture* texture) {
    if (!texture || !host->table.UploadTexture) return false;
    host->table.UploadTexture(&texture->record);
    // Success is read from the record, whether the module stored a texture object in it.
    return texture->record.moduleTexture != nullptr;
}

// --- attached objects ---

void EngineAttach(EngineHost* host, void* object, void* link, void* target) {
    // A null target removes the pair, so GetAttachedObject then answers null.
    if (target)
        host->attachments[{object, link}] = target;
    else
        host->attachments.erase({object, link});
}
