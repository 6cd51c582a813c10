// The typing effect: spinner, planned typo and its correction, and the shaded, bulleted lines
// built on it. Every wait is a DelayMs, so the machine's clock paces the typing.
#include "typing.h"

#include "console.h"
#include "pc_codes.h"

namespace {

// Written one after another in the cell of the next letter, each for one pause.
constexpr uint8_t kSpinnerFrames[] = {'\\', '|', '/', '-', '\\', '|'};

struct BulletMark {
  Bullet bullet;
  uint8_t colour;
  uint8_t mark;  // code page 437
};
constexpr BulletMark kBulletMarks[] = {
    {Bullet::kRedDot, kRed, 0xFA},
    {Bullet::kBlueSquare, kBlue, 0xFE},
};

constexpr uint16_t kLinePauseMs = 5;

// One text in kTypoChance gets a typo: the one whose chance draw gives kTypoDraw.
constexpr uint16_t kTypoChance = 5;
constexpr uint16_t kTypoDraw = 2;
// The typo is noticed when the fourth letter after it has been typed.
constexpr int kLettersBeforeNotice = 4;
// Letters that stay clear of the last kTypoTail letters, so the correction comes in time.
constexpr int kTypoTail = 7;
constexpr uint16_t kWrongLetters = 25;  // 'a' to 'y'
constexpr uint16_t kRubOutPauseMs = 250;

// Draws the typo's position and its chance: the position of the letter to get wrong (1 to
// n - 7), or 0 for none. A text of fewer than 8 letters has no room for a typo and its
// correction, so it gets none; both numbers are still drawn (the first from an empty range
// rather than a wrapped-around one), so every text uses the generator in the same way.
int PlanTypo(int n) {
  int range = n - kTypoTail;
  int position = RandomBelow(static_cast<uint16_t>(range > 0 ? range : 0)) + 1;
  uint16_t chance = RandomBelow(kTypoChance);
  if (range < 1 || chance != kTypoDraw) return 0;
  return position;
}

// Whether the typo at (x, y) and the four letters after it stay on this row with the cursor
// after them: the correction walks back along one row, so a typo that a wrap (or the scroll
// at the bottom-right cell) would split is not made. MoveCursor ignores a column beyond the
// window, which is what tells.
bool CorrectionFitsOnRow(uint8_t x, uint8_t y) {
  uint8_t beyond = static_cast<uint8_t>(x + kLettersBeforeNotice + 1);
  MoveCursor(beyond, y);
  bool fits = CursorCol() == beyond && CursorRow() == y;
  MoveCursor(x, y);
  return fits;
}

// One pause of the correction, then a break acted on: these are the longest waits of the
// typing, so a break is looked for after each of them.
void RubOutPause() {
  DelayMs(kRubOutPauseMs);
  ActOnBreak();
}

// The typist notices: the typo stands at x - 4, the four letters after it at x - 3 to x. They
// are rubbed out from the right, the cursor rests on the typo, and the right letter goes in.
void CorrectTypo(uint8_t x, uint8_t y, uint8_t right_letter) {
  MoveCursor(x, y);
  WriteChar(' ');
  RubOutPause();
  for (int k = 1; k < kLettersBeforeNotice; ++k) {
    uint8_t col = static_cast<uint8_t>(x - k);
    MoveCursor(col, y);
    WriteChar(' ');
    MoveCursor(col, y);
    RubOutPause();
  }
  MoveCursor(static_cast<uint8_t>(x - kLettersBeforeNotice), y);
  RubOutPause();
  WriteChar(right_letter);
}

}  // namespace

void TypeText(uint16_t pause, PString text) {
  const int n = text.length;
  int typo = PlanTypo(n);
  if (n == 0) return;
  for (int i = 1; i <= n; ++i) {
    uint8_t x = CursorCol();
    uint8_t y = CursorRow();
    for (uint8_t frame : kSpinnerFrames) {
      MoveCursor(x, y);
      WriteChar(frame);
      DelayMs(pause);
    }
    MoveCursor(x, y);
    if (typo != 0 && i == typo && !CorrectionFitsOnRow(x, y)) typo = 0;
    if (typo != 0 && i == typo)
      WriteChar(static_cast<uint8_t>('a' + RandomBelow(kWrongLetters)));
    else
      WriteChar(text.Letter(i));
    if (typo != 0 && i == typo + kLettersBeforeNotice) {
      CorrectTypo(x, y, text.Letter(typo));
      i = typo;  // type on from the letter after the typo, spinner and all
      typo = 0;
    }
  }
}

void TypeLineNoEnd(PString text, Bullet bullet) {
  for (const BulletMark& b : kBulletMarks)
    if (b.bullet == bullet) {
      SetForeground(b.colour);
      WriteChar(b.mark);
      WriteChar(' ');
    }
  // A text of fewer than two letters gets only the shades it has letters for.
  if (text.length >= 1) {
    SetForeground(kWhite);
    WriteChar(text.Letter(1));
  }
  if (text.length >= 2) {
    SetForeground(kLightGrey);
    WriteChar(text.Letter(2));
  }
  SetForeground(kDarkGrey);
  TypeText(kLinePauseMs, text.Slice(3, text.length));
}

void TypeLine(PString text, Bullet bullet) {
  TypeLineNoEnd(text, bullet);
  WriteLineEnd();
}
