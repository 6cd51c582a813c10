// The terminal frontend's pure parts: colour-depth detection, the terminfo reader, colour
// quantising, the squash row mapping, frame rendering into one byte string, and following the
// user's screen once the DOS screen is back.
#include "terminal_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <string_view>

#include "cp437.h"
#include "hex.h"
#include "utf8.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Colours

// The 16 text colours as the standard VGA palette shows them, in ANSI order (black, red,
// green, yellow/brown, blue, magenta, cyan, white, then the bright ones).
constexpr uint32_t kAnsiRgb[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                   0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                   0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
// The six levels of each axis of the xterm colour cube (entries 16-231).
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

int Red(uint32_t c) { return static_cast<int>(c >> 16 & 0xFF); }
int Green(uint32_t c) { return static_cast<int>(c >> 8 & 0xFF); }
int Blue(uint32_t c) { return static_cast<int>(c & 0xFF); }

int Distance(uint32_t a, uint32_t b) {
  int dr = Red(a) - Red(b), dg = Green(a) - Green(b), db = Blue(a) - Blue(b);
  return dr * dr + dg * dg + db * db;
}

int NearestCubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  return best;
}

// The colour as the terminal is told it at this depth.
uint32_t TerminalColour(uint32_t rgb, ColourDepth depth, bool background) {
  switch (depth) {
    case ColourDepth::kTrueColour:
      return rgb;
    case ColourDepth::kXterm256:
      return static_cast<uint32_t>(Nearest256(rgb));
    case ColourDepth::kAnsi16:
      break;
  }
  return static_cast<uint32_t>(NearestAnsi(rgb, background));
}

void AppendNumber(std::string* out, uint32_t n) {
  char digits[10];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out->push_back(digits[--len]);
}

void AppendColourCode(std::string* out, uint32_t colour, ColourDepth depth, bool background) {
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
  switch (depth) {
    case ColourDepth::kTrueColour:
      out->append(background ? "48;2;" : "38;2;");
      AppendNumber(out, colour >> 16 & 0xFF);
      out->push_back(';');
      AppendNumber(out, colour >> 8 & 0xFF);
      out->push_back(';');
      AppendNumber(out, colour & 0xFF);
      return;
    case ColourDepth::kXterm256:
      out->append(background ? "48;5;" : "38;5;");
      AppendNumber(out, colour);
      return;
    case ColourDepth::kAnsi16:
      if (background)
        AppendNumber(out, 40 + (colour & 7));
      else
        AppendNumber(out, colour < 8 ? 30 + colour : 90 + colour - 8);
      return;
  }
}

// ";slot;rgb:rr/gg/bb", one entry of an OSC 4.
void AppendPaletteColour(std::string* out, int slot, uint32_t rgb) {
  out->push_back(';');
  AppendNumber(out, static_cast<uint32_t>(slot));
  out->append(";rgb:");
  for (int shift = 16; shift >= 0; shift -= 8) {
    out->append(HexPair(static_cast<uint8_t>(rgb >> shift), true));
    if (shift != 0) out->push_back('/');
  }
}

// Sets the pen to the cell's colours, naming only what changes. A blank cell's foreground does
// not matter and is left as it is.
void AppendPen(std::string* out, const TermCell& cell, ColourDepth depth, TermScreen* shown) {
  bool first = true;
  auto part = [&]() {
    out->append(first ? "\x1b[" : ";");
    first = false;
  };
  if (!shown->pen_known) {
    part();
    out->push_back('0');
    shown->pen = {' ', kNoColour, kDefaultColour, false};
    shown->pen_known = true;
  }
  TermCell& pen = shown->pen;
  // A blank cell shows no letter to blink: the blink state is left as it is, like its
  // foreground.
  if (cell.fg != kNoColour && cell.blink != pen.blink) {
    part();
    out->append(cell.blink ? "5" : "25");
    pen.blink = cell.blink;
  }
  if (cell.fg != kNoColour && cell.fg != pen.fg) {
    part();
    if (pen.fg == kDefaultBold) out->append("22;");
    AppendColourCode(out, cell.fg, depth, false);
    pen.fg = cell.fg;
  }
  if (cell.bg != pen.bg) {
    part();
    AppendColourCode(out, cell.bg, depth, true);
    pen.bg = cell.bg;
  }
  if (!first) out->push_back('m');
}

