// The field editor. Every decision reads the cursor offset p = CursorCol - column afresh; the
// text and the cursor stay in step because only keys that draw exactly one cell become letters.
#include "field_editor.h"

#include <algorithm>
#include <cassert>

#include "console.h"
#include "machine.h"
#include "pc_codes.h"

namespace {

// Codes the console acts on instead of drawing a cell (bell, line feed). Typed as letters they
// would leave the text one letter ahead of the cursor, so the editor ignores them.
constexpr uint8_t kCodesWithoutCell[] = {kCharBell, kCharLineFeed};

bool DrawsNoCell(uint8_t code) {
  return std::find(std::begin(kCodesWithoutCell), std::end(kCodesWithoutCell), code) != std::end(kCodesWithoutCell);
}

// The word-shading colour of letter i (from 1); for i = length + 1 it is the colour a letter
// appended at the end would get.
uint8_t ShadeOf(const PString& text, int i) {
  if (i == 1 || text.Letter(i - 1) == ' ') return kWhite;
  if (i == 2 || text.Letter(i - 2) == ' ') return kLightGrey;
  return kDarkGrey;
}

void WriteFiller(int count) {
  for (int k = 0; k < count; ++k) WriteChar(kFieldFiller);
}

}  // namespace

void DrawFieldText(const PString& text) {
  for (int i = 1; i <= text.length; ++i) {
    SetForeground(ShadeOf(text, i));
    WriteChar(text.Letter(i));
  }
}

void RedrawField(const PString& text, uint8_t column, uint8_t row, uint8_t width) {
  const uint8_t col = CursorCol();
  const uint8_t r = CursorRow();
  MoveCursor(column, row);
  DrawFieldText(text);
  SetForeground(kDarkGrey);
  WriteFiller(width - text.length);
  MoveCursor(col, r);
}

PString EditField(PString initial, uint8_t column, uint8_t row, uint8_t width, uint8_t most_letters) {
  column = std::clamp<uint8_t>(column, 1, kScreenCols);
  row = std::clamp<uint8_t>(row, 1, kScreenRows);
  // Typing the field's last letter puts the cursor in the cell after the field, so that cell
  // must be on the same row: writing into column 80 would wrap the cursor to the next row.
  const uint8_t cells = static_cast<uint8_t>(std::min<int>(width, kScreenCols - column));
  // A field drawn wider than what it is stored in keeps its dots but takes no letter it could
  // not keep: a letter shown is a letter stored.
  const uint8_t room = std::min(cells, most_letters);
  // Every caller passes a text that fits; a longer one is edited as far as it fits, and Esc
  // still gives it back whole.
  const PString start = initial.Slice(1, room);
  PString text = start;

  MoveCursor(column, row);
  DrawFieldText(text);
  SetForeground(kDarkGrey);
  WriteFiller(cells - text.length);
  MoveCursor(static_cast<uint8_t>(column + text.length), row);

  for (;;) {
    const uint8_t code = ReadKeyCode();
    const int p = CursorCol() - column;
    assert(p >= 0 && p <= text.length && p <= cells);
    if (code == kKeyEnter) return text;
    if (code == kKeyEsc) {
      // The answer is the first text again, so the field shows it again, as the start drew
      // it; the cursor and the colour stay as the last key left them.
      const uint8_t foreground = CurrentAttribute() & kAttrForeground;
      RedrawField(start, column, row, cells);
      SetForeground(foreground);
      return initial;
    }
    if (code == kKeyBackspace) {
      if (p >= 1) {
        text.RemoveLetter(p);
        RedrawField(text, column, row, cells);
        MoveCursor(static_cast<uint8_t>(CursorCol() - 1), CursorRow());
      }
    } else if (code == kKeyExtended) {
      const uint8_t scan = ReadKeyCode();
      if (scan == kScanLeft) {
        if (p > 0) MoveCursor(static_cast<uint8_t>(CursorCol() - 1), CursorRow());
      } else if (scan == kScanRight) {
        if (p + 1 < cells && p < text.length) MoveCursor(static_cast<uint8_t>(CursorCol() + 1), CursorRow());
      } else if (scan == kScanDelete) {
        text.RemoveLetter(p + 1);  // nothing to remove after the last letter
        RedrawField(text, column, row, cells);
      }
    } else if (!DrawsNoCell(code) && text.length < room) {
      // The colour of the end of the text, wherever the cursor is; the next redraw gives the
      // letter the colour of its own place.
      SetForeground(ShadeOf(text, text.length + 1));
      WriteChar(code);
      if (p < text.length)
        text.SetLetter(p + 1, code);
      else
        text.Append(code);
    }
  }
}
