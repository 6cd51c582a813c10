// Code page 437 to UTF-8, checked over all 256 codes against the C library's own CP437
// converter, and the screen glyphs of the control codes.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>
#include <vector>

#include "cp437.h"
#include "utf8.h"

namespace {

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
  for (int code = 1; code < 256; ++code) {
    char32_t cp = Cp437CodePoint(static_cast<uint8_t>(code), ControlCodes::kAsGlyphs);
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << code << " prints as a control character";
    EXPECT_TRUE(seen.insert(cp).second) << code << " shares its glyph";
    if (code >= 0x20 && code != 0x7F) {
      EXPECT_EQ(cp, Cp437CodePoint(static_cast<uint8_t>(code), ControlCodes::kAsCharacters));
    }
  }
  EXPECT_EQ(Cp437ToUtf8("\x01\x1b\x7f", ControlCodes::kAsGlyphs), "\u263A\u2190\u2302");
  EXPECT_EQ(Cp437ToUtf8(std::string(1, '\0'), ControlCodes::kAsGlyphs), " ");
}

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

// The decoder over a whole text and the one fed byte by byte agree: each sequence is read
// whole, and a sequence that is cut short, overlong or no character at all moves one byte on.
TEST(Utf8Decoding, WholeTextAndByteByByteReadTheSameSequences) {
  const struct {
    std::string in;
    std::vector<int64_t> want;  // code points, -1 for each byte read as not a character
  } cases[] = {
      {"A\xC3\xBC", {'A', 0xFC}},
      {"\xE2\x94\x80\xF0\x9F\x98\x80", {0x2500, 0x1F600}},
      {"\xE2\x94" "A", {-1, -1, 'A'}},                // cut short by an ASCII byte
      {"\xE2\x94\xE2\x94\x80", {-1, -1, 0x2500}},  // cut short by a new sequence
      {"\xC0\xAF", {-1, -1}},                        // overlong
      {"\xED\xA0\x80", {-1, -1, -1}},                // a surrogate
      {"\xF4\x90\x80\x80", {-1, -1, -1, -1}},        // past U+10FFFF
      {"\x80", {-1}},
      {"\xE2\x94", {-1, -1}},                        // cut short by the end
  };
  for (const auto& c : cases) {
    std::vector<int64_t> whole;
    for (size_t pos = 0; pos < c.in.size();) {
      char32_t cp = 0;
      whole.push_back(NextCodePoint(c.in, &pos, &cp) ? static_cast<int64_t>(cp) : -1);
    }
    EXPECT_EQ(whole, c.want) << c.in;
    // Byte by byte, the valid characters come out in the same order.
    std::vector<int64_t> valid, streamed;
    for (int64_t cp : c.want)
      if (cp >= 0) valid.push_back(cp);
    Utf8Decoder d{};
    for (char b : c.in) {
      char32_t cp = 0;
      Utf8Step step = StepUtf8(&d, static_cast<uint8_t>(b), &cp);
      if (step == Utf8Step::kCodePoint) streamed.push_back(cp);
      if (step == Utf8Step::kAscii) streamed.push_back(static_cast<uint8_t>(b));
    }
    EXPECT_EQ(streamed, valid) << c.in;
  }
}

}  // namespace