// ---------------------------------------------------------------------------------------------
// Cells

constexpr int kTerminalRowLines = 16;  // scan lines of one terminal row: 400 / 25
constexpr int kFontLines = 16;         // the font's glyphs are 16 lines; below them a cell is blank

bool IsBlankCode(uint8_t ch) { return ch == 0x00 || ch == 0x20 || ch == 0xFF; }

constexpr uint8_t kFullBlock = 0xDB;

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

// The colours of the 16 colour numbers for this frame, through the DAC and the pixel mask.
struct FramePalette {
  uint32_t fg[16], bg[8];
  uint32_t block[16];  // the 16 as backgrounds: a full block drawn as a coloured space
  bool ascii;
};

FramePalette PaletteOf(const Machine& m, const FrameLayout& layout) {
  FramePalette p;
  if (layout.palette && !layout.dos_screen) {
    // The colour numbers name palette entries; their colours go out as palette changes.
    for (int c = 0; c < 16; ++c) p.fg[c] = static_cast<uint32_t>(PaletteSlot(c));
    for (int c = 0; c < 8; ++c) p.bg[c] = static_cast<uint32_t>(PaletteSlot(c));
    for (int c = 0; c < 16; ++c) p.block[c] = static_cast<uint32_t>(PaletteSlot(c));
    p.ascii = layout.ascii;
    return p;
  }
  for (int c = 0; c < 16; ++c) p.fg[c] = TerminalColour(ShownColour(m, c), layout.depth, false);
  for (int c = 0; c < 8; ++c) p.bg[c] = TerminalColour(ShownColour(m, c), layout.depth, true);
  for (int c = 0; c < 16; ++c) p.block[c] = TerminalColour(ShownColour(m, c), layout.depth, true);
  // On the user's own screen, background 0 is the terminal's background, as black was DOS's.
  if (layout.dos_screen) p.bg[0] = kDefaultColour;
  if (layout.dos_screen && layout.light_background) {
    p.fg[15] = kDefaultBold;
    p.fg[7] = kDefaultColour;
  }
  p.ascii = layout.ascii;
  return p;
}

TermCell CellOf(uint8_t ch, uint8_t attr, bool glyphs, const FramePalette& p) {
  TermCell cell;
  cell.bg = p.bg[(attr & kAttrBackground) >> kAttrBackgroundShift];
  if (glyphs && p.ascii && ch == kFullBlock) {
    // No block character in ASCII or the line-drawing set: the cell's own colour fills it.
    return {' ', kNoColour, p.block[attr & kAttrForeground], false};
  }
  if (!glyphs || IsBlankCode(ch)) {
    cell.glyph = glyphs ? TerminalGlyph(ch, p.ascii) : ' ';
    cell.fg = kNoColour;
    cell.blink = false;
  } else {
    cell.glyph = TerminalGlyph(ch, p.ascii);
    cell.fg = p.fg[attr & kAttrForeground];
    cell.blink = (attr & kAttrBlink) != 0;  // the terminal blinks the letter
  }
  return cell;
}

TermCell BlackCell(const FramePalette& p) { return {' ', kNoColour, p.bg[0], false}; }

// The DECSCUSR style for a BIOS cursor shape: a blinking block when it spans four or more
// scan lines, else a blinking underline (the program's 6-7 is the standard underline).
int CursorStyleOf(const BiosCursor& c) {
  int start = c.start & 0x1F, end = c.end & 0x1F;
  return end - start + 1 >= 4 ? 1 : 3;
}

void BeginOutput(std::string* out, TermScreen* shown) {
  if (shown->sync_open) return;
  out->append("\x1b[?2026h");
  shown->sync_open = true;
}

