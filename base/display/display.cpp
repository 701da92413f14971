// The display: desktop, windows and 5-5-5 bitmaps, either as SDL2 windows
// or headless in memory. Both keep each window's last presented frame, so a
// frame can be saved as a PNG whichever display shows it.
#include "display.h"

#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "safe_file.h"

// A window's state for either display: outer is its rectangle including frame and caption, frame a
// copy of the last presented pixels (width by height 16-bit values), and the SDL objects stay null
// when headless. The texture's size is kept so ShowFrame remakes the texture only when the frame
// size changes.
struct DisplayWindow {
    DisplayRect outer{};
    int width = 0, height = 0; // of the last frame
    std::vector<uint16_t> frame;
    SDL_Window* sdlWindow = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0, textureHeight = 0;
};

// An off-screen picture in the same 16-bit pixels as frames; callers draw through the pointer
// DisplayCreateBitmap hands out.
struct DisplayBitmap {
    int width = 0, height = 0;
    std::vector<uint16_t> pixels;
};

namespace {

// The open display kind, or -1 while none is open; DisplayOpen sets it and DisplayClose resets it.
int g_kind = -1;
// Every window made and not yet destroyed: DisplayClose frees them, and a
// destroy call for a window already freed by it is then ignored.
std::vector<DisplayWindow*> g_windows;

// Our overlapped frame: 4 pixels each side and a 19-pixel caption on top.
constexpr int kFrame = 4;
constexpr int kCaption = 19;

// snprintf cuts the text to fit and zero-terminates it; no buffer or a non-positive size means the
// caller wants no message.
void SetError(char* error, int errorSize, const std::string& text) {
    if (!error || errorSize <= 0) return;
    std::snprintf(error, static_cast<size_t>(errorSize), "%s", text.c_str());
}

// A null driver name counts as headless too.
bool IsHeadlessDriver(const char* driver) {
    return !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
}

// An X11 or Wayland display must be named, and non-empty, before auto mode tries SDL.
bool HaveDisplayVariable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// Destroys texture, then renderer, then window, and nulls each so a second call does nothing.
void FreeSdlParts(DisplayWindow* w) {
    if (w->texture) SDL_DestroyTexture(w->texture);
    if (w->renderer) SDL_DestroyRenderer(w->renderer);
    if (w->sdlWindow) SDL_DestroyWindow(w->sdlWindow);
    w->texture = nullptr;
    w->renderer = nullptr;
    w->sdlWindow = nullptr;
}

// Shows the window's last frame at 1:1 in the top-left corner of its client area.
bool ShowFrame(DisplayWindow* w) {
    // Without a renderer this fails; with no frame presented yet there is nothing to draw, which
    // counts as success.
    if (!w->renderer || w->frame.empty()) return w->renderer != nullptr;
    // A failed creation leaves the recorded texture size 0, so the next call tries again.
    if (!w->texture || w->textureWidth != w->width || w->textureHeight != w->height) {
        if (w->texture) SDL_DestroyTexture(w->texture);
        w->texture = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_RGB555,
                                       SDL_TEXTUREACCESS_STREAMING, w->width, w->height);
        w->textureWidth = w->texture ? w->width : 0;
        w->textureHeight = w->texture ? w->height : 0;
        if (!w->texture) return false;
    }
    // The pitch is width * 2 since each pixel is two bytes.
    if (SDL_UpdateTexture(w->texture, nullptr, w->frame.data(), w->width * 2) != 0) return false;
    SDL_Rect dst{0, 0, w->width, w->height};
    // Clearing to black first covers any client area beyond the frame when the window is larger
    // than it.
    SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    SDL_RenderClear(w->renderer);
    if (SDL_RenderCopy(w->renderer, w->texture, nullptr, &dst) != 0) return false;
    SDL_RenderPresent(w->renderer);
    return true;
}

// The inverse of DisplayAdjustWindowRect: outer {0,0,108,123} gives client {4,23,104,119}, a 100
// by 96 area.
DisplayRect ClientRect(const DisplayRect& outer) {
    return {outer.left + kFrame, outer.top + kFrame + kCaption, outer.right - kFrame,
            outer.bottom - kFrame};
}

} // namespace

