// The glyphs of the picture sources and the UTF-8 coding around them: the PC's code page 437
// glyphs, except that code 0 is written as the symbol for null (U+2400) so that it stays
// visible and distinct from the space.
#include "cp437_glyphs.h"

#include <array>
#include <cstdio>

#include "cp437.h"
#include "utf8.h"

namespace {

constexpr char32_t kNullSymbol = 0x2400;

char32_t GlyphCodePoint(int code) { return code == 0 ? kNullSymbol : Cp437Glyph(static_cast<uint8_t>(code)); }

const std::array<std::string, 256>& EncodedGlyphs() {
  static const std::array<std::string, 256> encoded = [] {
    std::array<std::string, 256> table;
    for (int code = 0; code < 256; ++code) AppendUtf8(&table[code], GlyphCodePoint(code));
    return table;
  }();
  return encoded;
}

}  // namespace

std::string_view GlyphOfCode(uint8_t code) { return EncodedGlyphs()[code]; }

bool CodeOfGlyph(char32_t cp, uint8_t* code) {
  for (int c = 0; c < 256; ++c) {
    if (GlyphCodePoint(c) == cp) {
      *code = static_cast<uint8_t>(c);
      return true;
    }
  }
  return false;
}

std::string CodePointName(char32_t cp) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
  return name;
}
