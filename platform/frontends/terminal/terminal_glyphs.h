// How a code page 437 code is written to the terminal: its Unicode character, or, for a
// terminal without UTF-8, an ASCII stand-in or a character of the DEC line-drawing set, so
// that boxes stay boxes.
#pragma once

#include <cstdint>

// Marks a glyph of the DEC line-drawing set: the low seven bits are the byte written while
// that set is selected.
constexpr uint32_t kDecGraphics = 0x01000000u;
// The glyph of `code`: its Unicode character, or with `ascii` its stand-in (kDecGraphics set
// for one of the line-drawing set). Code 0 is a space.
uint32_t TerminalGlyph(uint8_t code, bool ascii);