void HideCursor(std::string* out, TermScreen* shown) {
  if (!shown->cursor_visible) return;
  out->append("\x1b[?25l");
  shown->cursor_visible = false;
}

void MoveTo(std::string* out, TermScreen* shown, int row, int col) {
  if (shown->cursor_row == row && shown->cursor_col == col) return;
  if (shown->cursor_row == row && shown->cursor_col >= 0 && col > shown->cursor_col) {
    int n = col - shown->cursor_col;
    out->append("\x1b[");
    if (n > 1) AppendNumber(out, static_cast<uint32_t>(n));
    out->push_back('C');
  } else {
    AppendMove(out, row, col);
  }
  shown->cursor_row = row;
  shown->cursor_col = col;
}

// The depth colour codes are written in: 16 colours when the palette plays the DAC.
ColourDepth CodeDepth(const FrameLayout& layout) {
  return layout.palette && !layout.dos_screen ? ColourDepth::kAnsi16 : layout.depth;
}

// Whether a cell shows right when written with `pen`: the same background, and the same
// foreground and blink unless the cell is blank (or the pen's foreground is still open).
bool Fits(const TermCell& cell, const TermCell& pen) {
  if (cell.bg != pen.bg) return false;
  if (cell.fg == kNoColour || pen.fg == kNoColour) return true;
  return cell.fg == pen.fg && cell.blink == pen.blink;
}

// The terminal column of the picture's column 0: the user's own screen is drawn from its left.
int PictureLeft(const FrameLayout& layout) { return layout.dos_screen ? 0 : layout.origin_col; }

// Writes one cell at terminal row `trow`, terminal column `col`.
void WriteCell(std::string* out, TermScreen* shown, const FrameLayout& layout, int trow, int col,
               const TermCell& cell) {
  MoveTo(out, shown, trow, col);
  AppendPen(out, cell, CodeDepth(layout), shown);
  bool dec = (cell.glyph & kDecGraphics) != 0;
  if (dec != shown->dec_graphics) {
    out->append(dec ? "\x1b(0" : "\x1b(B");
    shown->dec_graphics = dec;
  }
  if (dec)
    out->push_back(static_cast<char>(cell.glyph & 0x7F));
  else
    AppendUtf8(out, cell.glyph);
  // Past the picture's last column the terminal may hold a pending wrap (where that column is
  // the terminal's last): the next write moves explicitly.
  shown->cursor_col = col + 1 < PictureLeft(layout) + kScreenCols ? col + 1 : -1;
}

// Paints everything outside the 80 x 25 picture black, once per full redraw: a cleared screen
// in the black background, then spaces as well for terminals that clear in their own colour.
void PaintSurround(std::string* out, TermScreen* shown, const FrameLayout& layout, const FramePalette& p) {
  TermCell black = BlackCell(p);
  if (layout.palette) black.bg = kFixedBlack;
  AppendPen(out, black, CodeDepth(layout), shown);
  out->append("\x1b[2J");
  auto spaces = [&](int row, int from, int to) {
    to = std::min(to, layout.terminal_cols);
    if (from >= to) return;
    AppendMove(out, row, from);
    out->append(static_cast<size_t>(to - from), ' ');
  };
  for (int row = 0; row < layout.terminal_rows; ++row) {
    if (row < layout.origin_row || row >= layout.origin_row + kScreenRows) {
      spaces(row, 0, layout.terminal_cols);
      continue;
    }
    spaces(row, 0, layout.origin_col);
    spaces(row, layout.origin_col + kScreenCols, layout.terminal_cols);
  }
  shown->cursor_row = shown->cursor_col = -1;
}

// The DAC's colours for the 16 text colours as palette changes: only the entries that differ
// from what the terminal was last told, in one OSC 4.
void SetPalette(const Machine& m, std::string* out, TermScreen* shown) {
  bool open = false;
  for (int c = 0; c < 16; ++c) {
    int slot = PaletteSlot(c);
    uint32_t rgb = ShownColour(m, c);
    if (shown->palette_known && shown->palette[slot] == rgb) continue;
    shown->palette[slot] = rgb;
    if (!open) {
      BeginOutput(out, shown);
      out->append("\x1b]4");
      open = true;
    }
    AppendPaletteColour(out, slot, rgb);
  }
  if (open) out->append("\x1b\\");
  shown->palette_known = true;
}

}  // namespace

