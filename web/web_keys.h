// What a web page's keyboard means to the PC: a DOM key name (KeyboardEvent.key) becomes a PC
// keystroke (character code and scan code; 0 and the scan code for an extended key) or
// Ctrl-Break, and a typed or pasted character becomes its code page 437 code. Pure functions,
// so that the table is tested natively, without a browser.
#pragma once

#include <cstdint>
#include <string_view>

struct PageKey {
  enum Kind : uint8_t {
    kNone,       // no key of the PC's, or one that arrives as a character instead
    kKeystroke,  // queue (ch, scan)
    kBreak,      // Ctrl-Break
  };
  Kind kind;
  uint8_t ch, scan;
};

// The meaning of a named key (Enter, ArrowUp, F1, ...) pressed with or without Ctrl.
PageKey MapPageKey(std::string_view name, bool ctrl);
// The keystroke a typed character gives: its code page 437 code with scan code 0. Characters
// code page 437 cannot show and control characters give kNone, so that a paste never arrives
// as Enter, Esc or Backspace.
PageKey MapPageCharacter(char32_t cp);