extern "C" {

// Once a kind is open, later calls return it whatever kind they ask for; otherwise returns the
// kind opened, or -1 with a message in error.
int DisplayOpen(int kind, char* error, int errorSize) {
    SetError(error, errorSize, "");
    if (g_kind >= 0) return g_kind;
    switch (kind) {
    case DISPLAY_HEADLESS:
        g_kind = DISPLAY_HEADLESS;
        return g_kind;
    case DISPLAY_SDL:
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            SetError(error, errorSize, std::string("SDL2 cannot start: ") + SDL_GetError());
            return -1;
        }
        g_kind = DISPLAY_SDL;
        return g_kind;
    case DISPLAY_AUTO:
        // SDL's dummy and offscreen drivers show nothing: headless serves
        // those machines better, with the same frames.
        if (HaveDisplayVariable() && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            if (!IsHeadlessDriver(SDL_GetCurrentVideoDriver())) {
                g_kind = DISPLAY_SDL;
                return g_kind;
            }
            // The video subsystem was started above, so it is shut again before falling back.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            SDL_Quit();
        }
        // Auto never fails: without a display variable, a working SDL or a visible driver it falls
        // back to headless.
        g_kind = DISPLAY_HEADLESS;
        return g_kind;
    default:
        SetError(error, errorSize, "unknown display kind " + std::to_string(kind));
        return -1;
    }
}

void DisplayClose(void) {
    for (DisplayWindow* w : g_windows) {
        FreeSdlParts(w);
        delete w;
    }
    g_windows.clear();
    // SDL is shut only when DisplayOpen started it; with the kind reset, a new DisplayOpen may
    // choose again.
    if (g_kind == DISPLAY_SDL) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
    g_kind = -1;
}

int DisplayKindOpen(void) {
    return g_kind;
}

// Headless, or when SDL cannot report the first display's bounds, a fixed 1024 by 768 desktop is
// assumed.
DisplayRect DisplayGetDesktopRect(void) {
    if (g_kind == DISPLAY_SDL) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(0, &r) == 0) return {r.x, r.y, r.x + r.w, r.y + r.h};
    }
    return {0, 0, 1024, 768};
}

// Grows a client rectangle by the frame and caption: client {10,10,110,110} becomes
// {6,-13,114,114}.
void DisplayAdjustWindowRect(DisplayRect* rect) {
    if (!rect) return;
    rect->left -= kFrame;
    rect->top -= kFrame + kCaption;
    rect->right += kFrame;
    rect->bottom += kFrame;
}

DisplayWindow* DisplayCreateWindow(const char* title, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    // A window made before any DisplayOpen opens the headless display.
    if (g_kind < 0) DisplayOpen(DISPLAY_HEADLESS, nullptr, 0);
    auto* w = new DisplayWindow;
    if (g_kind == DISPLAY_SDL) {
        w->sdlWindow = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, width, height, 0);
        if (w->sdlWindow) w->renderer = SDL_CreateRenderer(w->sdlWindow, -1, 0);
        // This also covers a failed window, since the renderer then stays null; whatever was made
        // is released and null returned.
        if (!w->renderer) {
            FreeSdlParts(w);
            delete w;
            return nullptr;
        }
        int x = 0, y = 0;
        SDL_GetWindowPosition(w->sdlWindow, &x, &y);
        // SDL's position and the given size describe the client area; the adjustment below turns
        // it into the outer rectangle.
        w->outer = {x, y, x + width, y + height};
    } else {
        // Headless windows have their client area at the origin.
        w->outer = {0, 0, width, height};
    }
    DisplayAdjustWindowRect(&w->outer);
    g_windows.push_back(w);
    return w;
}

void DisplayDestroyWindow(DisplayWindow* window) {
    auto it = std::find(g_windows.begin(), g_windows.end(), window);
    // Pointers not in the list, null included, are ignored.
    if (it == g_windows.end()) return;
    g_windows.erase(it);
    FreeSdlParts(window);
    delete window;
}

int DisplayMoveWindow(DisplayWindow* window, const DisplayRect* outer) {
    if (!window || !outer) return 0;
    // The outer rectangle is stored as given even headless; SDL receives the client area derived
    // from it, each side at least 1 pixel.
    window->outer = *outer;
    if (window->sdlWindow) {
        DisplayRect client = ClientRect(*outer);
        SDL_SetWindowPosition(window->sdlWindow, client.left, client.top);
        SDL_SetWindowSize(window->sdlWindow, std::max(1, client.right - client.left),
                          std::max(1, client.bottom - client.top));
    }
    return 1;
}

