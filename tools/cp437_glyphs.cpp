// The glyphs of the picture sources and the UTF-8 coding around them: the PC's code page 437
// glyphs, except that code 0 is written as the symbol for null (U+2400) so that it stays
// visible and distinct from the space.
#include "tools/cp437_glyphs.h"

#include <array>
#include <cstdio>

#include "platform/frontends/terminal/keys/cp437.h"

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

bool NextCodePoint(std::string_view text, size_t* pos, char32_t* cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*pos);
  int extra = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    *cp = lead;
    *pos += 1;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, least = 0x10000;
  } else {
    *pos += 1;
    return false;
  }
  if (*pos + extra >= text.size()) {
    *pos += 1;
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = byte(*pos + i);
    if ((next & 0xC0) != 0x80) {
      *pos += 1;
      return false;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *pos += 1;
    return false;
  }
  *cp = value;
  *pos += extra + 1;
  return true;
}

std::string CodePointName(char32_t cp) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
  return name;
}
