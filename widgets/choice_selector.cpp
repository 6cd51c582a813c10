// The list chooser and its padding. Lists are numbered from 1 and the chooser clamps at both
// ends; every key but Enter and Esc draws the field again.
#include "choice_selector.h"

#include <algorithm>

#include "console.h"
#include "field_editor.h"
#include "pc_codes.h"
#include "shading.h"

namespace {

struct KeyStep {
  bool extended;  // code is the scan code that follows a 0
  uint8_t code;
  int step;
};
constexpr KeyStep kKeySteps[] = {
    {false, '+', +1}, {false, '-', -1},
    {true, kScanDown, +1},
    {true, kScanUp, -1},
    {true, kScanLeft, -1},
    {true, kScanRight, +1},
};

int StepFor(bool extended, uint8_t code) {
  for (const KeyStep& k : kKeySteps)
    if (k.extended == extended && k.code == code) return k.step;
  return 0;
}

}  // namespace

PString PadWithDots(int width, PString text) {
  PString padded = text;
  for (int k = text.length; k < width; ++k) padded.Append(kFieldFiller);
  return padded;
}

int ChooseFromList(const PString* list, int count, int width, uint8_t column, uint8_t row) {
  if (count < 1) return 0;
  int entry = 1;
  for (;;) {
    MoveCursor(column, row);
    ShadedText(PadWithDots(width, list[entry - 1]));
    MoveCursor(column, row);
    uint8_t code = ReadKeyCode();
    bool extended = code == kKeyExtended;
    if (extended) code = ReadKeyCode();
    entry = std::clamp(entry + StepFor(extended, code), 1, count);
    // For an extended key this is its scan code: 13 or 27 there ends the choice as well.
    if (code == kKeyEnter || code == kKeyEsc) return entry;
  }
}
