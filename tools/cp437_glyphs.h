// Code page 437 as Unicode glyphs, for the picture sources: every one of the 256 character
// codes has one glyph and every glyph one code, so a source line reads back to the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>


// The UTF-8 text of the glyph for a code page 437 character code.
std::string_view GlyphOfCode(uint8_t code);

// The code whose glyph is the Unicode code point cp; false when no code has that glyph.
bool CodeOfGlyph(char32_t cp, uint8_t* code);

// "U+00B7" and the like, for messages.
std::string CodePointName(char32_t cp);
