// The window's keys as PC key codes, and typed text as code page 437.
#include "window_keys.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowKeys, PcCodes) {
  const struct {
    SDL_Keycode key;
    uint16_t mod;
    WindowKey::Kind kind;
    uint8_t ch, scan;
  } kCases[] = {
      {SDLK_RETURN, 0, WindowKey::kKeystroke, 13, 0x1C},
      {SDLK_KP_ENTER, 0, WindowKey::kKeystroke, 13, 0x1C},
      {SDLK_ESCAPE, 0, WindowKey::kKeystroke, 27, 0x01},
      {SDLK_BACKSPACE, 0, WindowKey::kKeystroke, 8, 0x0E},
      {SDLK_TAB, 0, WindowKey::kKeystroke, 9, 0x0F},
      {SDLK_UP, 0, WindowKey::kKeystroke, 0, 72},
      {SDLK_DOWN, 0, WindowKey::kKeystroke, 0, 80},
      {SDLK_LEFT, 0, WindowKey::kKeystroke, 0, 75},
      {SDLK_RIGHT, 0, WindowKey::kKeystroke, 0, 77},
      {SDLK_INSERT, 0, WindowKey::kKeystroke, 0, 82},
      {SDLK_DELETE, 0, WindowKey::kKeystroke, 0, 83},
      {SDLK_HOME, 0, WindowKey::kKeystroke, 0, 71},
      {SDLK_END, 0, WindowKey::kKeystroke, 0, 79},
      {SDLK_PAGEUP, 0, WindowKey::kKeystroke, 0, 73},
      {SDLK_PAGEDOWN, 0, WindowKey::kKeystroke, 0, 81},
      {SDLK_F1, 0, WindowKey::kKeystroke, 0, 59},
      {SDLK_F5, 0, WindowKey::kKeystroke, 0, 63},
      {SDLK_F10, 0, WindowKey::kKeystroke, 0, 68},
      {SDLK_F11, 0, WindowKey::kFullScreen, 0, 0},
      {SDLK_F12, 0, WindowKey::kScreenshot, 0, 0},
      {SDLK_s, KMOD_LCTRL, WindowKey::kScreenshot, 0, 0},
      {SDLK_s, KMOD_LCTRL | KMOD_LALT, WindowKey::kNone, 0, 0},
      {SDLK_KP_8, 0, WindowKey::kKeystroke, 0, 72},         // keypad, Num Lock off
      {SDLK_KP_PERIOD, 0, WindowKey::kKeystroke, 0, 83},
      {SDLK_KP_8, KMOD_NUM, WindowKey::kNone, 0, 0},        // Num Lock on: the digit comes as text
      {SDLK_a, 0, WindowKey::kNone, 0, 0},                  // letters come as text
      {SDLK_SPACE, 0, WindowKey::kNone, 0, 0},
      {SDLK_c, KMOD_LCTRL, WindowKey::kBreak, 0, 0},
      {SDLK_PAUSE, KMOD_RCTRL, WindowKey::kBreak, 0, 0},
      {SDLK_CANCEL, KMOD_LCTRL, WindowKey::kBreak, 0, 0},
      {SDLK_PAUSE, 0, WindowKey::kNone, 0, 0},
      {SDLK_a, KMOD_LCTRL, WindowKey::kKeystroke, 1, 0},    // Ctrl+A is code 1
      {SDLK_z, KMOD_RCTRL, WindowKey::kKeystroke, 26, 0},
      {SDLK_RETURN, KMOD_LALT, WindowKey::kFullScreen, 0, 0},
      {SDLK_KP_ENTER, KMOD_RALT, WindowKey::kFullScreen, 0, 0},
      {SDLK_PRINTSCREEN, 0, WindowKey::kScreenshot, 0, 0},
      {SDLK_LSHIFT, KMOD_LSHIFT, WindowKey::kNone, 0, 0},
  };
  for (const auto& k : kCases) {
    WindowKey got = MapWindowKey(k.key, k.mod);
    EXPECT_EQ(got.kind, k.kind) << SDL_GetKeyName(k.key) << " mod " << k.mod;
    if (got.kind == WindowKey::kKeystroke) {
      EXPECT_EQ(got.ch, k.ch) << SDL_GetKeyName(k.key);
      EXPECT_EQ(got.scan, k.scan) << SDL_GetKeyName(k.key);
    }
  }
}

TEST(WindowKeys, TextAsCodePage437) {
  const struct {
    const char* utf8;
    std::string cp437;
  } kCases[] = {
      {"Hello, 42!", "Hello, 42!"},
      {"\xC3\xA9", "\x82"},                  // é
      {"\xC3\x9C" "ber", "\x9A" "ber"},      // Ü
      {"\xC2\xA3", "\x9C"},                  // £
      {"\xE2\x96\x91", "\xB0"},              // light shade
      {"\xCF\x80", "\xE3"},                  // π
      {"\xCE\xB2", "\xE1"},                  // Greek beta as the sharp s
      {"\xC3\x9F", "\xE1"},                  // sharp s
      {"\xC2\xB7", "\xFA"},                  // middle dot
      {"\xE2\x82\xAC", ""},                  // the euro sign is not in code page 437
      {"\xF0\x9F\x98\x80", ""},              // nor is an emoji
      {"\xE2\x86\x90", ""},                  // the arrow glyph of code 27 must not arrive as Esc
      {"\xE2\x99\xAA", ""},                  // nor that of code 13 as Enter
      {"a\x80" "b", "ab"},                   // a stray continuation byte is dropped
      {"a\xC3", "a"},                        // a cut sequence is dropped
      {"\x7F", ""},                          // delete is no text
  };
  for (const auto& k : kCases) EXPECT_EQ(TextToCp437(k.utf8), k.cp437) << k.utf8;
}

}  // namespace
