// Code page 437 to UTF-8, checked over all 256 codes against the C library's own CP437
// converter, and the screen glyphs of the control codes.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

#include "reader/cp437_utf8.h"

namespace {

// Converts a single code with iconv and gives its UTF-8 bytes. A failure comes back as marker text
// that matches no code's conversion, so the comparing test fails and shows the reason.
std::string IconvCp437(uint8_t code) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no CP437 in iconv>";
  char in[1] = {static_cast<char>(code)};
  char out[8] = {};
  char* inp = in;
  char* outp = out;
  size_t inleft = 1, outleft = sizeof out;
  size_t done = iconv(cd, &inp, &inleft, &outp, &outleft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return "<iconv failed>";
  // iconv lowers outleft by each byte it writes, so the difference is the length. Passing it
  // explicitly keeps code 0 as a one-byte string.
  return std::string(out, sizeof out - outleft);
}

TEST(Cp437Utf8, EveryCodeMatchesTheCLibraryConverter) {
  for (int code = 0; code < 256; ++code) {
    std::string one(1, static_cast<char>(code));
    EXPECT_EQ(Cp437ToUtf8(one, ControlCodes::kAsCharacters), IconvCp437(static_cast<uint8_t>(code))) << code;
  }
}

TEST(Cp437Utf8, ControlCodesAsGlyphsAreVisibleAndDistinct) {
  std::set<char32_t> seen;
  // Starts at 1 because code 0 shows as a space, which would collide with code 32 in the set.
  for (int code = 1; code < 256; ++code) {
    char32_t cp = Cp437CodePoint(static_cast<uint8_t>(code), ControlCodes::kAsGlyphs);
    // The upper bound leaves out 0xA0, the no-break space that code 255 stands for.
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << code << " prints as a control character";
    EXPECT_TRUE(seen.insert(cp).second) << code << " shares its glyph";
    if (code >= 0x20 && code != 0x7F) {
      EXPECT_EQ(cp, Cp437CodePoint(static_cast<uint8_t>(code), ControlCodes::kAsCharacters));
    }
  }
  EXPECT_EQ(Cp437ToUtf8("\x01\x1b\x7f", ControlCodes::kAsGlyphs), "\u263A\u2190\u2302");
  EXPECT_EQ(Cp437ToUtf8(std::string(1, '\0'), ControlCodes::kAsGlyphs), " ");
}

// Each rejected byte becomes one U+FFFD (EF BF BD): the cut two-byte start gives two, the
// surrogate's three bytes give three. Escape, though valid UTF-8, is replaced unless keep_controls
// is set.
TEST(Cp437Utf8, SanitizeKeepsValidUtf8AndReplacesTheRest) {
  const struct {
    std::string in;
    bool keep_controls;
    std::string want;
  } cases[] = {
      {"plain.frm", false, "plain.frm"},
      {"M\xC3\xBCller.frm", false, "M\xC3\xBCller.frm"},
      {"latin1 \xFC.frm", false, "latin1 \xEF\xBF\xBD.frm"},
      {"cut \xE2\x94", false, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", false, "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", false, "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"esc\x1b[2J", false, "esc\xEF\xBF\xBD[2J"},
      {"esc\x1b[2J", true, "esc\x1b[2J"},
      {"four \xF0\x9F\x98\x80", false, "four \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeUtf8(c.in, c.keep_controls), c.want) << c.in;
}

}  // namespace