int PaletteSlot(int colour) {
  // VGA numbers blue as 1 and red as 4; ANSI the other way round.
  return (colour & 0x0A) | (colour & 1) << 2 | (colour & 4) >> 2;
}

// ---------------------------------------------------------------------------------------------
// Colour depth

ColourDepth DetectColourDepth(const ColourEnvironment& env) {
  if (env.colorterm == "truecolor" || env.colorterm == "24bit") return ColourDepth::kTrueColour;
  if (env.terminfo_rgb) return ColourDepth::kTrueColour;
  // tmux takes 24-bit colour whatever it runs in and brings it down itself when the outer
  // terminal has less; COLORTERM often does not reach programs inside it.
  if (env.in_tmux) return ColourDepth::kTrueColour;
  const std::string& t = env.term;
  if (t.ends_with("-direct") || t.find("-direct-") != std::string::npos) return ColourDepth::kTrueColour;
  if (t == "linux" || t.starts_with("linux-") || t.starts_with("con")) return ColourDepth::kAnsi16;
  if (env.terminfo_colours >= 256 || t.find("256col") != std::string::npos) return ColourDepth::kXterm256;
  if (env.terminfo_colours >= 0 && env.terminfo_colours < 256) return ColourDepth::kAnsi16;
  return ColourDepth::kXterm256;
}

// A compiled terminfo entry: a header of six 16-bit little-endian numbers (magic, name size,
// boolean count, number count, string count, string table size), the names, the booleans, a
// pad to an even offset, the numbers (16-bit, or 32-bit with magic 01036), the string
// offsets and table; then, optionally, the extended section: five counts (booleans, numbers,
// strings, string-table items, string-table size), the values, the string offsets, the name
// offsets, and a table holding the string values followed by the capability names.
TerminfoColours ParseTerminfo(std::string_view f) {
  TerminfoColours result;
  size_t pos = 0;
  bool ok = true;
  auto u16 = [&](size_t at) -> int {
    if (at + 2 > f.size()) {
      ok = false;
      return 0;
    }
    int v = static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8;
    return v >= 0x8000 ? v - 0x10000 : v;
  };
  auto s32 = [&](size_t at) -> int {
    if (at + 4 > f.size()) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(f[at + static_cast<size_t>(i)]);
    return static_cast<int>(v);
  };
  int magic = u16(0);
  if (!ok || (magic != 0432 && magic != 01036)) return result;
  int number_size = magic == 01036 ? 4 : 2;
  auto number = [&](size_t at) { return number_size == 4 ? s32(at) : u16(at); };
  int names = u16(2), bools = u16(4), nums = u16(6), strs = u16(8), table = u16(10);
  if (!ok || names < 0 || bools < 0 || nums < 0 || strs < 0 || table < 0) return result;
  pos = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
  if (pos % 2) ++pos;
  constexpr int kMaxColours = 13;  // "colors" is the fourteenth number
  if (nums > kMaxColours) result.colours = number(pos + kMaxColours * number_size);
  if (!ok) return result;
  if (result.colours < 0) result.colours = -1;
  result.found = true;
  pos += static_cast<size_t>(nums) * number_size + static_cast<size_t>(strs) * 2 + static_cast<size_t>(table);
  if (pos % 2) ++pos;
  if (pos + 10 > f.size()) return result;  // no extended section

  int ext_bools = u16(pos), ext_nums = u16(pos + 2), ext_strs = u16(pos + 4);
  int ext_table = u16(pos + 8);
  if (ext_bools < 0 || ext_nums < 0 || ext_strs < 0 || ext_table < 0) return result;
  size_t bool_at = pos + 10;
  size_t num_at = bool_at + static_cast<size_t>(ext_bools);
  if (num_at % 2) ++num_at;
  size_t str_at = num_at + static_cast<size_t>(ext_nums) * number_size;
  size_t name_at = str_at + static_cast<size_t>(ext_strs) * 2;
  int name_count = ext_bools + ext_nums + ext_strs;
  size_t table_at = name_at + static_cast<size_t>(name_count) * 2;
  if (table_at + static_cast<size_t>(ext_table) > f.size()) return result;
  std::string_view strings = f.substr(table_at, static_cast<size_t>(ext_table));
  // The names follow the string values in the table; they start after the last value's end.
  size_t names_start = 0;
  for (int i = 0; i < ext_strs; ++i) {
    int off = u16(str_at + static_cast<size_t>(i) * 2);
    if (off < 0 || static_cast<size_t>(off) >= strings.size()) continue;
    size_t end = strings.find('\0', static_cast<size_t>(off));
    if (end != std::string_view::npos) names_start = std::max(names_start, end + 1);
  }
  for (int i = 0; i < name_count; ++i) {
    int off = u16(name_at + static_cast<size_t>(i) * 2);
    if (!ok) return result;
    size_t at = names_start + static_cast<size_t>(std::max(off, 0));
    if (off < 0 || at >= strings.size()) continue;
    std::string_view name = strings.substr(at);
    name = name.substr(0, name.find('\0'));
    if (name != "RGB" && name != "Tc") continue;
    bool present;
    if (i < ext_bools)
      present = f[bool_at + static_cast<size_t>(i)] == 1;
    else if (i < ext_bools + ext_nums)
      present = number(num_at + static_cast<size_t>(i - ext_bools) * number_size) >= 0;
    else
      present = u16(str_at + static_cast<size_t>(i - ext_bools - ext_nums) * 2) >= 0;
    if (ok && present) result.rgb = true;
  }
  return result;
}

