// The setting table and its traffic with the host's console.
#include "console_vars.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "module_services.h"

ConsoleSettings g_cv;

namespace {

ConsoleVariableEntry g_table[kConsoleVariableCount] = {
    {"TintModels", &g_cv.TintModels, nullptr, 1.0f, nullptr},
    {"SoftBrightScale", nullptr, &g_cv.SoftBrightScale, 1.5f, nullptr},
    {"Saturate", &g_cv.Saturate, nullptr, 0.0f, nullptr},
    {"Bilinear", &g_cv.Bilinear, nullptr, 1.0f, nullptr},
    {"EnvMapEnable", &g_cv.EnvMapEnable, nullptr, 0.0f, nullptr},
    {"Texture4444", &g_cv.Texture4444, nullptr, 0.0f, nullptr},
    {"FixTJunc", &g_cv.FixTJunc, nullptr, 0.0f, nullptr},
    {"ModelDist1", nullptr, &g_cv.ModelDist1, 150.0f, nullptr},
    {"ModelDist2", nullptr, &g_cv.ModelDist2, 250.0f, nullptr},
    {"ModelDist3", nullptr, &g_cv.ModelDist3, 350.0f, nullptr},
    {"LightSaturate", nullptr, &g_cv.LightSaturate, 1.0f, nullptr},
    {"FilterOptimized", &g_cv.FilterOptimized, nullptr, 0.0f, nullptr},
    {"ShowPVS", &g_cv.ShowPVS, nullptr, 0.0f, nullptr},
    {"OptimizeSurfaces", &g_cv.OptimizeSurfaces, nullptr, 0.0f, nullptr},
    {"BrightRamps", &g_cv.BrightRamps, nullptr, 0.0f, nullptr},
    {"MasterPaletteMode", &g_cv.MasterPaletteMode, nullptr, 0.0f, nullptr},
    {"ShowSkySplits", &g_cv.ShowSkySplits, nullptr, 0.0f, nullptr},
    {"WarbleSpeed", nullptr, &g_cv.WarbleSpeed, 25.0f, nullptr},
    {"WarbleScale", nullptr, &g_cv.WarbleScale, 0.92f, nullptr},
    {"EnvMapAll", &g_cv.EnvMapAll, nullptr, 0.0f, nullptr},
    {"EnvPanSpeed", nullptr, &g_cv.EnvPanSpeed, 0.0005f, nullptr},
    {"EnvScale", nullptr, &g_cv.EnvScale, 1.0f, nullptr},
    {"DrawWorld", &g_cv.DrawWorld, nullptr, 1.0f, nullptr},
    {"ShadowZRange", nullptr, &g_cv.ShadowZRange, 17.0f, nullptr},
    {"CloudMapLight", &g_cv.CloudMapLight, nullptr, 1.0f, nullptr},
    {"SkyScale", nullptr, &g_cv.SkyScale, 1.0f, nullptr},
    {"Gamma", nullptr, &g_cv.Gamma, 100.0f, nullptr},
    {"GroupOffset0", &g_cv.GroupOffset[0], nullptr, 0.0f, nullptr},
    {"GroupOffset1", &g_cv.GroupOffset[1], nullptr, 0.0f, nullptr},
    {"GroupOffset2", &g_cv.GroupOffset[2], nullptr, 0.0f, nullptr},
    {"GroupOffset3", &g_cv.GroupOffset[3], nullptr, 0.0f, nullptr},
    {"GroupOffset4", &g_cv.GroupOffset[4], nullptr, 0.0f, nullptr},
    {"GroupOffset5", &g_cv.GroupOffset[5], nullptr, 0.0f, nullptr},
    {"GroupOffset6", &g_cv.GroupOffset[6], nullptr, 0.0f, nullptr},
    {"GroupOffset7", &g_cv.GroupOffset[7], nullptr, 0.0f, nullptr},
    {"GroupOffset8", &g_cv.GroupOffset[8], nullptr, 0.0f, nullptr},
    {"GroupOffset9", &g_cv.GroupOffset[9], nullptr, 0.0f, nullptr},
    {"TripleBuffer", &g_cv.TripleBuffer, nullptr, 0.0f, nullptr},
    {"MipmapDist", nullptr, &g_cv.MipmapDist, 375.0f, nullptr},
    {"UseDX6Commands", &g_cv.UseDX6Commands, nullptr, 1.0f, nullptr},
    {"ClearScreen", &g_cv.ClearScreen, nullptr, 1.0f, nullptr},
    {"InvertHack", &g_cv.InvertHack, nullptr, 0.0f, nullptr},
    {"Force1Pass", &g_cv.Force1Pass, nullptr, 0.0f, nullptr},
    {"LightAddPoly", &g_cv.LightAddPoly, nullptr, 1.0f, nullptr},
    {"ModelWarble", &g_cv.ModelWarble, nullptr, 0.0f, nullptr},
    {"CoolFog", &g_cv.CoolFog, nullptr, 0.0f, nullptr},
    {"MMXRast", &g_cv.MMXRast, nullptr, 0.0f, nullptr},
    {"RGBRast", &g_cv.RGBRast, nullptr, 0.0f, nullptr},
    {"RefRast", &g_cv.RefRast, nullptr, 0.0f, nullptr},
    {"Force2Pass", &g_cv.Force2Pass, nullptr, 0.0f, nullptr},
    {"FogEnable", &g_cv.FogEnable, nullptr, 0.0f, nullptr},
    {"FogR", &g_cv.FogR, nullptr, 255.0f, nullptr},
    {"FogG", &g_cv.FogG, nullptr, 255.0f, nullptr},
    {"FogB", &g_cv.FogB, nullptr, 255.0f, nullptr},
    {"FogNearZ", nullptr, &g_cv.FogNearZ, 0.0f, nullptr},
    {"FogFarZ", nullptr, &g_cv.FogFarZ, 2000.0f, nullptr},
    {"SkyFogNearZ", nullptr, &g_cv.SkyFogNearZ, 0.0f, nullptr},
    {"SkyFogFarZ", nullptr, &g_cv.SkyFogFarZ, 2000.0f, nullptr},
    {"MipmapOffset", &g_cv.MipmapOffset, nullptr, 0.0f, nullptr},
    {"LockPVS", &g_cv.LockPVS, nullptr, 0.0f, nullptr},
    {"DrawEnable", &g_cv.DrawEnable, nullptr, 1.0f, nullptr},
    {"ShowFullbriteModels", &g_cv.ShowFullbriteModels, nullptr, 0.0f, nullptr},
    {"ShowTextureUpload", &g_cv.ShowTextureUpload, nullptr, 0.0f, nullptr},
    {"BumpMap", &g_cv.BumpMap, nullptr, 0.0f, nullptr},
    {"DrawSky", &g_cv.DrawSky, nullptr, 1.0f, nullptr},
    {"TextureModels", &g_cv.TextureModels, nullptr, 1.0f, nullptr},
    {"ShowFillInfo", &g_cv.ShowFillInfo, nullptr, 0.0f, nullptr},
    {"DrawAll", &g_cv.DrawAll, nullptr, 0.0f, nullptr},
    {"DrawSprites", &g_cv.DrawSprites, nullptr, 1.0f, nullptr},
    {"DrawPolyGrids", &g_cv.DrawPolyGrids, nullptr, 1.0f, nullptr},
    {"DrawParticles", &g_cv.DrawParticles, nullptr, 1.0f, nullptr},
    {"DrawModels", &g_cv.DrawModels, nullptr, 1.0f, nullptr},
    {"DrawLineSystems", &g_cv.DrawLineSystems, nullptr, 1.0f, nullptr},
    {"ShowSplits", &g_cv.ShowSplits, nullptr, 0.0f, nullptr},
    {"ShadowLight", &g_cv.ShadowLight, nullptr, 0.0f, nullptr},
    {"DynamicLight", &g_cv.DynamicLight, nullptr, 1.0f, nullptr},
    {"FastLight", &g_cv.FastLight, nullptr, 0.0f, nullptr},
    {"LightModels", &g_cv.LightModels, nullptr, 1.0f, nullptr},
    {"ModelFullbrite", &g_cv.ModelFullbrite, nullptr, 1.0f, nullptr},
    {"ShowTextureCounts", &g_cv.ShowTextureCounts, nullptr, 0.0f, nullptr},
    {"ShadowLodOffset", &g_cv.ShadowLodOffset, nullptr, 100.0f, nullptr},
    {"MaxModelShadows", &g_cv.MaxModelShadows, nullptr, 1.0f, nullptr},
    {"LodScale", nullptr, &g_cv.LodScale, 1.0f, nullptr},
    {"LodOffset", &g_cv.LodOffset, nullptr, 0.0f, nullptr},
    {"Wireframe", &g_cv.Wireframe, nullptr, 0.0f, nullptr},
    {"ModelBoxes", &g_cv.ModelBoxes, nullptr, 0.0f, nullptr},
    {"MipmapBias", nullptr, &g_cv.MipmapBias, 0.0f, nullptr},
    {"RenderDebug", &g_cv.RenderDebug, nullptr, 0.0f, nullptr},
    {"ShowPolyCounts", &g_cv.ShowPolyCounts, nullptr, 0.0f, nullptr},
    {"LightMap", &g_cv.LightMap, nullptr, 1.0f, nullptr},
    {"DrawFlat", &g_cv.DrawFlat, nullptr, 0.0f, nullptr},
    {"LightmapsOnly", &g_cv.LightmapsOnly, nullptr, 0.0f, nullptr},
    {"Dither", &g_cv.Dither, nullptr, 1.0f, nullptr},
};

// Nearest integer, ties to even; values no int holds are limited to its
// range (NaN reads as 0) instead of overflowing the conversion.
int RoundSetting(float value) {
    if (std::isnan(value)) return 0;
    const float r = std::nearbyint(value);
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r < -2147483648.0f) return INT32_MIN;
    return int(r);
}

