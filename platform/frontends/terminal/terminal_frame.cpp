// The terminal's frame: the machine's cells as the terminal shows them, the squash row mapping,
// the view and the centred picture, the size notice, the frame rendered into one byte string,
// and following the user's screen once the DOS screen is back.
#include "terminal_frame.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "escape_sequences.h"
#include "terminal_glyphs.h"
#include "utf8.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The pen

// Sets the pen to the cell's colours, naming only what changes. A blank cell's foreground does
// not matter and is left as it is.
void AppendPen(std::string* out, const TermCell& cell, ColourDepth depth, TermScreen* shown) {
  bool first = true;
  auto part = [&]() {
    out->append(first ? kCsi : ";");
    first = false;
  };
  if (!shown->pen_known) {
    part();
    out->push_back('0');
    shown->pen = DosBlankCell();  // the terminal's own colours, as after SGR 0
    shown->pen_known = true;
  }
  TermCell& pen = shown->pen;
  // A blank cell shows no letter to blink: the blink state is left as it is, like its
  // foreground.
  if (cell.fg != kNoColour && cell.blink != pen.blink) {
    part();
    out->append(cell.blink ? kSgrBlink : kSgrNoBlink);
    pen.blink = cell.blink;
  }
  if (cell.fg != kNoColour && cell.fg != pen.fg) {
    part();
    if (pen.fg == kDefaultBold) out->append(kSgrNotBold);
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
  out->append(kSyncBegin);
  shown->sync_open = true;
}

void HideCursor(std::string* out, TermScreen* shown) {
  if (!shown->cursor_visible) return;
  out->append(kCursorHide);
  shown->cursor_visible = false;
}

void MoveTo(std::string* out, TermScreen* shown, int row, int col) {
  if (shown->cursor_row == row && shown->cursor_col == col) return;
  if (shown->cursor_row == row && shown->cursor_col >= 0 && col > shown->cursor_col) {
    AppendCursorForward(out, col - shown->cursor_col);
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
    out->append(dec ? kDecGraphicsOn : kDecGraphicsOff);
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
  out->append(kClearScreen);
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
      out->append(kPaletteBegin);
      open = true;
    }
    AppendPaletteColour(out, slot, rgb);
  }
  if (open) out->append(kStringTerminator);
  shown->palette_known = true;
}

// ---------------------------------------------------------------------------------------------
// Frames, step by step

// One cell to write: its place in the picture and the terminal row it lands on.
struct Pending {
  int16_t row, col, trow;
};

// Notes where the picture goes this frame; when it moved (or the terminal's cells are unknown)
// everything is drawn anew, starting with the black around the picture.
void PlaceFrame(const FrameLayout& layout, const FramePalette& palette, TermScreen* shown, std::string* out) {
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
}

// Finds what each changed cell must become: `shown` takes the new cells, and *pending lists
// them. Gives the terminal row the cursor's row is shown on, -1 when none.
int FindChanges(const Machine& m, const FrameLayout& layout, const FramePalette& palette, TermScreen* shown,
                std::vector<Pending>* pending) {
  int origin_col = PictureLeft(layout);
  int height = CellHeight(m);
  int cursor_trow = -1;
  pending->clear();
  for (int row = 0; row < kScreenRows; ++row) {
    int trow = layout.dos_screen ? row + layout.row_offset : row - layout.view_top + shown->origin_row;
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
      pending->push_back({static_cast<int16_t>(row), static_cast<int16_t>(col), static_cast<int16_t>(trow)});
    }
  }
  return cursor_trow;
}

// Writes the pending cells pen by pen: all the cells of one colour pair (and the blank cells of
// its background) go out under one colour code, with cursor moves between them, which cost less
// than colour codes do in 24-bit colour.
void WriteChanges(const FrameLayout& layout, std::vector<Pending>& pending, TermScreen* shown, std::string* out) {
  int origin_col = PictureLeft(layout);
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
}