TerminfoColours ReadTerminfo(const std::string& term) {
  if (term.empty() || term.find('/') != std::string::npos || term.starts_with(".")) return {};
  std::string dirs[16];
  int n = 0;
  if (const char* t = std::getenv("TERMINFO"); t != nullptr && *t) dirs[n++] = t;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home) dirs[n++] = std::string(home) + "/.terminfo";
  if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr) {
    std::string_view rest = list;
    while (!rest.empty() && n < 12) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) dirs[n++] = std::string(dir);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) dirs[n++] = d;
  char first = term[0];
  std::string hex = HexPair(static_cast<uint8_t>(first), true);
  for (int i = 0; i < n; ++i) {
    for (const std::string& sub : {std::string(1, first), hex}) {
      std::ifstream in(dirs[i] + "/" + sub + "/" + term, std::ios::binary);
      if (!in) continue;
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      TerminfoColours caps = ParseTerminfo(bytes);
      if (caps.found) return caps;
    }
  }
  return {};
}

int Nearest256(uint32_t rgb) {
  int r = NearestCubeLevel(Red(rgb)), g = NearestCubeLevel(Green(rgb)), b = NearestCubeLevel(Blue(rgb));
  uint32_t cube = static_cast<uint32_t>(kCubeLevels[r] << 16 | kCubeLevels[g] << 8 | kCubeLevels[b]);
  int average = (Red(rgb) + Green(rgb) + Blue(rgb)) / 3;
  int step = std::clamp((average - 3) / 10, 0, 23);  // the grey ramp: 8, 18, ..., 238
  uint32_t level = static_cast<uint32_t>(8 + step * 10);
  uint32_t grey = level << 16 | level << 8 | level;
  int cube_index = 16 + 36 * r + 6 * g + b;
  return Distance(rgb, grey) < Distance(rgb, cube) ? 232 + step : cube_index;
}

int NearestAnsi(uint32_t rgb, bool dark_only) {
  int best = 0;
  for (int i = 1; i < (dark_only ? 8 : 16); ++i)
    if (Distance(rgb, kAnsiRgb[i]) < Distance(rgb, kAnsiRgb[best])) best = i;
  return best;
}

