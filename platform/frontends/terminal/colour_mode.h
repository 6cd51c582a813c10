// The terminal's colour modes: how many colours it takes, how the mode is chosen from what the
// terminal reports (terminal_capabilities.h), how a 24-bit colour is brought down to it and
// written as SGR parameters, and the palette entries (OSC 4) that play the DAC in palette fades.
// A new colour mode is one ColourDepth value and one row of kColourModes, both in this file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "escape_sequences.h"
#include "hex.h"
#include "terminal_capabilities.h"

enum class ColourDepth { kAnsi16, kXterm256, kTrueColour };

// Colours a cell can be told in every mode besides the mode's own (0xRRGGBB, or a 256/16
// index): kDefaultColour for the terminal's own background (or foreground). Blank cells carry
// kNoColour as foreground so that a foreground change does not redraw them.
constexpr uint32_t kDefaultColour = 0xFF000000u;
constexpr uint32_t kDefaultBold = 0xFC000000u;  // foreground only: the terminal's own, in bold
constexpr uint32_t kNoColour = 0xFE000000u;
// Black outside the 16 palette entries (xterm 256-colour entry 16), which palette changes leave
// alone: what lies around the picture while the 16 entries fade.
constexpr uint32_t kFixedBlack = 0xFD000000u;

namespace colour_mode {

// The 16 text colours as the standard VGA palette shows them, in ANSI order (black, red,
// green, yellow/brown, blue, magenta, cyan, white, then the bright ones).
constexpr uint32_t kAnsiRgb[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                   0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                   0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
// The six levels of each axis of the xterm colour cube (entries 16-231).
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

inline int Red(uint32_t c) { return static_cast<int>(c >> 16 & 0xFF); }
inline int Green(uint32_t c) { return static_cast<int>(c >> 8 & 0xFF); }
inline int Blue(uint32_t c) { return static_cast<int>(c & 0xFF); }

// The squared distance of two colours in RGB.
inline int Distance(uint32_t a, uint32_t b) {
  int dr = Red(a) - Red(b), dg = Green(a) - Green(b), db = Blue(a) - Blue(b);
  return dr * dr + dg * dg + db * db;
}

// The colour cube's level nearest to an 8-bit value, as its index.
inline int NearestCubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  return best;
}

}  // namespace colour_mode

// The colour nearest to a 24-bit colour among the xterm 256 (cube and grey ramp, entries
// 16-255), and among the 16 (or, for backgrounds, 8) VGA/ANSI colours, as ANSI numbers.
inline int Nearest256(uint32_t rgb) {
  using namespace colour_mode;
  int r = NearestCubeLevel(Red(rgb)), g = NearestCubeLevel(Green(rgb)), b = NearestCubeLevel(Blue(rgb));
  uint32_t cube = static_cast<uint32_t>(kCubeLevels[r] << 16 | kCubeLevels[g] << 8 | kCubeLevels[b]);
  int average = (Red(rgb) + Green(rgb) + Blue(rgb)) / 3;
  int step = std::clamp((average - 3) / 10, 0, 23);  // the grey ramp: 8, 18, ..., 238
  uint32_t level = static_cast<uint32_t>(8 + step * 10);
  uint32_t grey = level << 16 | level << 8 | level;
  int cube_index = 16 + 36 * r + 6 * g + b;
  return Distance(rgb, grey) < Distance(rgb, cube) ? 232 + step : cube_index;
}
inline int NearestAnsi(uint32_t rgb, bool dark_only) {
  using namespace colour_mode;
  int best = 0;
  for (int i = 1; i < (dark_only ? 8 : 16); ++i)
    if (Distance(rgb, kAnsiRgb[i]) < Distance(rgb, kAnsiRgb[best])) best = i;
  return best;
}

// What a colour mode is: its name, when a terminal gets it, and how its colours are written.
struct ColourMode {
  ColourDepth depth;
  const char* name;  // as a user names it
  // Whether a terminal with these capabilities takes the mode. The modes are tried in the
  // table's order and the first that fits is used; the last fits every terminal.
  bool (*chosen)(const ColourEnvironment& env);
  // A 24-bit colour as the terminal is told it in this mode: the colour itself or an index.
  uint32_t (*told)(uint32_t rgb, bool background);
  // Appends the SGR parameters that set a colour told so, as the foreground or the background.
  void (*write)(std::string* out, uint32_t colour, bool background);
};

