// The renderer's settings, kept in the host's console as named variables:
// registered once by InitMode (missing ones created with their defaults) and
// copied into the context's settings at every read.
#pragma once

#include <cstddef>

struct RastelContext;

// The module variables, one per setting, in table order. Integer settings
// are switches unless their reader says otherwise.
struct ConsoleSettings {
    int TintModels;
    float SoftBrightScale;
    int Saturate;
    int Bilinear;
    int EnvMapEnable;
    int Texture4444;
    int FixTJunc;
    float ModelDist1;
    float ModelDist2;
    float ModelDist3;
    float LightSaturate;
    int FilterOptimized;
    int ShowPVS;
    int OptimizeSurfaces;
    int BrightRamps;
    int MasterPaletteMode;
    int ShowSkySplits;
    float WarbleSpeed;
    float WarbleScale;
    int EnvMapAll;
    float EnvPanSpeed;
    float EnvScale;
    int DrawWorld;
    float ShadowZRange;
    int CloudMapLight;
    float SkyScale;
    float Gamma;
    int GroupOffset[10];
    int TripleBuffer;
    float MipmapDist;
    int UseDX6Commands;
    int ClearScreen;
    int InvertHack;
    int Force1Pass;
    int LightAddPoly;
    int ModelWarble;
    int CoolFog;
    int MMXRast;
    int RGBRast;
    int RefRast;
    int Force2Pass;
    int FogEnable;
    int FogR;
    int FogG;
    int FogB;
    float FogNearZ;
    float FogFarZ;
    float SkyFogNearZ;
    float SkyFogFarZ;
    int MipmapOffset;
    int LockPVS;
    int DrawEnable;
    int ShowFullbriteModels;
    int ShowTextureUpload;
    int BumpMap;
    int DrawSky;
    int TextureModels;
    int ShowFillInfo;
    int DrawAll;
    int DrawSprites;
    int DrawPolyGrids;
    int DrawParticles;
    int DrawModels;
    int DrawLineSystems;
    int ShowSplits;
    int ShadowLight;
    int DynamicLight;
    int FastLight;
    int LightModels;
    int ModelFullbrite;
    int ShowTextureCounts;
    int ShadowLodOffset;
    int MaxModelShadows;
    float LodScale;
    int LodOffset;
    int Wireframe;
    int ModelBoxes;
    float MipmapBias;
    int RenderDebug;
    int ShowPolyCounts;
    int LightMap;
    int DrawFlat;
    int LightmapsOnly;
    int Dither;
};

// Number of settings in the table.
constexpr int kConsoleVariableCount = 93;

// One setting of the table: where it sits in ConsoleSettings and its kind.
struct ConsoleVariableEntry {
    const char* name;
    size_t offset;
    bool isFloat;
    float defaultValue; // also for integer settings
};

// The host's handles of the settings, in table order, from registration;
// each may stay null.
struct ConsoleHandles {
    void* handles[kConsoleVariableCount];
};

// The 93 settings in table order.
const ConsoleVariableEntry* ConsoleVariableTable(void);
// The setting an entry names in `settings`; null when it is of the other kind.
int* ConsoleIntVariable(ConsoleSettings& settings, const ConsoleVariableEntry& entry);
float* ConsoleFloatVariable(ConsoleSettings& settings, const ConsoleVariableEntry& entry);

// Makes sure every setting exists in the host's console, creating missing
// ones with "NAME VALUE" lines; keeps their handles.
void RegisterConsoleVariables(RastelContext& ctx);
// Copies every setting's current value into ctx.cv (integers rounded half to
// even).
void ReadConsoleVariables(RastelContext& ctx);
// Puts every setting back to its default (a new context and tests).
void ResetConsoleDefaults(ConsoleSettings& settings);