DisplayRect DisplayGetWindowRect(const DisplayWindow* window) {
    return window ? window->outer : DisplayRect{};
}

DisplayBitmap* DisplayCreateBitmap(int width, int height, uint16_t** pixels) {
    // At most 16384 pixels a side; new bitmaps start all zero.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    auto* b = new DisplayBitmap;
    b->width = width;
    b->height = height;
    b->pixels.assign(size_t(width) * size_t(height), 0);
    // The pointer stays valid until the bitmap is deleted, as the pixel vector is never resized
    // here.
    if (pixels) *pixels = b->pixels.data();
    return b;
}

void DisplayDeleteBitmap(DisplayBitmap* bitmap) {
    delete bitmap;
}

int DisplayPresent(DisplayWindow* window, const DisplayBitmap* bitmap) {
    if (!window || !bitmap) return 0;
    window->width = bitmap->width;
    window->height = bitmap->height;
    // The pixels are copied, so the bitmap may be changed or deleted afterwards without touching
    // the kept frame.
    window->frame = bitmap->pixels;
    // Headless presenting only records the frame and always succeeds.
    if (window->sdlWindow) return ShowFrame(window) ? 1 : 0;
    return 1;
}

// Returns 1 when a quit, window close or Escape press was seen, and 0 at once when not on SDL.
// Waits up to waitMs for the first event, then drains the queue without waiting.
int DisplayPollEvents(int waitMs) {
    if (g_kind != DISPLAY_SDL) return 0;
    SDL_Event e;
    bool have = waitMs > 0 ? SDL_WaitEventTimeout(&e, waitMs) != 0 : SDL_PollEvent(&e) != 0;
    int close = 0;
    while (have) {
        if (e.type == SDL_QUIT) close = 1;
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) close = 1;
        if (e.type == SDL_WINDOWEVENT) {
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) close = 1;
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // Exposed or resized windows are redrawn from their kept frame.
                for (DisplayWindow* w : g_windows)
                    if (w->sdlWindow && SDL_GetWindowID(w->sdlWindow) == e.window.windowID)
                        ShowFrame(w);
            }
        }
        have = SDL_PollEvent(&e) != 0;
    }
    return close;
}

} // extern "C"

namespace {

// Keypad plus and minus map to the same characters as the main keys; keypad Enter counts as
// Return.
int32_t KeyCode(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_BACKSPACE:
        return DISPLAY_KEY_BACKSPACE;
    case SDLK_TAB:
        return DISPLAY_KEY_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return DISPLAY_KEY_RETURN;
    case SDLK_ESCAPE:
        return DISPLAY_KEY_ESCAPE;
    case SDLK_LEFT:
        return DISPLAY_KEY_LEFT;
    case SDLK_RIGHT:
        return DISPLAY_KEY_RIGHT;
    case SDLK_UP:
        return DISPLAY_KEY_UP;
    case SDLK_DOWN:
        return DISPLAY_KEY_DOWN;
    case SDLK_PAGEUP:
        return DISPLAY_KEY_PAGE_UP;
    case SDLK_PAGEDOWN:
        return DISPLAY_KEY_PAGE_DOWN;
    case SDLK_HOME:
        return DISPLAY_KEY_HOME;
    case SDLK_END:
        return DISPLAY_KEY_END;
    case SDLK_KP_PLUS:
        return '+';
    case SDLK_KP_MINUS:
        return '-';
    default:
        break;
    }
    // SDL's codes of printable keys are their characters.
    return sym >= 32 && sym < 127 ? static_cast<int32_t>(sym) : DISPLAY_KEY_OTHER;
}

// Other mouse buttons are dropped.
int32_t Buttons(uint32_t state) {
    return ((state & SDL_BUTTON_LMASK) ? DISPLAY_BUTTON_LEFT : 0) |
           ((state & SDL_BUTTON_MMASK) ? DISPLAY_BUTTON_MIDDLE : 0) |
           ((state & SDL_BUTTON_RMASK) ? DISPLAY_BUTTON_RIGHT : 0);
}

