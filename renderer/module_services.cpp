// First cut of the shared services.
#include "module_services.h"

#include <cstdlib>
#include <cstring>

HostRenderTable* g_host = nullptr;

void* RenAlloc(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p && g_host && g_host->PrintConsole) g_host->PrintConsole("gfxdriver.dll: out of memory");
  return p;
}

void* RenAllocZeroed(size_t size) {
  void* p = RenAlloc(size);
  if (p) std::memset(p, 0, size);
  return p;
}

void RenFree(void* block) { std::free(block); }

void RenDebugPrint(int, const char*, ...) {}
