// The single-line field editor of the forms: word-shaded text over dark grey dots, typed over
// (never inserted) at the console cursor, with Left, Right, Backspace and Delete. The console's
// cursor is the editor's cursor; the editor keeps no copy of its position.
#pragma once

#include <cstdint>

#include "pstring.h"

// The middle dot that fills the cells of a field its text leaves empty (a text field's and a
// list chooser's alike); drawn, never stored.
constexpr uint8_t kFieldFiller = 250;

// Edits a text in the field of `width` cells at (column, row), holding at most `most_letters`
// letters (and never more than its cells), until Enter, which returns the edited text, or Esc,
// which draws the field as it started and returns `initial` as given. The field keeps to its
// row: it is cut to the cells left of column 80, so the cell after it is always on the same row.
PString EditField(PString initial, uint8_t column, uint8_t row, uint8_t width, uint8_t most_letters = 255);

// From the cursor, each letter in the colour of the word-shading rule: 15 for a word's first
// letter, 7 for its second, 8 for the rest; spaces count as letters.
void DrawFieldText(const PString& text);
// Draws the field again (text, then dots up to the width, in 8) and puts the cursor back.
void RedrawField(const PString& text, uint8_t column, uint8_t row, uint8_t width);
