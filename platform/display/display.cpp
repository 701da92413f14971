// Headless display (first cut): desktop, windows and bitmaps in memory.
#include "display.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// outer is the frame rectangle made by DisplayAdjustWindowRect; width, height and frame follow the
// last bitmap presented.
struct DisplayWindow {
  DisplayRect outer{};
  int width = 0, height = 0;
  std::vector<uint16_t> frame;
};

struct DisplayBitmap {
  int width = 0, height = 0;
  std::vector<uint16_t> pixels;
};

namespace {
// -1 while closed; DisplayOpen ignores the requested kind, always opens headless and returns the
// same kind on repeated calls.
int g_kind = -1;
}

extern "C" {

int DisplayOpen(int kind, char* error, int errorSize) {
  (void)kind;
  if (error && errorSize > 0) error[0] = 0;
  if (g_kind < 0) g_kind = DISPLAY_HEADLESS;
  return g_kind;
}

void DisplayClose(void) { g_kind = -1; }

int DisplayKindOpen(void) { return g_kind; }

// A fixed 1024 × 768 desktop.
DisplayRect DisplayGetDesktopRect(void) { return {0, 0, 1024, 768}; }

void DisplayAdjustWindowRect(DisplayRect* rect) {
  if (!rect) return;
  // Adds 4 on each side and 19 more on top, so a client area of {0, 0, 640, 480} becomes {-4, -23,
  // 644, 484}.
  rect->left -= 4;
  rect->top -= 4 + 19;
  rect->right += 4;
  rect->bottom += 4;
}

DisplayWindow* DisplayCreateWindow(const char*, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto* w = new DisplayWindow;
  w->width = width;
  w->height = height;
  w->outer = {0, 0, width, height};
  DisplayAdjustWindowRect(&w->outer);
  return w;
}

void DisplayDestroyWindow(DisplayWindow* window) { delete window; }

int DisplayMoveWindow(DisplayWindow* window, const DisplayRect* outer) {
  if (!window || !outer) return 0;
  window->outer = *outer;
  return 1;
}

DisplayRect DisplayGetWindowRect(const DisplayWindow* window) {
  return window ? window->outer : DisplayRect{};
}

DisplayBitmap* DisplayCreateBitmap(int width, int height, uint16_t** pixels) {
  if (width <= 0 || height <= 0) return nullptr;
  auto* b = new DisplayBitmap;
  b->width = width;
  b->height = height;
  // The size is computed in size_t and the pixels start at zero; *pixels points into the vector
  // and stays valid until DisplayDeleteBitmap.
  b->pixels.assign(size_t(width) * size_t(height), 0);
  if (pixels) *pixels = b->pixels.data();
  return b;
}

void DisplayDeleteBitmap(DisplayBitmap* bitmap) { delete bitmap; }

int DisplayPresent(DisplayWindow* window, const DisplayBitmap* bitmap) {
  if (!window || !bitmap) return 0;
  // Presenting copies the bitmap's pixels and adopts its size, so the window keeps the last frame
  // after the bitmap is deleted.
  window->width = bitmap->width;
  window->height = bitmap->height;
  window->frame = bitmap->pixels;
  return 1;
}

const uint16_t* DisplayLastFrame(const DisplayWindow* window, int* width, int* height) {
  // Null until the first successful DisplayPresent.
  if (!window || window->frame.empty()) return nullptr;
  if (width) *width = window->width;
  if (height) *height = window->height;
  return window->frame.data();
}

int DisplaySaveFramePng(const DisplayWindow*, const char*, char* error, int errorSize) {
  // Saving always fails and returns 0, writing a message when a buffer is given.
  if (error && errorSize > 0) std::strncpy(error, "not available yet", size_t(errorSize) - 1);
  return 0;
}

}  // extern "C"
