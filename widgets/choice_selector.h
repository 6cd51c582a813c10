// The list chooser of the forms: one entry at a time in a field, padded with middle dots and
// shaded, stepped with plus, minus and the arrow keys, taken with Enter or Esc.
#pragma once

#include <cstdint>

#include "pstring.h"

// The text followed by middle dots up to `width` cells; a text as long or longer, or a width of
// 0 or less, comes back unchanged.
PString PadWithDots(int width, PString text);

// Shows list[0 .. count - 1] one entry at a time at (column, row), `width` cells wide, starting
// with entry 1, and returns the number (1 to count) of the entry shown when Enter or Esc is
// read. Leaves that entry drawn, the cursor on the field's first cell and foreground 8.
// An empty list (count < 1) gives 0 without drawing or reading a key.
int ChooseFromList(const PString* list, int count, int width, uint8_t column, uint8_t row);
