// The setting table and its traffic with the host's console.
#include "console_vars.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "module_services.h"
#include "rastel_context.h"

namespace {

// Each entry holds a name, a byte offset into ConsoleSettings, whether the field is a float, and a
// default. An entry marked false must name an int field and one marked true a float field, because
// the accessors cast by that flag alone. Int defaults are rounded when stored, so 1.0 becomes 1.
// Registration and reading both go by table index, so ctx.console.handles follows this order.
const ConsoleVariableEntry kTable[kConsoleVariableCount] = {
    {"TintModels", offsetof(ConsoleSettings, TintModels), false, 1.0f},
    {"SoftBrightScale", offsetof(ConsoleSettings, SoftBrightScale), true, 1.5f},
    {"Saturate", offsetof(ConsoleSettings, Saturate), false, 0.0f},
    {"Bilinear", offsetof(ConsoleSettings, Bilinear), false, 1.0f},
    {"EnvMapEnable", offsetof(ConsoleSettings, EnvMapEnable), false, 0.0f},
    {"Texture4444", offsetof(ConsoleSettings, Texture4444), false, 0.0f},
    {"FixTJunc", offsetof(ConsoleSettings, FixTJunc), false, 0.0f},
    {"ModelDist1", offsetof(ConsoleSettings, ModelDist1), true, 150.0f},
    {"ModelDist2", offsetof(ConsoleSettings, ModelDist2), true, 250.0f},
    {"ModelDist3", offsetof(ConsoleSettings, ModelDist3), true, 350.0f},
    {"LightSaturate", offsetof(ConsoleSettings, LightSaturate), true, 1.0f},
    {"FilterOptimized", offsetof(ConsoleSettings, FilterOptimized), false, 0.0f},
    {"ShowPVS", offsetof(ConsoleSettings, ShowPVS), false, 0.0f},
    {"OptimizeSurfaces", offsetof(ConsoleSettings, OptimizeSurfaces), false, 0.0f},
    {"BrightRamps", offsetof(ConsoleSettings, BrightRamps), false, 0.0f},
    {"MasterPaletteMode", offsetof(ConsoleSettings, MasterPaletteMode), false, 0.0f},
    {"ShowSkySplits", offsetof(ConsoleSettings, ShowSkySplits), false, 0.0f},
    {"WarbleSpeed", offsetof(ConsoleSettings, WarbleSpeed), true, 25.0f},
    {"WarbleScale", offsetof(ConsoleSettings, WarbleScale), true, 0.92f},
    {"EnvMapAll", offsetof(ConsoleSettings, EnvMapAll), false, 0.0f},
    {"EnvPanSpeed", offsetof(ConsoleSettings, EnvPanSpeed), true, 0.0005f},
    {"EnvScale", offsetof(ConsoleSettings, EnvScale), true, 1.0f},
    {"DrawWorld", offsetof(ConsoleSettings, DrawWorld), false, 1.0f},
    {"ShadowZRange", offsetof(ConsoleSettings, ShadowZRange), true, 17.0f},
    {"CloudMapLight", offsetof(ConsoleSettings, CloudMapLight), false, 1.0f},
    {"SkyScale", offsetof(ConsoleSettings, SkyScale), true, 1.0f},
    {"Gamma", offsetof(ConsoleSettings, Gamma), true, 100.0f},
    {"GroupOffset0", offsetof(ConsoleSettings, GroupOffset[0]), false, 0.0f},
    {"GroupOffset1", offsetof(ConsoleSettings, GroupOffset[1]), false, 0.0f},
    {"GroupOffset2", offsetof(ConsoleSettings, GroupOffset[2]), false, 0.0f},
    {"GroupOffset3", offsetof(ConsoleSettings, GroupOffset[3]), false, 0.0f},
    {"GroupOffset4", offsetof(ConsoleSettings, GroupOffset[4]), false, 0.0f},
    {"GroupOffset5", offsetof(ConsoleSettings, GroupOffset[5]), false, 0.0f},
    {"GroupOffset6", offsetof(ConsoleSettings, GroupOffset[6]), false, 0.0f},
    {"GroupOffset7", offsetof(ConsoleSettings, GroupOffset[7]), false, 0.0f},
    {"GroupOffset8", offsetof(ConsoleSettings, GroupOffset[8]), false, 0.0f},
    {"GroupOffset9", offsetof(ConsoleSettings, GroupOffset[9]), false, 0.0f},
    {"TripleBuffer", offsetof(ConsoleSettings, TripleBuffer), false, 0.0f},
    {"MipmapDist", offsetof(ConsoleSettings, MipmapDist), true, 375.0f},
    {"UseDX6Commands", offsetof(ConsoleSettings, UseDX6Commands), false, 1.0f},
    {"ClearScreen", offsetof(ConsoleSettings, ClearScreen), false, 1.0f},
    {"InvertHack", offsetof(ConsoleSettings, InvertHack), false, 0.0f},
    {"Force1Pass", offsetof(ConsoleSettings, Force1Pass), false, 0.0f},
    {"LightAddPoly", offsetof(ConsoleSettings, LightAddPoly), false, 1.0f},
    {"ModelWarble", offsetof(ConsoleSettings, ModelWarble), false, 0.0f},
    {"CoolFog", offsetof(ConsoleSettings, CoolFog), false, 0.0f},
    {"MMXRast", offsetof(ConsoleSettings, MMXRast), false, 0.0f},
    {"RGBRast", offsetof(ConsoleSettings, RGBRast), false, 0.0f},
    {"RefRast", offsetof(ConsoleSettings, RefRast), false, 0.0f},
    {"Force2Pass", offsetof(ConsoleSettings, Force2Pass), false, 0.0f},
    {"FogEnable", offsetof(ConsoleSettings, FogEnable), false, 0.0f},
    {"FogR", offsetof(ConsoleSettings, FogR), false, 255.0f},
    {"FogG", offsetof(ConsoleSettings, FogG), false, 255.0f},
    {"FogB", offsetof(ConsoleSettings, FogB), false, 255.0f},
    {"FogNearZ", offsetof(ConsoleSettings, FogNearZ), true, 0.0f},
    {"FogFarZ", offsetof(ConsoleSettings, FogFarZ), true, 2000.0f},
    {"SkyFogNearZ", offsetof(ConsoleSettings, SkyFogNearZ), true, 0.0f},
    {"SkyFogFarZ", offsetof(ConsoleSettings, SkyFogFarZ), true, 2000.0f},
    {"MipmapOffset", offsetof(ConsoleSettings, MipmapOffset), false, 0.0f},
    {"LockPVS", offsetof(ConsoleSettings, LockPVS), false, 0.0f},
    {"DrawEnable", offsetof(ConsoleSettings, DrawEnable), false, 1.0f},
    {"ShowFullbriteModels", offsetof(ConsoleSettings, ShowFullbriteModels), false, 0.0f},
    {"ShowTextureUpload", offsetof(ConsoleSettings, ShowTextureUpload), false, 0.0f},
    {"BumpMap", offsetof(ConsoleSettings, BumpMap), false, 0.0f},
    {"DrawSky", offsetof(ConsoleSettings, DrawSky), false, 1.0f},
    {"TextureModels", offsetof(ConsoleSettings, TextureModels), false, 1.0f},
    {"ShowFillInfo", offsetof(ConsoleSettings, ShowFillInfo), false, 0.0f},
    {"DrawAll", offsetof(ConsoleSettings, DrawAll), false, 0.0f},
    {"DrawSprites", offsetof(ConsoleSettings, DrawSprites), false, 1.0f},
    {"DrawPolyGrids", offsetof(ConsoleSettings, DrawPolyGrids), false, 1.0f},
    {"DrawParticles", offsetof(ConsoleSettings, DrawParticles), false, 1.0f},
    {"DrawModels", offsetof(ConsoleSettings, DrawModels), false, 1.0f},
    {"DrawLineSystems", offsetof(ConsoleSettings, DrawLineSystems), false, 1.0f},
    {"ShowSplits", offsetof(ConsoleSettings, ShowSplits), false, 0.0f},
    {"ShadowLight", offsetof(ConsoleSettings, ShadowLight), false, 0.0f},
    {"DynamicLight", offsetof(ConsoleSettings, DynamicLight), false, 1.0f},
    {"FastLight", offsetof(ConsoleSettings, FastLight), false, 0.0f},
    {"LightModels", offsetof(ConsoleSettings, LightModels), false, 1.0f},
    {"ModelFullbrite", offsetof(ConsoleSettings, ModelFullbrite), false, 1.0f},
    {"ShowTextureCounts", offsetof(ConsoleSettings, ShowTextureCounts), false, 0.0f},
    {"ShadowLodOffset", offsetof(ConsoleSettings, ShadowLodOffset), false, 100.0f},
    {"MaxModelShadows", offsetof(ConsoleSettings, MaxModelShadows), false, 1.0f},
    {"LodScale", offsetof(ConsoleSettings, LodScale), true, 1.0f},
    {"LodOffset", offsetof(ConsoleSettings, LodOffset), false, 0.0f},
    {"Wireframe", offsetof(ConsoleSettings, Wireframe), false, 0.0f},
    {"ModelBoxes", offsetof(ConsoleSettings, ModelBoxes), false, 0.0f},
    {"MipmapBias", offsetof(ConsoleSettings, MipmapBias), true, 0.0f},
    {"RenderDebug", offsetof(ConsoleSettings, RenderDebug), false, 0.0f},
    {"ShowPolyCounts", offsetof(ConsoleSettings, ShowPolyCounts), false, 0.0f},
    {"LightMap", offsetof(ConsoleSettings, LightMap), false, 1.0f},
    {"DrawFlat", offsetof(ConsoleSettings, DrawFlat), false, 0.0f},
    {"LightmapsOnly", offsetof(ConsoleSettings, LightmapsOnly), false, 0.0f},
    {"Dither", offsetof(ConsoleSettings, Dither), false, 1.0f},
};

// Nearest integer, ties to even; values no int holds are limited to its
// range (NaN reads as 0) instead of overflowing the conversion.
int RoundSetting(float value) {
    // Converting NaN to int is undefined, so NaN reads as 0.
    if (std::isnan(value)) return 0;
    // nearbyint rounds in the current floating-point mode without raising inexact; in the default
    // mode 2.5 gives 2 and 3.5 gives 4.
    const float r = std::nearbyint(value);
    // 2 147 483 648 is 2^31, exact as a float, while INT32_MAX is not; anything from 2^31 up, e.g.
    // 3e9, becomes INT32_MAX.
    if (r >= 2147483648.0f) return INT32_MAX;
    // −2^31 itself fits and passes through; only values below it are limited.
    if (r < -2147483648.0f) return INT32_MIN;
    return int(r);
}

// Int fields get the rounded value and float fields the value unchanged, the choice made by the
// entry's isFloat flag.
void Store(ConsoleSettings& settings, const ConsoleVariableEntry& e, float value) {
    if (int* i = ConsoleIntVariable(settings, e))
        *i = RoundSetting(value);
    else
        *ConsoleFloatVariable(settings, e) = value;
}

} // namespace