// Places the cursor where the BIOS has it, in its shape, when its row (terminal row
// `cursor_trow`, -1 for none) is on show; hides it otherwise.
void PlaceCursor(const Machine& m, const FrameLayout& layout, int cursor_trow, TermScreen* shown, std::string* out) {
  int cursor_tcol = PictureLeft(layout) + m.cursor.col;
  bool visible = CursorShown(m) && cursor_trow >= 0 && m.cursor.col < kScreenCols &&
                 cursor_tcol < layout.terminal_cols;
  if (visible) {
    int style = CursorStyleOf(m.cursor);
    bool moved = shown->cursor_row != cursor_trow || shown->cursor_col != cursor_tcol;
    if (moved || style != shown->cursor_style || !shown->cursor_visible) {
      BeginOutput(out, shown);
      if (moved) MoveTo(out, shown, cursor_trow, cursor_tcol);
      if (style != shown->cursor_style) {
        AppendCursorStyle(out, style);
        shown->cursor_style = style;
      }
      if (!shown->cursor_visible) {
        out->append(kCursorShow);
        shown->cursor_visible = true;
      }
    }
  } else if (shown->cursor_visible) {
    BeginOutput(out, shown);
    HideCursor(out, shown);
  }
}

// Ends the frame: the usual character set back, and the synchronized update closed.
void EndFrame(TermScreen* shown, std::string* out) {
  if (shown->dec_graphics) {
    // Whatever writes to the terminal next finds the usual character set.
    out->append(kDecGraphicsOff);
    shown->dec_graphics = false;
  }
  if (shown->sync_open) {
    out->append(kSyncEnd);
    shown->sync_open = false;
  }
}

}  // namespace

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

TermCell DosBlankCell() { return {' ', kNoColour, kDefaultColour, false}; }

void BlankDosRows(TermScreen* shown, int first, int end) {
  for (int row = std::max(first, 0); row < std::min(end, kScreenRows); ++row)
    for (TermCell& c : shown->cells[row]) c = DosBlankCell();
}

void RenderFrame(const Machine& m, const FrameLayout& layout, TermScreen* shown, std::string* out) {
  FramePalette palette = PaletteOf(m, layout);
  PlaceFrame(layout, palette, shown, out);
  if (layout.palette && !layout.dos_screen) SetPalette(m, out, shown);
  // First what each changed cell must become, then the cells written pen by pen.
  static thread_local std::vector<Pending> pending;
  int cursor_trow = FindChanges(m, layout, palette, shown, &pending);
  WriteChanges(layout, pending, shown, out);
  // The cursor last.
  PlaceCursor(m, layout, cursor_trow, shown, out);
  EndFrame(shown, out);
}

// ---------------------------------------------------------------------------------------------
// The user's own screen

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
    BlankDosRows(shown, kScreenRows - n, kScreenRows);
    f->row_offset += static_cast<int>(std::min<uint64_t>(scrolled, 1 << 20));
  }
  int cursor_row = std::min<int>(m.cursor.row, kScreenRows - 1);
  int excess = cursor_row + f->row_offset - (terminal_rows - 1);
  if (excess <= 0) return;
  // The cursor's row would be below the terminal: scroll the terminal with line feeds at its
  // bottom, in the default colours so that the new lines are the terminal's own blank.
  BeginOutput(out, shown);
  HideCursor(out, shown);
  out->append(kSgrReset);
  shown->pen = DosBlankCell();
  shown->pen_known = true;
  AppendMove(out, terminal_rows - 1, 0);
  out->append(static_cast<size_t>(std::min(excess, terminal_rows + kScreenRows)), '\n');
  shown->cursor_row = terminal_rows - 1;
  shown->cursor_col = 0;
  f->row_offset -= excess;
  // The model rows now on the terminal's last `excess` rows, which the line feeds blanked.
  BlankDosRows(shown, terminal_rows - excess - f->row_offset, terminal_rows - f->row_offset);
}
