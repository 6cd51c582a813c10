// Code page 437 as a table of 256 Unicode glyphs, and its inverse, sorted at compile time so
// that a typed character finds its code by binary search.

#include "cp437.h"

#include <algorithm>
#include <array>

namespace {

// clang-format off
constexpr char32_t kGlyphs[256] = {
  // 0x00: blank, then the graphic forms of the control codes
  0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
  0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
  0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
  0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
  // 0x20-0x7E: ASCII (filled in below), 0x7F: house
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2302,
  // 0x80: accented letters and currency
  0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
  0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
  0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
  0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
  0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
  0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
  // 0xB0: shades and box drawing
  0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
  0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
  0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
  0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
  0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
  0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
  // 0xE0: Greek and mathematics
  0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
  0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
  0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
  0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

constexpr char32_t GlyphAt(int code) {
  return code >= 0x20 && code < 0x7F ? char32_t(code) : kGlyphs[code];
}

struct GlyphCode {
  char32_t cp;
  uint8_t code;
};

// Characters that are not a glyph of the table but that keyboards type for one.
constexpr GlyphCode kLookAlikes[] = {
    {0x03B2, 0xE1},  // Greek small beta: the sharp s doubles as beta
    {0x03BC, 0xE6},  // Greek small mu: the micro sign
    {0x2126, 0xEA},  // ohm sign: capital omega
};

constexpr int kNonAscii = 256 - 0x5F - 1 + int(std::size(kLookAlikes));  // codes 1-0x1F, 0x7F-0xFF

// Every non-ASCII glyph with its code, sorted by glyph.
constexpr std::array<GlyphCode, kNonAscii> kByGlyph = [] {
  std::array<GlyphCode, kNonAscii> table{};
  int n = 0;
  for (int code = 1; code < 256; ++code)
    if (code < 0x20 || code >= 0x7F) table[n++] = {GlyphAt(code), uint8_t(code)};
  for (const GlyphCode& g : kLookAlikes) table[n++] = g;
  std::sort(table.begin(), table.end(),
            [](const GlyphCode& a, const GlyphCode& b) { return a.cp < b.cp; });
  return table;
}();

static_assert(std::adjacent_find(kByGlyph.begin(), kByGlyph.end(),
                                 [](const GlyphCode& a, const GlyphCode& b) {
                                   return a.cp == b.cp;
                                 }) == kByGlyph.end(),
              "two codes share a glyph");

}  // namespace

char32_t Cp437Glyph(uint8_t code) { return GlyphAt(code); }

bool Cp437CodeOf(char32_t cp, uint8_t* code) {
  if (cp >= 0x20 && cp < 0x7F) {
    *code = uint8_t(cp);
    return true;
  }
  auto it = std::lower_bound(kByGlyph.begin(), kByGlyph.end(), cp,
                             [](const GlyphCode& g, char32_t c) { return g.cp < c; });
  if (it == kByGlyph.end() || it->cp != cp) return false;
  *code = it->code;
  return true;
}