// kConsoleVariableCount entries in the fixed order that the handles follow.
const ConsoleVariableEntry* ConsoleVariableTable(void) {
    return kTable;
}

// Null for a float entry; otherwise the int that lies entry.offset bytes into settings.
int* ConsoleIntVariable(ConsoleSettings& settings, const ConsoleVariableEntry& entry) {
    if (entry.isFloat) return nullptr;
    return reinterpret_cast<int*>(reinterpret_cast<char*>(&settings) + entry.offset);
}

// The counterpart of ConsoleIntVariable: null for an int entry.
float* ConsoleFloatVariable(ConsoleSettings& settings, const ConsoleVariableEntry& entry) {
    if (!entry.isFloat) return nullptr;
    return reinterpret_cast<float*>(reinterpret_cast<char*>(&settings) + entry.offset);
}

// For each entry, looks up the host variable. If the host has none, it runs a "name value" command
// with the default, e.g. "Gamma 100.000000", and looks again. With no host table it does nothing
// and leaves the handles as they were.
void RegisterConsoleVariables(RastelContext& ctx) {
    HostRenderTable* host = ctx.host;
    if (!host) return;
    for (int i = 0; i < kConsoleVariableCount; ++i) {
        const ConsoleVariableEntry& e = kTable[i];
        // Handle i belongs to entry i and stays null if the host still has no variable of that
        // name after the command.
        void*& handle = ctx.console.handles[i];
        handle = host->FindConsoleVariable(e.name);
        if (!handle) {
            char line[260];
            // The buffer is ample for the names in the table, and snprintf truncates rather than
            // writing past it.
            std::snprintf(line, sizeof line, "%s %f", e.name, double(e.defaultValue));
            host->RunConsoleCommand(line);
            handle = host->FindConsoleVariable(e.name);
        }
    }
}

// Copies every host value into ctx.cv through Store, so int settings are rounded. The handles must
// be filled by RegisterConsoleVariables first; with no host it does nothing.
void ReadConsoleVariables(RastelContext& ctx) {
    if (!ctx.host) return;
    for (int i = 0; i < kConsoleVariableCount; ++i)
        Store(ctx.cv, kTable[i], ctx.host->GetConsoleVariableFloat(ctx.console.handles[i]));
}

// Sets every field to its table default without the host, with int fields rounded by Store.
void ResetConsoleDefaults(ConsoleSettings& settings) {
    for (const ConsoleVariableEntry& e : kTable)
        Store(settings, e, e.defaultValue);
}
