/*
 * Implements the fake host's services as free functions that all reach one FakeHost through
 * g_fake. ResetFakeHost replaces that host and fills its table with them, so every service needs a
 * prior reset. Each reset drops all earlier variables, prints, palettes, lookups and texture
 * records. Lookups by key or record answer null when the key is missing.
 */
#include "fake_host.h"

#include <cstdio>
#include <cstdlib>

namespace {

FakeHost* g_fake = nullptr;

void* GetAttachedObject(void*, void*) {
    return nullptr;
}

TextureData* GetTextureData(HostTextureRecord* record, int) {
    ++g_fake->getTextureCalls;
    auto it = g_fake->textures.find(record);
    return it == g_fake->textures.end() ? nullptr : it->second;
}

int ReleaseTextureData(HostTextureRecord*, int) {
    // Returns the running count, so successive calls give 1, 2, 3 and so on.
    return ++g_fake->releaseCalls;
}

const RenderPaletteEntry* GetPalette(uint32_t key) {
    auto it = g_fake->palettes.find(key);
    return it == g_fake->palettes.end() ? nullptr : it->second.data();
}

void* GetPaletteLookup(uint32_t key) {
    auto it = g_fake->lookups.find(key);
    return it == g_fake->lookups.end() ? nullptr : it->second;
}

// A null lookup removes the key, so GetPaletteLookup reports it missing again.
void SetPaletteLookup(uint32_t key, void* lookup) {
    if (lookup)
        g_fake->lookups[key] = lookup;
    else
        g_fake->lookups.erase(key);
}

void PrintConsole(const char* text) {
    g_fake->prints.push_back(text);
}

void RunConsoleCommand(const char* line) {
    g_fake->commands.push_back(line);
    char name[128];
    float value;
    // A line of "name value" sets or creates the variable, and a bare known name prints "name
    // value"; any other line is only recorded in commands.
    const int n = std::sscanf(line, "%127s %f", name, &value);
    if (n == 2)
        g_fake->Set(name, value);
    else if (n == 1) {
        auto it = g_fake->names.find(name);
        if (it != g_fake->names.end()) {
            char text[160];
            std::snprintf(text, sizeof text, "%s %f", name, double(g_fake->values[it->second]));
            PrintConsole(text);
        }
    }
}

void* FindConsoleVariable(const char* name) {
    auto it = g_fake->names.find(name);
    // Index 0 becomes handle 1, so a null handle always means not found.
    return it == g_fake->names.end() ? nullptr : reinterpret_cast<void*>(it->second + 1);
}

float GetConsoleVariableFloat(void* handle) {
    const auto index = reinterpret_cast<uintptr_t>(handle);
    // Handles outside 1..size read as 0.
    if (index == 0 || index > g_fake->values.size()) return 0.0f;
    return g_fake->values[index - 1];
}

} // namespace

void FakeHost::Set(const std::string& name, float value) {
    auto it = names.find(name);
    if (it != names.end()) {
        values[it->second] = value;
        return;
    }
    // The new index is the size before the push, which keeps names and values in step.
    names[name] = values.size();
    values.push_back(value);
}

int FakeHost::CountPrints(const std::string& text) const {
    int n = 0;
    for (const std::string& p : prints)
        if (p.find(text) != std::string::npos) ++n;
    return n;
}

FakeHost& ResetFakeHost() {
    // Any pointer into the previous host, including its table, dangles after this.
    delete g_fake;
    g_fake = new FakeHost;
    HostRenderTable& t = g_fake->table;
    t.GetAttachedObject = GetAttachedObject;
    t.GetTextureData = GetTextureData;
    t.ReleaseTextureData = ReleaseTextureData;
    t.GetPalette = GetPalette;
    t.GetPaletteLookup = GetPaletteLookup;
    t.SetPaletteLookup = SetPaletteLookup;
    t.RunConsoleCommand = RunConsoleCommand;
    t.PrintConsole = PrintConsole;
    t.FindConsoleVariable = FindConsoleVariable;
    t.GetConsoleVariableFloat = GetConsoleVariableFloat;
    return *g_fake;
}

FakeHost& TheFakeHost() {
    return *g_fake;
}

std::array<RenderPaletteEntry, 256> MakePalette(void (*colour)(int i, uint8_t* rgb)) {
    std::array<RenderPaletteEntry, 256> p{};
    for (int i = 0; i < 256; ++i) {
        uint8_t rgb[3];
        colour(i, rgb);
        p[i] = {0, rgb[0], rgb[1], rgb[2]};
    }
    return p;
}