void Store(const ConsoleVariableEntry& e, float value) {
    if (e.intVar)
        *e.intVar = RoundSetting(value);
    else
        *e.floatVar = value;
}

// The module variables hold their defaults from load on, so that code running
// before the first read (a lookup built early) sees sensible settings.
struct DefaultsAtLoad {
    DefaultsAtLoad() { ResetConsoleDefaults(); }
} g_defaultsAtLoad;

} // namespace

const ConsoleVariableEntry* ConsoleVariableTable(void) {
    return g_table;
}

void RegisterConsoleVariables(void) {
    if (!g_host) return;
    for (ConsoleVariableEntry& e : g_table) {
        e.handle = g_host->FindConsoleVariable(e.name);
        if (!e.handle) {
            char line[260];
            std::snprintf(line, sizeof line, "%s %f", e.name, double(e.defaultValue));
            g_host->RunConsoleCommand(line);
            e.handle = g_host->FindConsoleVariable(e.name);
        }
    }
}

void ReadConsoleVariables(void) {
    if (!g_host) return;
    for (const ConsoleVariableEntry& e : g_table)
        Store(e, g_host->GetConsoleVariableFloat(e.handle));
}

void ResetConsoleDefaults(void) {
    for (const ConsoleVariableEntry& e : g_table)
        Store(e, e.defaultValue);
}
