// The terminal's frame: what the terminal shows as far as the frontend's own writes go, which
// character row each terminal row shows under a short cell height, where the picture sits on
// a larger terminal, how the machine's screen becomes escape sequences (only the cells that
// changed, colour codes only on change), and how the screen follows the text written after the
// DOS screen came back. Pure: it writes into strings, so tests need no tty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour_mode.h"
#include "machine.h"

// Which character row a terminal row shows. The display is 400 scan lines; terminal row t
// covers lines 16t..16t+15 and character row k lines k*h..k*h+h-1. The row covering most of the
// terminal row is shown (the first one on a tie); lines below the 25th row count as black.
// A row covering less than half the terminal row shows its background only.
struct RowSource {
  int model_row;  // -1: black
  bool glyphs;    // false: the background only
};
RowSource RowShown(int terminal_row, int cell_height);

// One cell as the terminal shows it: a Unicode code point (or a line-drawing character marked
// with kDecGraphics) and the colours as the terminal is told them (colour_mode.h).
struct TermCell {
  uint32_t glyph;
  uint32_t fg, bg;
  bool blink;
  bool operator==(const TermCell&) const = default;
};

// What the terminal shows now, as far as the frontend's own writes go.
struct TermScreen {
  TermCell cells[kScreenRows][kScreenCols];
  bool valid = false;  // false: the cells are unknown and every one is drawn
  bool pen_known = false;
  TermCell pen{};      // the colours the next letter is written in
  int cursor_row = -1, cursor_col = -1;  // terminal position; -1: unknown
  bool cursor_visible = true;            // as last set
  int cursor_style = -1;                 // DECSCUSR value last set, -1: the terminal's own
  bool sync_open = false;                // a synchronized update begun and not yet ended
  // With palette fades: the 16 palette entries as last set (ANSI order); unknown when false.
  bool palette_known = false;
  uint32_t palette[16] = {};
  bool dec_graphics = false;             // the DEC line-drawing set is selected (ESC ( 0)
  int view_top = 0;                      // FrameLayout::view_top of the cells drawn
  int origin_row = 0, origin_col = 0;    // FrameLayout's origin of the cells drawn
};

// How the 25 rows of the picture are placed on the terminal for one frame.
struct FrameLayout {
  ColourDepth depth = ColourDepth::kTrueColour;
  // false: the alternate screen, terminal rows 0-24 show the picture squashed by the cell
  // height. true: the user's own screen after the DOS screen came back; model row k is
  // terminal row k + row_offset, one to one, and background 0 is the terminal's own.
  bool dos_screen = false;
  int row_offset = 0;
  int terminal_rows = kScreenRows;  // the terminal's size; what falls outside is not drawn
  int terminal_cols = kScreenCols;
  // true: cells are drawn in the terminal's 16 palette colours and the DAC is played as palette
  // changes (OSC 4), so that a fade rewrites 16 entries instead of every cell. Not with
  // dos_screen, where the user's own colours are in force.
  bool palette = false;
  // In the alternate screen on a terminal shorter than 25 rows: the first of the 25 picture
  // rows shown at the top (ViewTop).
  int view_top = 0;
  // In the alternate screen: the terminal cell of the picture's top-left corner (CentredOrigin);
  // everything around the picture is black. Not with dos_screen, which is drawn at column 0.
  int origin_row = 0, origin_col = 0;
  bool ascii = false;  // glyphs as TerminalGlyph(code, true) gives them
  // On the user's own screen of a terminal with a light background: white and light grey,
  // which would vanish on it, are the terminal's own foreground, bold and plain.
  bool light_background = false;
};

// The view on a terminal shorter than the picture: the top rows, unless the visible cursor
// or anything drawn (a glyph, or a background other than black) is on a row below them; then
// the bottom rows.
int ViewTop(const Machine& m, int terminal_rows);

// Where the picture's top-left corner goes on a terminal of this size: centred in one larger
// than 80 x 25, the odd column or row left over going to the right and the bottom, as a monitor
// shows its picture in a black border; 0 on an axis where the terminal has no room to spare
// (80 columns, or 25 rows and fewer).
struct FrameOrigin {
  int row = 0, col = 0;
  bool operator==(const FrameOrigin&) const = default;
};
FrameOrigin CentredOrigin(int terminal_cols, int terminal_rows);

// The notice shown while the terminal is smaller than the program needs, broken into lines
// of at most `width` characters between words; "80 x 24" and the like stay on one line.
std::vector<std::string> SizeNoticeLines(int cols, int rows, int width);
// The smallest terminal the program runs in.
constexpr int kMinTerminalCols = kScreenCols;
constexpr int kMinTerminalRows = kScreenRows - 1;

// Appends to *out the bytes that turn `shown` into the machine's screen, wrapped in
// synchronized output, and updates `shown`. Appends nothing when nothing visible changed.
void RenderFrame(const Machine& m, const FrameLayout& layout, TermScreen* shown, std::string* out);

// The user's screen after the DOS screen came back: where model rows land on the terminal.
struct DosScreenFollower {
  int row_offset = 0;          // terminal row of model row 0
  uint64_t scroll_count = 0;   // the console's scroll count already followed
};
// Starts following: the model's cursor row is the terminal's cursor row.
DosScreenFollower StartFollowing(int model_cursor_row, int terminal_cursor_row, uint64_t scroll_count);
// Follows the console's scrolls since the last call: the copy in `shown` moves up with the
// model (the rows scrolled in are the model's blank rows), and when the model's cursor row
// would land below the terminal's last row, line feeds at the bottom scroll the terminal;
// those go to *out. Call before RenderFrame.
void FollowScrolls(const Machine& m, int terminal_rows, DosScreenFollower* f, TermScreen* shown,
                   std::string* out);
// The cell a blank grey-on-black model cell is on the user's own screen: nothing drawn.
TermCell DosBlankCell();
// Sets model rows first to end - 1 of `shown` (clipped to the screen) to DosBlankCell.
void BlankDosRows(TermScreen* shown, int first, int end);

