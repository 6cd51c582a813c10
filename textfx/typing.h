// Text typed out on the console as a person would type it: a spinner in the cell of the next
// letter, now and then a wrong letter that is noticed four letters later, rubbed out and put
// right. TypeLine and TypeLineNoEnd build a shaded line, with an optional bullet, on top of it.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

// Types text at the console cursor in the current colours; each spinner frame stays `pause` ms.
// Draws two random numbers before writing anything (three when it makes a typo).
void TypeText(uint16_t pause, PString text);

// Bullet of `kind` (1 red dot, 2 blue square, others none), letter 1 in white and letter 2 in
// light grey at once, the rest typed in dark grey with pause 5; then a line end. Leaves
// foreground 8.
void TypeLine(PString text, int16_t kind);
// The same without the line end: the cursor stays right after the last letter.
void TypeLineNoEnd(PString text, int16_t kind);