// Fills *out from e when it is an event of interest.
bool Translate(const SDL_Event& e, DisplayEvent* out) {
    *out = DisplayEvent{};
    // Exposure and resizing redraw the window here but yield no event.
    switch (e.type) {
    case SDL_QUIT:
        out->type = DISPLAY_EVENT_CLOSE;
        return true;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            out->type = DISPLAY_EVENT_CLOSE;
            return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            for (DisplayWindow* w : g_windows)
                if (w->sdlWindow && SDL_GetWindowID(w->sdlWindow) == e.window.windowID)
                    ShowFrame(w);
        }
        return false;
    case SDL_KEYDOWN:
        out->type = DISPLAY_EVENT_KEY;
        out->key = KeyCode(e.key.keysym.sym);
        out->shift = (e.key.keysym.mod & KMOD_SHIFT) ? 1 : 0;
        return true;
    case SDL_TEXTINPUT:
        out->type = DISPLAY_EVENT_TEXT;
        std::snprintf(out->text, sizeof(out->text), "%s", e.text.text);
        return true;
    case SDL_MOUSEMOTION:
        // Motion with no button held is not reported, so only drags reach the caller.
        if (!Buttons(e.motion.state)) return false;
        out->type = DISPLAY_EVENT_DRAG;
        out->dx = e.motion.xrel;
        out->dy = e.motion.yrel;
        out->buttons = Buttons(e.motion.state);
        return true;
    case SDL_MOUSEWHEEL:
        out->type = DISPLAY_EVENT_WHEEL;
        // A flipped wheel's sign is turned back so positive dy means the same direction either
        // way; purely sideways scrolling gives dy 0 and no event.
        out->dy = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        return out->dy != 0;
    default:
        return false;
    }
}

} // namespace

extern "C" {

// Skips uninteresting events until one translates or the queue empties, waiting only for the
// first; a 0 return leaves the event cleared.
int DisplayNextEvent(DisplayEvent* event, int waitMs) {
    if (!event) return 0;
    *event = DisplayEvent{};
    if (g_kind != DISPLAY_SDL) return 0;
    SDL_Event e;
    bool have = waitMs > 0 ? SDL_WaitEventTimeout(&e, waitMs) != 0 : SDL_PollEvent(&e) != 0;
    while (have) {
        if (Translate(e, event)) return 1;
        have = SDL_PollEvent(&e) != 0;
    }
    *event = DisplayEvent{};
    return 0;
}

// Null until a frame is presented; the pointer holds until the next DisplayPresent or the window's
// destruction.
const uint16_t* DisplayLastFrame(const DisplayWindow* window, int* width, int* height) {
    if (!window || window->frame.empty()) return nullptr;
    if (width) *width = window->width;
    if (height) *height = window->height;
    return window->frame.data();
}

int DisplaySaveFramePng(const DisplayWindow* window, const char* path, char* error, int errorSize) {
    SetError(error, errorSize, "");
    if (!path || !*path) {
        SetError(error, errorSize, "no file name given");
        return 0;
    }
    int width = 0, height = 0;
    const uint16_t* frame = DisplayLastFrame(window, &width, &height);
    if (!frame) {
        SetError(error, errorSize, "no frame has been presented");
        return 0;
    }
    // 5 bits widen to 8 with the top bits repeated below, so 31 becomes 255.
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    // Red sits in bits 10 to 14, green in 5 to 9, blue in 0 to 4; a channel of 16 becomes 128 | 4
    // = 132.
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        uint16_t p = frame[i];
        uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
        rgb[i * 3] = static_cast<uint8_t>((r << 3) | (r >> 2));
        rgb[i * 3 + 1] = static_cast<uint8_t>((g << 3) | (g >> 2));
        rgb[i * 3 + 2] = static_cast<uint8_t>((b << 3) | (b >> 2));
    }
    // Writes 8-bit RGB rows of width * 3 bytes from rgb; on failure libpng's message goes into
    // why.
    FileWriter write = [&](FILE* f, std::string* why) {
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGB;
        bool ok = png_image_write_to_stdio(&image, f, 0, rgb.data(),
                                           static_cast<png_int_32>(width * 3), nullptr) != 0;
        if (!ok) *why = std::string("PNG writing failed: ") + image.message;
        png_image_free(&image);
        return ok;
    };
    std::string why;
    // ReplaceFile's reason for a failure, or a plain text when it gives none, becomes the error.
    if (!ReplaceFile(path, write, &why)) {
        SetError(error, errorSize, why.empty() ? std::string("cannot be written") : why);
        return 0;
    }
    return 1;
}

} // extern "C"