// ---------------------------------------------------------------------------------------------
// Characters

bool LocaleNamesOtherCharset(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* locale = nullptr;
  for (const char* v : {lc_all, lc_ctype, lang})
    if (v != nullptr && *v != '\0') {
      locale = v;
      break;
    }
  if (locale == nullptr) return false;
  std::string_view name = locale;
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;  // "C", "POSIX", "en_US": no character set named
  std::string_view charset = name.substr(dot + 1);
  charset = charset.substr(0, charset.find('@'));
  std::string folded;
  for (char c : charset)
    if (c != '-' && c != '_') folded.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return !folded.empty() && folded != "utf8";
}

uint32_t TerminalGlyph(uint8_t code, bool ascii) {
  if (code == 0) return U' ';
  if (!ascii) return static_cast<uint32_t>(Cp437Glyph(code));
  if (code < 0x20) return static_cast<uint8_t>(kControlStandIns[code - 1]);
  if (code < 0x7F) return code;
  size_t i = code - 0x7F;
  uint32_t ch = static_cast<uint8_t>(kHighStandIns[i]);
  return kDecMask[i] == 'D' ? kDecGraphics | ch : ch;
}

// ---------------------------------------------------------------------------------------------
// Rows

RowSource RowShown(int terminal_row, int cell_height) {
  int h = std::clamp(cell_height, 1, 32);
  int top = terminal_row * kTerminalRowLines, bottom = top + kTerminalRowLines;
  if (terminal_row < 0 || terminal_row >= kScreenRows) return {-1, false};
  int best = -1, best_lines = 0;
  for (int k = top / h; k <= (bottom - 1) / h && k < kScreenRows; ++k) {
    int lines = std::min(bottom, (k + 1) * h) - std::max(top, k * h);
    if (lines > best_lines) {
      best = k;
      best_lines = lines;
    }
  }
  int black_lines = std::max(0, bottom - std::max(top, kScreenRows * h));
  if (best < 0 || black_lines > best_lines) return {-1, false};
  // Only the glyph's own 16 lines carry ink; a taller cell is blank below them.
  int glyph_top = best * h, glyph_bottom = glyph_top + std::min(h, kFontLines);
  int glyph_lines = std::max(0, std::min(bottom, glyph_bottom) - std::max(top, glyph_top));
  return {best, glyph_lines * 2 >= kTerminalRowLines};
}

int ViewTop(const Machine& m, int terminal_rows) {
  if (terminal_rows >= kScreenRows) return 0;
  int hidden = kScreenRows - std::max(terminal_rows, 1);
  int height = CellHeight(m);
  for (int row = kScreenRows - hidden; row < kScreenRows; ++row) {
    RowSource source = RowShown(row, height);
    if (source.model_row < 0) continue;
    if (source.glyphs && CursorShown(m) && m.cursor.row == source.model_row) return hidden;
    const uint8_t* cells = m.memory + source.model_row * kScreenCols * 2;
    for (int col = 0; col < kScreenCols; ++col)
      if ((source.glyphs && !IsBlankCode(cells[col * 2])) || (cells[col * 2 + 1] & kAttrBackground) != 0) return hidden;
  }
  return 0;
}

FrameOrigin CentredOrigin(int terminal_cols, int terminal_rows) {
  return {std::max(0, (terminal_rows - kScreenRows) / 2), std::max(0, (terminal_cols - kScreenCols) / 2)};
}

