// Text typed out on the console as a person would type it: a spinner in the cell of the next
// letter, now and then a wrong letter that is noticed four letters later, rubbed out and put
// right. TypeLine and TypeLineNoEnd build a shaded line, with an optional bullet, on top of it.
#pragma once

#include <cstdint>

#include "pstring.h"

// Types text at the console cursor in the current colours; each spinner frame stays `pause` ms.
// Draws two random numbers before writing anything (three when it makes a typo).
void TypeText(uint16_t pause, PString text);

// The mark a typed line may start with, and a space after it in the same colour.
enum class Bullet : int16_t {
  kNone = 0,
  kRedDot = 1,      // a small centred dot in red
  kBlueSquare = 2,  // a small filled square in blue
};

// The bullet (Bullet::kNone draws none), letter 1 in white and letter 2 in light grey at once,
// the rest typed in dark grey with pause 5; then a line end. Leaves foreground 8.
void TypeLine(PString text, Bullet bullet);
// The same without the line end: the cursor stays right after the last letter.
void TypeLineNoEnd(PString text, Bullet bullet);
