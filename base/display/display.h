// The display stand-in: the desktop, windows, 16-bit 5-5-5 bitmaps and the
// copy of a bitmap to a window. One instance per process (a shared library),
// so that the engine host and the renderer module it loads see the same
// desktop and windows.
//
// Two implementations sit behind this API: an SDL2 window for users and a
// headless one that keeps the last presented frame for tests, benchmarks and
// machines without a display. DisplayOpen picks one.
#pragma once

#include <cstdint>

extern "C" {

struct DisplayWindow;
struct DisplayBitmap;

struct DisplayRect {
    int32_t left, top, right, bottom;
};

enum DisplayKind {
    DISPLAY_AUTO = 0, // SDL2 when a display is reachable, else headless
    DISPLAY_HEADLESS = 1,
    DISPLAY_SDL = 2,
};

// Opens the display; DISPLAY_AUTO falls back to headless. Returns the kind
// opened, or -1 (with `error` filled when given) when SDL2 was asked for
// and cannot start. Opening again returns the kind already open.
int DisplayOpen(int kind, char* error, int errorSize);
// Closes every window and the display.
void DisplayClose(void);
// The kind open now, or -1.
int DisplayKindOpen(void);

// The desktop rectangle; headless: (0, 0, 1024, 768).
DisplayRect DisplayGetDesktopRect(void);
// Widens a client rectangle to the outer rectangle of an overlapped window
// (caption, system menu, thick frame, minimize and maximize boxes, no menu).
void DisplayAdjustWindowRect(DisplayRect* rect);

// A window with a client area of width × height; null on failure.
DisplayWindow* DisplayCreateWindow(const char* title, int width, int height);
void DisplayDestroyWindow(DisplayWindow* window);
// Moves and sizes a window to an outer rectangle, keeping its Z order.
// Returns 1, or 0 for a null window.
int DisplayMoveWindow(DisplayWindow* window, const DisplayRect* outer);
// The outer rectangle of the window as last placed.
DisplayRect DisplayGetWindowRect(const DisplayWindow* window);

// A top-down 16-bit 5-5-5 bitmap, pitch width × 2 bytes; `pixels` receives
// the address of pixel (0, 0). Null when it cannot be made.
DisplayBitmap* DisplayCreateBitmap(int width, int height, uint16_t** pixels);
void DisplayDeleteBitmap(DisplayBitmap* bitmap);
// Copies the whole bitmap to the window's client area at 1:1. Returns 1, or
// 0 when the window cannot be drawn to.
int DisplayPresent(DisplayWindow* window, const DisplayBitmap* bitmap);

// Handles the window system's events, waiting up to waitMs milliseconds for
// the first: a window uncovered is drawn again from its last frame. Returns 1
// when the user asked to close (a window closed, Esc pressed), else 0;
// headless: 0 at once.
int DisplayPollEvents(int waitMs);

// Input from the window system, one event at a time.
enum DisplayEventType {
    DISPLAY_EVENT_NONE = 0,
    DISPLAY_EVENT_CLOSE = 1, // a window closed, or the user asked to quit
    DISPLAY_EVENT_KEY = 2,   // a key pressed: `key`
    DISPLAY_EVENT_TEXT = 3,  // text typed (UTF-8): `text`
    DISPLAY_EVENT_DRAG = 4,  // the mouse moved with buttons held: `dx`, `dy`, `buttons`
    DISPLAY_EVENT_WHEEL = 5, // the wheel turned: `dy` steps, positive away from the user
};

// Keys: printable keys as their unshifted ASCII character (letters in lower
// case), the others as below.
enum DisplayKey {
    DISPLAY_KEY_BACKSPACE = 8,
    DISPLAY_KEY_TAB = 9,
    DISPLAY_KEY_RETURN = 13,
    DISPLAY_KEY_ESCAPE = 27,
    DISPLAY_KEY_LEFT = 0x100,
    DISPLAY_KEY_RIGHT = 0x101,
    DISPLAY_KEY_UP = 0x102,
    DISPLAY_KEY_DOWN = 0x103,
    DISPLAY_KEY_PAGE_UP = 0x104,
    DISPLAY_KEY_PAGE_DOWN = 0x105,
    DISPLAY_KEY_HOME = 0x106,
    DISPLAY_KEY_END = 0x107,
    DISPLAY_KEY_OTHER = 0x1FF, // any key without a code of its own
};

// Mouse buttons in `buttons`.
enum DisplayButtons {
    DISPLAY_BUTTON_LEFT = 1,
    DISPLAY_BUTTON_MIDDLE = 2,
    DISPLAY_BUTTON_RIGHT = 4,
};

struct DisplayEvent {
    int32_t type;    // DisplayEventType
    int32_t key;     // DisplayKey or a character
    int32_t shift;   // non-zero when Shift was held with the key
    int32_t dx, dy;  // pixels (drag), steps (wheel)
    int32_t buttons; // DisplayButtons held while dragging
    char text[32];   // typed text, ended by 0
};

// Takes the next input event, waiting up to waitMs milliseconds when none
// is queued. Returns 1 with *event filled, 0 when none came (headless: 0 at
// once). Events of no interest are handled on the way: a window uncovered
// is drawn again from its last frame. Unlike DisplayPollEvents, Esc is a key
// like any other here.
int DisplayNextEvent(DisplayEvent* event, int waitMs);

// The last frame presented to the window (5-5-5, pitch width × 2), or null.
const uint16_t* DisplayLastFrame(const DisplayWindow* window, int* width, int* height);
// Writes the last presented frame as an 8-bit RGB PNG. Returns 1, or 0 with
// `error` filled.
int DisplaySaveFramePng(const DisplayWindow* window, const char* path, char* error, int errorSize);

} // extern "C"
