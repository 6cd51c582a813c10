// The code page 437 font of the VGA text mode: 256 glyphs of 8 x 16 dots, one byte per scan
// line from the top, the leftmost dot in bit 7. Generated at build time from the system's
// console font (see font/make_font.cpp); nothing of the font is kept in the sources.
#pragma once

#include <cstdint>

extern const uint8_t kCp437Font[256][16];
