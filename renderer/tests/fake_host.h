// A small engine host for the renderer tests: a console of float variables,
// palettes and the lookup cache keyed by palette key, texture data lent per
// texture record, and every printed line kept.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rastel_host.h"

struct FakeHost {
    HostRenderTable table{};
    // Console: handles are index + 1 into `values`, so stale ones stay harmless.
    std::map<std::string, size_t> names;
    std::vector<float> values;
    std::vector<std::string> commands; // every RunConsoleCommand line
    std::vector<std::string> prints;   // every PrintConsole line
    std::map<uint32_t, std::array<RenderPaletteEntry, 256>> palettes;
    std::map<uint32_t, void*> lookups;
    std::map<HostTextureRecord*, TextureData*> textures;
    int getTextureCalls = 0, releaseCalls = 0;

    // Sets or creates a console variable.
    void Set(const std::string& name, float value);
    // Prints that contain `text`.
    int CountPrints(const std::string& text) const;
};

// The host the services answer for; reset to an empty one with the services
// filled in (module slots null).
FakeHost& ResetFakeHost();
FakeHost& TheFakeHost();

// A palette whose entry i is (r, g, b) from the function.
std::array<RenderPaletteEntry, 256> MakePalette(void (*colour)(int i, uint8_t* rgb));
