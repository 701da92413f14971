// The display through its C API: headless, and SDL2 on its dummy driver,
// which needs no screen.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display.h"
#include "pictures.h"
#include "scratch.h"

namespace {

// Every test starts and ends with the display closed.
class Display : public ::testing::Test {
  protected:
    // Closes whatever an earlier test left open, since there is one display per process, and
    // selects SDL's dummy video driver so the SDL tests need no screen; setenv overwrites any
    // value already there.
    void SetUp() override {
        DisplayClose();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    void TearDown() override { DisplayClose(); }
};

TEST_F(Display, HeadlessDesktopAndWindowFrame) {
    // Before any open, the kind reported is -1.
    EXPECT_EQ(DisplayKindOpen(), -1);
    ASSERT_EQ(DisplayOpen(DISPLAY_HEADLESS, nullptr, 0), DISPLAY_HEADLESS);
    // Opening again keeps what is open.
    EXPECT_EQ(DisplayOpen(DISPLAY_SDL, nullptr, 0), DISPLAY_HEADLESS);
    // The headless desktop is fixed at 1024 × 768.
    DisplayRect desk = DisplayGetDesktopRect();
    EXPECT_EQ(desk.left, 0);
    EXPECT_EQ(desk.top, 0);
    EXPECT_EQ(desk.right, 1024);
    EXPECT_EQ(desk.bottom, 768);

    // An 800 × 600 client area centred on that desktop: (1024 − 800) / 2 = 112 and (768 − 600) / 2
    // = 84.
    DisplayRect r{112, 84, 912, 684};
    DisplayAdjustWindowRect(&r);
    // The frame adds 4 pixels on the left, right and bottom and 23 on top, so the outer rectangle
    // is 8 wider and 27 taller; the SDL test below expects the same margins.
    EXPECT_EQ(r.left, 108);
    EXPECT_EQ(r.top, 61);
    EXPECT_EQ(r.right, 916);
    EXPECT_EQ(r.bottom, 688);
    // A null rectangle is ignored rather than crashing.
    DisplayAdjustWindowRect(nullptr);

    DisplayWindow* w = DisplayCreateWindow("t", 320, 200);
    ASSERT_NE(w, nullptr);
    // A zero width gives no window.
    EXPECT_EQ(DisplayCreateWindow("t", 0, 200), nullptr);
    EXPECT_EQ(DisplayMoveWindow(w, &r), 1);
    // The window reports the outer rectangle it was moved to.
    DisplayRect placed = DisplayGetWindowRect(w);
    EXPECT_EQ(placed.left, r.left);
    EXPECT_EQ(placed.bottom, r.bottom);
    EXPECT_EQ(DisplayMoveWindow(nullptr, &r), 0);
    DisplayDestroyWindow(w);
}

TEST_F(Display, PresentKeepsACopyOfTheFrame) {
    DisplayOpen(DISPLAY_HEADLESS, nullptr, 0);
    DisplayWindow* w = DisplayCreateWindow("t", 4, 3);
    ASSERT_NE(w, nullptr);
    // Nothing has been presented yet, so there is no frame; null width and height pointers are
    // accepted.
    EXPECT_EQ(DisplayLastFrame(w, nullptr, nullptr), nullptr);
    uint16_t* pixels = nullptr;
    DisplayBitmap* b = DisplayCreateBitmap(4, 3, &pixels);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(pixels, nullptr);
    // A new bitmap starts with every pixel zero.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(pixels[i], 0);
    for (int i = 0; i < 12; ++i)
        pixels[i] = static_cast<uint16_t>(i * 1000);
    EXPECT_EQ(DisplayPresent(w, b), 1);
    pixels[0] = 0x7FFF; // drawing after the copy does not change the shown frame
    int width = 0, height = 0;
    // Read after pixels[0] was changed, so frame[0] still being 0 shows Present copied the bitmap.
    const uint16_t* frame = DisplayLastFrame(w, &width, &height);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 3);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(frame[i], i * 1000);
    // A null window or bitmap, or a zero-sized bitmap, fails; headless polling reports no close at
    // once.
    EXPECT_EQ(DisplayPresent(nullptr, b), 0);
    EXPECT_EQ(DisplayPresent(w, nullptr), 0);
    EXPECT_EQ(DisplayCreateBitmap(0, 3, &pixels), nullptr);
    EXPECT_EQ(DisplayPollEvents(0), 0);
    DisplayDeleteBitmap(b);
    DisplayDeleteBitmap(nullptr);
    // Closing frees the window; destroying it afterwards is ignored.
    DisplayClose();
    DisplayDestroyWindow(w);
}

TEST_F(Display, SavedPngWidensFiveBitsToEight) {
    DisplayOpen(DISPLAY_HEADLESS, nullptr, 0);
    DisplayWindow* w = DisplayCreateWindow("t", 3, 2);
    char error[256];
    // Before any Present there is no frame to save, and the error text says so.
    EXPECT_EQ(DisplaySaveFramePng(w, "none.png", error, sizeof(error)), 0);
    EXPECT_STREQ(error, "no frame has been presented");

    uint16_t* p = nullptr;
    DisplayBitmap* b = DisplayCreateBitmap(3, 2, &p);
    // 0RRRRRGGGGGBBBBB: pure red, green, blue, white, black and (1, 16, 30).
    const uint16_t pixels[6] = {0x7C00, 0x03E0, 0x001F,
                                0x7FFF, 0x0000, static_cast<uint16_t>((1 << 10) | (16 << 5) | 30)};
    std::memcpy(p, pixels, sizeof(pixels));
    DisplayPresent(w, b);
    ASSERT_EQ(DisplaySaveFramePng(w, "frame.png", error, sizeof(error)), 1) << error;
    testkit::RgbImage png;
    ASSERT_TRUE(testkit::ReadRgbPng("frame.png", &png));
    EXPECT_EQ(png.width, 3);
    EXPECT_EQ(png.height, 2);
    // Each 5-bit channel v becomes (v << 3) | (v >> 2): 31 → 255, 1 → 8, 16 → 132 and 30 → 247, so
    // the last three bytes are the (1, 16, 30) pixel.
    const uint8_t want[18] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 8, 132, 247};
    ASSERT_EQ(png.bytes.size(), 18u);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(png.bytes[i], want[i]) << i;