std::vector<std::string> SizeNoticeLines(int cols, int rows, int width) {
  auto size = [](int c, int r) { return std::to_string(c) + " x " + std::to_string(r); };
  // Each size, with the punctuation after it, is one unit that is never broken.
  const std::vector<std::string> units = {
      "applyform", "needs", "a", "terminal", "of", "at", "least", size(kMinTerminalCols, kMinTerminalRows) + ";",
      "this", "one", "is", size(cols, rows) + ".", "Make", "it", "larger", "to", "go", "on;",
      "Ctrl-C", "ends", "the", "run."};
  std::vector<std::string> lines(1);
  for (const std::string& unit : units) {
    std::string& line = lines.back();
    if (line.empty())
      line = unit;
    else if (static_cast<int>(line.size() + 1 + unit.size()) <= width)
      line += " " + unit;
    else
      lines.push_back(unit);
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Frames

void AppendMove(std::string* out, int row, int col) {
  out->append("\x1b[");
  AppendNumber(out, static_cast<uint32_t>(row + 1));
  out->push_back(';');
  AppendNumber(out, static_cast<uint32_t>(col + 1));
  out->push_back('H');
}

TermCell DosBlankCell() { return {' ', kNoColour, kDefaultColour, false}; }

void RenderFrame(const Machine& m, const FrameLayout& layout, TermScreen* shown, std::string* out) {
  FramePalette palette = PaletteOf(m, layout);
  int origin_row = layout.dos_screen ? 0 : layout.origin_row, origin_col = PictureLeft(layout);
  if (shown->view_top != layout.view_top) shown->valid = false;
  // A picture placed elsewhere is drawn whole; the user's own screen is not, where the cells
  // known since the DOS screen came back stay what they are.
  if (!layout.dos_screen && (shown->origin_row != origin_row || shown->origin_col != origin_col))
    shown->valid = false;
  shown->view_top = layout.view_top;
  shown->origin_row = origin_row;
  shown->origin_col = origin_col;
  if (!shown->valid) {
    BeginOutput(out, shown);
    HideCursor(out, shown);
    shown->pen_known = false;
    if (!layout.dos_screen) PaintSurround(out, shown, layout, palette);
  }
  if (layout.palette && !layout.dos_screen) SetPalette(m, out, shown);
  int height = CellHeight(m);
  int cursor_trow = -1;
  // First what each changed cell must become, then the cells written pen by pen: all the cells
  // of one colour pair (and the blank cells of its background) go out under one colour code,
  // with cursor moves between them, which cost less than colour codes do in 24-bit colour.
  struct Pending {
    int16_t row, col, trow;
  };
  static thread_local std::vector<Pending> pending;
  pending.clear();
  for (int row = 0; row < kScreenRows; ++row) {
    int trow = layout.dos_screen ? row + layout.row_offset : row - layout.view_top + origin_row;
    if (trow < 0 || trow >= layout.terminal_rows) continue;
    RowSource source = layout.dos_screen ? RowSource{row, true} : RowShown(row, height);
    if (source.model_row == m.cursor.row && source.glyphs && cursor_trow < 0) cursor_trow = trow;
    const uint8_t* cells = m.memory + source.model_row * kScreenCols * 2;
    for (int col = 0; col < kScreenCols && origin_col + col < layout.terminal_cols; ++col) {
      TermCell want = source.model_row < 0 ? BlackCell(palette)
                                           : CellOf(cells[col * 2], cells[col * 2 + 1], source.glyphs, palette);
      TermCell& have = shown->cells[row][col];
      if (shown->valid && have == want) continue;
      have = want;
      pending.push_back({static_cast<int16_t>(row), static_cast<int16_t>(col), static_cast<int16_t>(trow)});
    }
  }
  if (!pending.empty()) {
    BeginOutput(out, shown);
    HideCursor(out, shown);
  }
  size_t left = pending.size();
  while (left > 0) {
    // The pen: the one in force when a pending cell can be written with it, else the first
    // pending cell's.
    const TermCell* lead = nullptr;
    for (const Pending& p : pending) {
      if (p.row < 0) continue;
      const TermCell& c = shown->cells[p.row][p.col];
      if (lead == nullptr) lead = &c;
      if (shown->pen_known && Fits(c, shown->pen)) {
        lead = &c;
        break;
      }
    }
    TermCell pen = *lead;
    if (pen.fg == kNoColour && shown->pen_known) {
      pen.fg = shown->pen.fg;
      pen.blink = shown->pen.blink;
    }
    for (Pending& p : pending) {
      if (p.row < 0) continue;
      const TermCell& c = shown->cells[p.row][p.col];
      if (!Fits(c, pen)) continue;
      if (pen.fg == kNoColour && c.fg != kNoColour) {
        pen.fg = c.fg;  // a blank lead takes the foreground of the first letter after it
        pen.blink = c.blink;
      }
      WriteCell(out, shown, layout, p.trow, origin_col + p.col, c);
      p.row = -1;
      --left;
    }
  }
  shown->valid = true;

  // The cursor last: where the BIOS has it, in its shape, when its row is on show.
  int cursor_tcol = origin_col + m.cursor.col;
  bool visible = CursorShown(m) && cursor_trow >= 0 && m.cursor.col < kScreenCols &&
                 cursor_tcol < layout.terminal_cols;
  if (visible) {
    int style = CursorStyleOf(m.cursor);
    bool moved = shown->cursor_row != cursor_trow || shown->cursor_col != cursor_tcol;
    if (moved || style != shown->cursor_style || !shown->cursor_visible) {
      BeginOutput(out, shown);
      if (moved) MoveTo(out, shown, cursor_trow, cursor_tcol);
      if (style != shown->cursor_style) {
        out->append("\x1b[");
        AppendNumber(out, static_cast<uint32_t>(style));
        out->append(" q");
        shown->cursor_style = style;
      }
      if (!shown->cursor_visible) {
        out->append("\x1b[?25h");
        shown->cursor_visible = true;
      }
    }
  } else if (shown->cursor_visible) {
    BeginOutput(out, shown);
    HideCursor(out, shown);
  }
  if (shown->dec_graphics) {
    // Whatever writes to the terminal next finds the usual character set.
    out->append("\x1b(B");
    shown->dec_graphics = false;
  }
  if (shown->sync_open) {
    out->append("\x1b[?2026l");
    shown->sync_open = false;
  }
}

DosScreenFollower StartFollowing(int model_cursor_row, int terminal_cursor_row, uint64_t scroll_count) {
  return {terminal_cursor_row - model_cursor_row, scroll_count};
}

void FollowScrolls(const Machine& m, int terminal_rows, DosScreenFollower* f, TermScreen* shown,
                   std::string* out) {
  uint64_t scrolled = m.scroll_count - f->scroll_count;
  f->scroll_count = m.scroll_count;
  if (scrolled > 0) {
    // The model's text moved up; on the terminal it stays where it is and is now model text of
    // rows further up.
    int n = static_cast<int>(std::min<uint64_t>(scrolled, kScreenRows));
    std::memmove(shown->cells[0], shown->cells[n], sizeof(shown->cells[0]) * static_cast<size_t>(kScreenRows - n));
    for (int row = kScreenRows - n; row < kScreenRows; ++row)
      for (TermCell& c : shown->cells[row]) c = DosBlankCell();
    f->row_offset += static_cast<int>(std::min<uint64_t>(scrolled, 1 << 20));
  }
  int cursor_row = std::min<int>(m.cursor.row, kScreenRows - 1);
  int excess = cursor_row + f->row_offset - (terminal_rows - 1);
  if (excess <= 0) return;
  // The cursor's row would be below the terminal: scroll the terminal with line feeds at its
  // bottom, in the default colours so that the new lines are the terminal's own blank.
  BeginOutput(out, shown);
  HideCursor(out, shown);
  out->append("\x1b[0m");
  shown->pen = DosBlankCell();
  shown->pen_known = true;
  AppendMove(out, terminal_rows - 1, 0);
  out->append(static_cast<size_t>(std::min(excess, terminal_rows + kScreenRows)), '\n');
  shown->cursor_row = terminal_rows - 1;
  shown->cursor_col = 0;
  f->row_offset -= excess;
  for (int row = 0; row < kScreenRows; ++row) {
    int trow = row + f->row_offset;
    if (trow >= terminal_rows - excess && trow < terminal_rows)
      for (TermCell& c : shown->cells[row]) c = DosBlankCell();
  }
}
