// The glyph tables: code page 437 as Unicode, and its stand-ins for a terminal without UTF-8.
#include "terminal_glyphs.h"

#include <cstddef>
#include <string_view>

#include "cp437.h"

namespace {

// Code page 437 without UTF-8: each code's ASCII stand-in, or (D in the mask) the DEC
// line-drawing character that draws it: lines, corners, the shades as its checkerboard, the
// degree sign, plus-minus, the comparisons and the middle dots. Codes 01h-1Fh, then 7Fh-FFh.
constexpr std::string_view kControlStandIns = "@@vo+*.o0oMF#%*><|!PS_|^v><L-^v";
constexpr std::string_view kHighStandIns =
    "^"                                          // 7F  house
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"           // 80-9F accented letters and currency
    "aiounNao?--%%!<>"                           // A0-AF
    "aaa"                                        // B0-B2 shades: the checkerboard
    "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl"   // B3-DA lines and corners
    "#_[]\""                                    // DB-DF blocks (DB is drawn as a coloured space)
    "aBGpSsutFTOd8fen"                           // E0-EF Greek and mathematics
    "=gzy()/~f~~vn2# ";                          // F0-FF
constexpr std::string_view kDecMask =
    "."
    "................................"
    "................"
    "DDD"
    "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD"
    "....."
    "................"
    ".DDD....DDD.....";
static_assert(kControlStandIns.size() == 31 && kHighStandIns.size() == 129 && kDecMask.size() == 129);

}  // namespace

uint32_t TerminalGlyph(uint8_t code, bool ascii) {
  if (code == 0) return U' ';
  if (!ascii) return static_cast<uint32_t>(Cp437Glyph(code));
  if (code < 0x20) return static_cast<uint8_t>(kControlStandIns[code - 1]);
  if (code < 0x7F) return code;
  size_t i = code - 0x7F;
  uint32_t ch = static_cast<uint8_t>(kHighStandIns[i]);
  return kDecMask[i] == 'D' ? kDecGraphics | ch : ch;
}