    // A path in a folder that does not exist fails with some non-empty reason, and a null window
    // fails too.
    EXPECT_EQ(DisplaySaveFramePng(w, "no-such-folder/frame.png", error, sizeof(error)), 0);
    EXPECT_STRNE(error, "");
    EXPECT_EQ(DisplaySaveFramePng(nullptr, "x.png", error, sizeof(error)), 0);
    DisplayDeleteBitmap(b);
}

TEST_F(Display, AutoIsHeadlessWithoutAScreen) {
    // The dummy driver shows nothing, so it is no reason to open SDL2.
    for (const char* display : {"", ":99"}) {
        SCOPED_TRACE(display);
        setenv("DISPLAY", display, 1);
        unsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(DisplayOpen(DISPLAY_AUTO, nullptr, 0), DISPLAY_HEADLESS);
        DisplayClose();
    }
    char error[128] = "x";
    // An unknown kind fails with -1 and a message naming it, replacing the "x" already in the
    // buffer.
    EXPECT_EQ(DisplayOpen(7, error, sizeof(error)), -1);
    EXPECT_STREQ(error, "unknown display kind 7");
}

TEST_F(Display, SdlWindowOnTheDummyDriver) {
    char error[256];
    ASSERT_EQ(DisplayOpen(DISPLAY_SDL, error, sizeof(error)), DISPLAY_SDL) << error;
    EXPECT_EQ(DisplayKindOpen(), DISPLAY_SDL);
    DisplayRect desk = DisplayGetDesktopRect();
    // The dummy driver still reports a desktop of positive width.
    EXPECT_GT(desk.right - desk.left, 0);
    DisplayWindow* w = DisplayCreateWindow("t", 64, 48);
    ASSERT_NE(w, nullptr);
    DisplayRect outer = DisplayGetWindowRect(w);
    // The same margins as headless: 8 wider, 27 taller.
    EXPECT_EQ(outer.right - outer.left, 64 + 8);
    EXPECT_EQ(outer.bottom - outer.top, 48 + 27);
    // The outer rectangle for an 80 × 60 client area at (10, 10), the size of the bitmap below, so
    // Present copies 1:1.
    DisplayRect place{10, 10, 10 + 80 + 8, 10 + 60 + 27};
    EXPECT_EQ(DisplayMoveWindow(w, &place), 1);

    uint16_t* p = nullptr;
    DisplayBitmap* b = DisplayCreateBitmap(80, 60, &p);
    for (int i = 0; i < 80 * 60; ++i)
        p[i] = static_cast<uint16_t>(i & 0x7FFF);
    EXPECT_EQ(DisplayPresent(w, b), 1);
    // With no close requested, polling the dummy driver gives 0.
    EXPECT_EQ(DisplayPollEvents(0), 0);
    int width = 0, height = 0;
    const uint16_t* frame = DisplayLastFrame(w, &width, &height);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(frame[79], 79);
    ASSERT_EQ(DisplaySaveFramePng(w, "sdl.png", error, sizeof(error)), 1) << error;
    DisplayDeleteBitmap(b);
    DisplayDestroyWindow(w);
}

