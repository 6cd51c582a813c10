// What the window's keys mean to the PC: an SDL key press becomes a PC keystroke (character
// code and scan code, 0 and the scan code for an extended key), Ctrl-Break, or one of the
// window's own commands; typed text becomes code page 437 codes. Pure functions, tested
// without a display.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

struct WindowKey {
  enum Kind : uint8_t {
    kNone,        // not a key the PC has, or one that arrives as text input instead
    kKeystroke,   // queue (ch, scan)
    kBreak,       // Ctrl-Break
    kFullScreen,  // Alt+Enter or F11: full screen on or off
    kScreenshot,  // PrtSc, F12 or Ctrl+S: write a picture of the screen
  };
  Kind kind;
  uint8_t ch, scan;
};

// The meaning of a key press with the modifiers held (SDL's KMOD_ bits).
WindowKey MapWindowKey(SDL_Keycode key, uint16_t mod);

// The code page 437 codes of typed UTF-8 text, in order. Characters code page 437 cannot
// show, control characters and malformed bytes are left out, so that text never arrives as
// Enter, Esc or Backspace.
std::string TextToCp437(const char* utf8);
