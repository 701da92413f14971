// First cut of the exports.
#include "module_services.h"
#include "rastel_host.h"

#define RASTEL_EXPORT extern "C" __attribute__((visibility("default")))

RASTEL_EXPORT void RenderDLLSetup(HostRenderTable* table) { g_host = table; }

RASTEL_EXPORT RenderModeRecord* GetSupportedModes(void) { return nullptr; }

RASTEL_EXPORT void FreeModeList(RenderModeRecord*) {}
