// The code page 437 table against a plain reference: the 256 glyphs written out as text, row
// by row as the PC's character chart shows them.

#include "cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Code 0x00 is drawn blank; 0xFF is the no-break space.
const std::u32string kChart =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    U" !\"#$%&'()*+,-./"
    U"0123456789:;<=>?"
    U"@ABCDEFGHIJKLMNO"
    U"PQRSTUVWXYZ[\\]^_"
    U"`abcdefghijklmno"
    U"pqrstuvwxyz{|}~⌂"
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

TEST(Cp437, EveryGlyphMatchesTheChart) {
  ASSERT_EQ(kChart.size(), 256u);
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(uint32_t(Cp437Glyph(uint8_t(code))), uint32_t(kChart[code])) << "code " << code;
}

TEST(Cp437, EveryCodeRoundTrips) {
  for (int code = 1; code < 256; ++code) {
    uint8_t back = 0;
    ASSERT_TRUE(Cp437CodeOf(Cp437Glyph(uint8_t(code)), &back)) << "code " << code;
    EXPECT_EQ(back, code);
  }
  // 0x00 shares its blank with the space, which reads back as the space.
  uint8_t blank = 0;
  ASSERT_TRUE(Cp437CodeOf(Cp437Glyph(0), &blank));
  EXPECT_EQ(blank, 0x20);
}

// Over every Unicode value: what has a code is that code's glyph or one of the look-alikes,
// and nothing else has a code (the accented letters and symbols CP437 lacks are dropped).
TEST(Cp437, OnlyChartGlyphsAndLookAlikesHaveCodes) {
  const std::pair<char32_t, uint8_t> kLookAlikes[] = {{U'\u03B2', 0xE1}, {U'\u03BC', 0xE6}, {U'\u2126', 0xEA}};
  int with_code = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    uint8_t code;
    if (!Cp437CodeOf(cp, &code)) continue;
    ++with_code;
    if (Cp437Glyph(code) == cp) continue;
    bool alike = false;
    for (auto [c, k] : kLookAlikes) alike = alike || (c == cp && k == code);
    EXPECT_TRUE(alike) << "U+" << std::hex << uint32_t(cp) << " gives code " << int(code);
  }
  EXPECT_EQ(with_code, 255 + 3);  // 0x01-0xFF, and the look-alikes
}

TEST(Cp437, CharactersWithoutAForm) {
  for (char32_t cp : {U'€', U'ő', U'Ž', U'ã', char32_t(0x1F600), char32_t(0x0000), char32_t(0x001B)}) {
    uint8_t code;
    EXPECT_FALSE(Cp437CodeOf(cp, &code)) << "U+" << std::hex << uint32_t(cp);
  }
}

}  // namespace
