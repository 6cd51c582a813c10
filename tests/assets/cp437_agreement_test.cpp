// The picture tool keeps its own code page 437 table (it needs code 0 to have a glyph of its
// own, where the terminal shows a blank); the two tables were written apart, so checking one
// against the other over every code catches a slip in either.
#include <gtest/gtest.h>

#include "platform/frontends/terminal/keys/cp437.h"
#include "tools/cp437_glyphs.h"

namespace {

TEST(Cp437Glyphs, AgreeWithTheTerminalsTableOnEveryCodeButZero) {
  for (int code = 1; code < 256; ++code) {
    const std::string_view glyph = GlyphOfCode(static_cast<uint8_t>(code));
    size_t pos = 0;
    char32_t cp = 0;
    ASSERT_TRUE(NextCodePoint(glyph, &pos, &cp));
    EXPECT_EQ(cp, Cp437Glyph(static_cast<uint8_t>(code))) << "code " << code;
  }
  // Code 0 is a blank on the terminal and the symbol for null in a picture source.
  EXPECT_EQ(Cp437Glyph(0), U' ');
  EXPECT_EQ(GlyphOfCode(0), "\u2400");
}

}  // namespace
