// Shaded text and the title shine. The shine's only timing is the pause after each letter it
// draws; nothing waits for the retrace.
#include "shading.h"

#include "console.h"
#include "display_state.h"
#include "pc_codes.h"

namespace {


// The shine's window of four letters: dark grey at both edges puts the plain colour back
// behind the highlight as it moves.
constexpr int kShineWindow = 4;
constexpr uint8_t kSweepRightColours[kShineWindow] = {kDarkGrey, kLightGrey, kWhite, kDarkGrey};
constexpr uint8_t kSweepLeftColours[kShineWindow] = {kDarkGrey, kWhite, kLightGrey, kDarkGrey};
constexpr uint16_t kShinePauseMs = 15;

void WriteInColour(uint8_t colour, uint8_t letter) {
  SetForeground(colour);
  WriteChar(letter);
}

// Writes letters first .. first + 3 in the window's colours, pausing after each.
void ShineStep(const PString& text, int first, const uint8_t (&colours)[kShineWindow]) {
  for (int k = 0; k < kShineWindow; ++k) {
    WriteInColour(colours[k], text.Letter(first + k));
    DelayMs(kShinePauseMs);
  }
}

}  // namespace

void ShadedText(PString text) {
  const int n = text.length;
  if (n >= 4) {
    WriteInColour(kWhite, text.Letter(1));
    WriteInColour(kLightGrey, text.Letter(2));
    SetForeground(kDarkGrey);
    WriteText(text.Slice(3, n - 2));
    WriteInColour(kLightGrey, text.Letter(n - 1));
    WriteInColour(kWhite, text.Letter(n));
  } else {
    // Shorter texts keep the rule from both ends, the ends winning: 15, 7, 15 for three
    // letters, 15, 15 for two, 15 for one.
    for (int i = 1; i <= n; ++i) {
      bool at_end = i == 1 || i == n;
      WriteInColour(at_end ? kWhite : kLightGrey, text.Letter(i));
    }
  }
  SetForeground(kDarkGrey);
}

void ShineText(PString text) {
  const int n = text.length;
  SetCursorVisible(false);
  const uint8_t c = CursorCol();
  const uint8_t r = CursorRow();
  SetForeground(kDarkGrey);
  WriteText(text);
  if (n >= kShineWindow) {
    // Right: step i draws letters i - 1 .. i + 2, white on letter i + 1.
    for (int i = 2; i <= n - 2; ++i) {
      MoveCursor(static_cast<uint8_t>(c + i - 2), r);
      ShineStep(text, i - 1, kSweepRightColours);
    }
    // Left: step i draws letters i - 3 .. i, white on letter i - 2.
    for (int i = n; i >= 4; --i) {
      MoveCursor(static_cast<uint8_t>(c + i - 4), r);
      ShineStep(text, i - 3, kSweepLeftColours);
    }
  }
  SetCursorVisible(true);
  MoveCursor(c, r);
  SetForeground(kDarkGrey);
  WriteText(text);
}