inline constexpr ColourMode kColourModes[] = {
    {ColourDepth::kTrueColour, "24-bit",
     // When COLORTERM, terminfo or tmux vouch for it. tmux takes 24-bit colour whatever it runs
     // in and brings it down itself when the outer terminal has less; COLORTERM often does not
     // reach programs inside it.
     [](const ColourEnvironment& env) {
       const std::string& t = env.term;
       return env.colorterm == "truecolor" || env.colorterm == "24bit" || env.terminfo_rgb || env.in_tmux ||
              t.ends_with("-direct") || t.find("-direct-") != std::string::npos;
     },
     [](uint32_t rgb, bool) { return rgb; },
     [](std::string* out, uint32_t colour, bool background) {
       out->append(background ? "48;2;" : "38;2;");
       AppendNumber(out, colour >> 16 & 0xFF);
       out->push_back(';');
       AppendNumber(out, colour >> 8 & 0xFF);
       out->push_back(';');
       AppendNumber(out, colour & 0xFF);
     }},
    {ColourDepth::kAnsi16, "16",
     // On the Linux console, and where the terminfo entry counts fewer than 256 colours (unless
     // TERM names 256).
     [](const ColourEnvironment& env) {
       const std::string& t = env.term;
       if (t == "linux" || t.starts_with("linux-") || t.starts_with("con")) return true;
       return env.terminfo_colours >= 0 && env.terminfo_colours < 256 && t.find("256col") == std::string::npos;
     },
     [](uint32_t rgb, bool background) { return static_cast<uint32_t>(NearestAnsi(rgb, background)); },
     [](std::string* out, uint32_t colour, bool background) {
       if (background)
         AppendNumber(out, 40 + (colour & 7));
       else
         AppendNumber(out, colour < 8 ? 30 + colour : 90 + colour - 8);
     }},
    {ColourDepth::kXterm256, "256",
     // Everywhere else.
     [](const ColourEnvironment&) { return true; },
     [](uint32_t rgb, bool) { return static_cast<uint32_t>(Nearest256(rgb)); },
     [](std::string* out, uint32_t colour, bool background) {
       out->append(background ? "48;5;" : "38;5;");
       AppendNumber(out, colour);
     }},
};

// The row of kColourModes for `depth`.
inline const ColourMode& ColourModeOf(ColourDepth depth) {
  for (const ColourMode& mode : kColourModes)
    if (mode.depth == depth) return mode;
  return kColourModes[0];
}

// The mode of the first row of kColourModes that fits the terminal.
inline ColourDepth DetectColourDepth(const ColourEnvironment& env) {
  for (const ColourMode& mode : kColourModes)
    if (mode.chosen(env)) return mode.depth;
  return std::end(kColourModes)[-1].depth;
}

// The colour as the terminal is told it at this depth.
inline uint32_t TerminalColour(uint32_t rgb, ColourDepth depth, bool background) {
  return ColourModeOf(depth).told(rgb, background);
}

// Appends the SGR parameters for a colour as told (TerminalColour, or one of the colours of
// every mode above) as the foreground or the background.
inline void AppendColourCode(std::string* out, uint32_t colour, ColourDepth depth, bool background) {
  if (colour == kDefaultBold) {
    out->append("39;1");
    return;
  }
  if (colour == kDefaultColour) {
    out->append(background ? "49" : "39");
    return;
  }
  if (colour == kFixedBlack) {
    out->append(background ? "48;5;16" : "38;5;16");
    return;
  }
  ColourModeOf(depth).write(out, colour, background);
}

// The palette entry (ANSI order: red is 1, blue 4) that plays VGA text colour `colour` (0-15).
inline int PaletteSlot(int colour) {
  // VGA numbers blue as 1 and red as 4; ANSI the other way round.
  return (colour & 0x0A) | (colour & 1) << 2 | (colour & 4) >> 2;
}

// Appends ";slot;rgb:rr/gg/bb", one entry of an OSC 4.
inline void AppendPaletteColour(std::string* out, int slot, uint32_t rgb) {
  out->push_back(';');
  AppendNumber(out, static_cast<uint32_t>(slot));
  out->append(";rgb:");
  for (int shift = 16; shift >= 0; shift -= 8) {
    out->append(HexPair(static_cast<uint8_t>(rgb >> shift), true));
    if (shift != 0) out->push_back('/');
  }
}

// The OSC 4 that asks for the 16 palette entries.
inline std::string PaletteQuery() {
  std::string query = kPaletteBegin;
  for (int i = 0; i < 16; ++i) query += ";" + std::to_string(i) + ";?";
  return query + kStringTerminator;
}