// Input events pushed into SDL's queue come out translated, in order;
// motion without a button and other events of no interest are skipped.
TEST_F(Display, InputEventsOnTheDummyDriver) {
    DisplayEvent e;
    // With no display open, NextEvent returns 0 at once.
    EXPECT_EQ(DisplayNextEvent(&e, 0), 0); // nothing open yet
    char error[256];
    ASSERT_EQ(DisplayOpen(DISPLAY_SDL, error, sizeof(error)), DISPLAY_SDL) << error;
    DisplayWindow* w = DisplayCreateWindow("t", 64, 48);
    ASSERT_NE(w, nullptr);
    SDL_PumpEvents();
    // Pumps and drops the events queued by creating the window, so only the events pushed below
    // come out.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    auto key = [](SDL_Keycode sym, uint16_t mod) {
        SDL_Event k{};
        k.type = SDL_KEYDOWN;
        k.key.keysym.sym = sym;
        k.key.keysym.mod = mod;
        return k;
    };
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 5;
    motion.motion.yrel = -3;
    SDL_Event drag = motion;
    drag.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_RMASK;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -2;
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "~x");
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // Ten events are pushed; the plain motion, with no button held, must be skipped, which leaves
    // the nine wants below.
    for (SDL_Event ev : {key('a', KMOD_LSHIFT), key(SDLK_ESCAPE, 0), key(SDLK_PAGEUP, 0),
                         key(SDLK_KP_PLUS, 0), key(SDLK_F5, 0), motion, drag, wheel, text, quit})
        ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();

    // Expected translations in order: 'a' with left Shift stays lower case with shift 1, Escape
    // arrives as a key, keypad plus as '+', F5 as DISPLAY_KEY_OTHER, left plus right mask as LEFT
    // | RIGHT, the wheel's -2 as dy, the text as typed and quit as CLOSE.
    struct Want {
        int type, key, shift, dx, dy, buttons;
        const char* text;
    } wants[] = {
        {DISPLAY_EVENT_KEY, 'a', 1, 0, 0, 0, ""},
        {DISPLAY_EVENT_KEY, DISPLAY_KEY_ESCAPE, 0, 0, 0, 0, ""},
        {DISPLAY_EVENT_KEY, DISPLAY_KEY_PAGE_UP, 0, 0, 0, 0, ""},
        {DISPLAY_EVENT_KEY, '+', 0, 0, 0, 0, ""},
        {DISPLAY_EVENT_KEY, DISPLAY_KEY_OTHER, 0, 0, 0, 0, ""},
        {DISPLAY_EVENT_DRAG, 0, 0, 5, -3, DISPLAY_BUTTON_LEFT | DISPLAY_BUTTON_RIGHT, ""},
        {DISPLAY_EVENT_WHEEL, 0, 0, 0, -2, 0, ""},
        {DISPLAY_EVENT_TEXT, 0, 0, 0, 0, 0, "~x"},
        {DISPLAY_EVENT_CLOSE, 0, 0, 0, 0, 0, ""},
    };
    for (const Want& want : wants) {
        SCOPED_TRACE(want.type);
        ASSERT_EQ(DisplayNextEvent(&e, 0), 1);
        EXPECT_EQ(e.type, want.type);
        EXPECT_EQ(e.key, want.key);
        EXPECT_EQ(e.shift, want.shift);
        EXPECT_EQ(e.dx, want.dx);
        EXPECT_EQ(e.dy, want.dy);
        EXPECT_EQ(e.buttons, want.buttons);
        EXPECT_STREQ(e.text, want.text);
    }
    // Once the queue is empty, a 10 ms wait returns 0 and still marks the event NONE.
    EXPECT_EQ(DisplayNextEvent(&e, 10), 0);
    EXPECT_EQ(e.type, DISPLAY_EVENT_NONE);
    // A null event pointer gives 0.
    EXPECT_EQ(DisplayNextEvent(nullptr, 0), 0);
    DisplayDestroyWindow(w);
}

} // namespace
