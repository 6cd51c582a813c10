// Code page 437, the PC's character set, and Unicode: the glyph each of the 256 codes shows,
// and the code a typed Unicode character stands for. The renderer draws cells through
// Cp437Glyph; the key decoder turns typed letters into codes through Cp437CodeOf.
#pragma once

#include <cstdint>

// The Unicode character code `code` shows as. 0x00 shows as a blank (U+0020); 0x01-0x1F and
// 0x7F have their graphic forms (U+263A, ... U+2302), 0xFF is the no-break space.
char32_t Cp437Glyph(uint8_t code);

// The code page 437 code whose glyph is `cp`; false when no code has that glyph. Every code
// 0x01-0xFF round-trips through Cp437Glyph; U+0020 gives the space 0x20, never 0x00. A few
// look-alikes that keyboards type in place of a glyph (Greek mu for the micro sign, Greek
// beta for the sharp s, the ohm sign for omega) give the same code as the glyph.
bool Cp437CodeOf(char32_t cp, uint8_t* code);
