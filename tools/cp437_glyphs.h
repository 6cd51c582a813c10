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

// Decodes one UTF-8 sequence at text[*pos] into *cp and moves *pos past it; false on a
// malformed or overlong sequence (then *pos is moved one byte on).
bool NextCodePoint(std::string_view text, size_t* pos, char32_t* cp);

// "U+00B7" and the like, for messages.
std::string CodePointName(char32_t cp);
