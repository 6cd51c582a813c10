// The text console on the PC model: output rules, window, attribute, keys, delay, random
// numbers, date and program end. The console's cursor is the BIOS cursor, seen window-relative.
#include "console.h"

#include "host.h"
#include "machine.h"
#include "pc_codes.h"

namespace {

// Turns text output into writes to the machine's display memory and cursor, confined to a window,
// and hands out keys from the machine's queue. Window edges are held 1-based while the cursor is
// 0-based on the whole screen, so the functions convert between the two. Text writes and key reads
// finish by checking for a break, which ends the program by an exception. Starting the console
// resets the window, attribute and pending key state, but leaves the random seed and the test pins
// alone.
struct ConsoleState {
  ConsoleWindow window{1, 1, kScreenCols, kScreenRows};
  uint8_t attribute = kGreyOnBlack;
  uint32_t random_seed = 0;
  Date pinned_date{0, 0, 0, 0};
  uint32_t pinned_seed = 0;
};
ConsoleState g_console;


// Takes 0-based screen coordinates and does no range check. Column 5 of row 2 is (2 * 80 + 5) * 2
// = byte 330, the character, with its attribute at 331.
uint8_t* CellAt(int col0, int row0) { return VideoCells + (row0 * kScreenCols + col0) * 2; }

// The window scrolls up one row; the bottom row becomes spaces in the current attribute.
void ScrollWindowUp() {
  const ConsoleWindow& w = g_console.window;
  // Rows are copied from the top down, so each is read before it is overwritten. In a window one
  // row high nothing is copied and the row is just blanked.
  for (int row = w.top - 1; row < w.bottom - 1; ++row)
    for (int col = w.left - 1; col < w.right; ++col) {
      CellAt(col, row)[0] = CellAt(col, row + 1)[0];
      CellAt(col, row)[1] = CellAt(col, row + 1)[1];
    }
  for (int col = w.left - 1; col < w.right; ++col) {
    CellAt(col, w.bottom - 1)[0] = ' ';
    CellAt(col, w.bottom - 1)[1] = g_console.attribute;
  }
  ++g_machine.scroll_count;
}

// Keeps the column. With the window's bottom at 25, row 23 moves to 24, and on row 24 the text
// scrolls instead.
void LineFeed() {
  if (g_machine.cursor.row + 1 < g_console.window.bottom)
    ++g_machine.cursor.row;
  else
    ScrollWindowUp();
}

// One character by the output rules, without looking at the break flag.
void PutChar(uint8_t c) {
  BiosCursor& cur = g_machine.cursor;
  const ConsoleWindow& w = g_console.window;
  switch (c) {
    case kCharBell:
      ++g_machine.bells;
      return;
    case kCharBackspace:
      // Only the cursor moves; the character stays on the screen, and the left edge of the window
      // stops it.
      if (cur.col + 1 > w.left) --cur.col;
      return;
    case kCharCarriageReturn:
      cur.col = static_cast<uint8_t>(w.left - 1);
      return;
    case kCharLineFeed:
      LineFeed();
      return;
    default:
      break;
  }
  uint8_t* cell = CellAt(cur.col, cur.row);
  cell[0] = c;
  cell[1] = g_console.attribute;
  // The wrap comes at once, not with the next character, so filling the bottom right cell of the
  // window already scrolls it.
  if (++cur.col >= w.right) {
    cur.col = static_cast<uint8_t>(w.left - 1);
    LineFeed();
  }
}

}  // namespace

// Ctrl-Break seen: the run ends here, as the PC's console ends it.
void ActOnBreak() {
  if (!g_machine.keyboard.break_flag) return;
  // Cleared before the program unwinds, so that text written on the way out does not act on the
  // same break again.
  g_machine.keyboard.break_flag = false;
  // This also drops the (0, 0) keystroke that PressCtrlBreak queued along with the flag.
  DosFlushKeyboard();
  PutChar('^');
  PutChar('C');
  PutChar(kCharCarriageReturn);
  PutChar(kCharLineFeed);
  EndProgram(255);
}

void StartConsole() {
  g_console.window = {1, 1, kScreenCols, kScreenRows};
  g_console.attribute = CellAt(g_machine.cursor.col, g_machine.cursor.row)[1] & 0x7F;
  g_machine.keyboard.pending_scan = 0;
  g_machine.keyboard.break_flag = false;
}

ConsoleWindow CurrentWindow() { return g_console.window; }

void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  // A window that does not fit is ignored whole, leaving the old window and the cursor as they
  // were.
  if (left < 1 || left > right || right > kScreenCols) return;
  if (top < 1 || top > bottom || bottom > kScreenRows) return;
  g_console.window = {left, top, right, bottom};
  g_machine.cursor.col = static_cast<uint8_t>(left - 1);
  g_machine.cursor.row = static_cast<uint8_t>(top - 1);
}

void ClearScreen() {
  const ConsoleWindow& w = g_console.window;
  for (int row = w.top - 1; row < w.bottom; ++row)
    for (int col = w.left - 1; col < w.right; ++col) {
      CellAt(col, row)[0] = ' ';
      CellAt(col, row)[1] = g_console.attribute;
    }
  g_machine.cursor.col = static_cast<uint8_t>(w.left - 1);
  g_machine.cursor.row = static_cast<uint8_t>(w.top - 1);
}

void MoveCursor(uint8_t col, uint8_t row) {
  const ConsoleWindow& w = g_console.window;
  // Positions outside the window are ignored, not clamped. In a window from column 11 to 20,
  // columns 1 to 10 are accepted and column 1 becomes screen column 10.
  if (col == 0 || col > w.right - w.left + 1) return;
  if (row == 0 || row > w.bottom - w.top + 1) return;
  g_machine.cursor.col = static_cast<uint8_t>(w.left - 1 + col - 1);
  g_machine.cursor.row = static_cast<uint8_t>(w.top - 1 + row - 1);
}

uint8_t CursorCol() { return static_cast<uint8_t>(g_machine.cursor.col - g_console.window.left + 2); }
uint8_t CursorRow() { return static_cast<uint8_t>(g_machine.cursor.row - g_console.window.top + 2); }

void SetForeground(uint8_t c) {
  uint8_t a = g_console.attribute & kAttrBackground;
  a |= c & kAttrForeground;
  // A colour above 15 asks for blinking: 142 gives colour 14 with blink. A colour up to 15 turns
  // blinking off, whereas SetBackground keeps it.
  if (c > kWhite) a |= kAttrBlink;
  g_console.attribute = a;
}

void SetBackground(uint8_t c) {
  g_console.attribute = static_cast<uint8_t>((g_console.attribute & (kAttrBlink | kAttrForeground)) |
                                             ((c << kAttrBackgroundShift) & kAttrBackground));
}

uint8_t CurrentAttribute() { return g_console.attribute; }

void WriteChar(uint8_t ch) {
  PutChar(ch);
  ActOnBreak();
}

void WriteText(const PString& s) {
  // The break is checked once after the whole string, so a string is never cut in the middle.
  for (int i = 1; i <= s.length; ++i) PutChar(s.Letter(i));
  ActOnBreak();
}

void WriteLineEnd() {
  PutChar(kCharCarriageReturn);
  PutChar(kCharLineFeed);
  ActOnBreak();
}

uint8_t ReadKeyCode() {
  Keyboard& kb = g_machine.keyboard;
  uint8_t code;
  if (kb.pending_scan != 0) {
    code = kb.pending_scan;
    kb.pending_scan = 0;
  } else {
    Keystroke k{0, 0};
    while (!TakeKeystroke(&k)) {
      WaitForKeystroke();
      if (kb.count == 0 && kb.break_flag) break;  // a break with its keystroke dropped
    }
    if (k.ch != 0) {
      code = k.ch;
    } else if (k.scan == 0) {
      // Both bytes are 0 for the keystroke a break queues, and also when the loop above was left
      // without taking one.
      code = kKeyCtrlC;
    } else {
      // An extended key takes two calls: Up, with scan code 72, gives 0 now and 72 next time,
      // without waiting.
      kb.pending_scan = k.scan;
      code = 0;
    }
  }
  // With a break pending this does not return, and the key just read is lost.
  ActOnBreak();
  return code;
}

void DelayMs(uint16_t ms) {
  if (ms != 0) AdvanceClock(static_cast<uint64_t>(ms) * 1000);
}

// A 32-bit linear congruential generator; the high bits of the product give the range.
uint16_t RandomBelow(uint16_t n) {
  g_console.random_seed = g_console.random_seed * 1664525u + 1013904223u;
  // Scales the 32-bit state to 0..n-1: a state of 0x80000000 with n = 6 gives 3. An n of 0 gives
  // 0.
  return static_cast<uint16_t>((static_cast<uint64_t>(g_console.random_seed) * n) >> 32);
}

void SeedRandom(uint32_t seed) { g_console.random_seed = seed; }

void SeedRandomFromClock() {
  if (g_console.pinned_seed != 0) {
    SeedRandom(g_console.pinned_seed);
    return;
  }
  LocalTime now = LocalTimeNow();
  // Hundredths of a second since midnight: 01:02:03.04 gives 372304. The largest value, 8639999,
  // fits easily in 32 bits.
  SeedRandom(((static_cast<uint32_t>(now.hour) * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths);
}

Date TodayDate() {
  if (g_console.pinned_date.year != 0) return g_console.pinned_date;
  LocalTime now = LocalTimeNow();
  return {now.year, now.month, now.day, now.day_of_week};
}

void SetTodayDateForTests(Date d) { g_console.pinned_date = d; }

void PinClockSeedForTests(uint32_t seed) { g_console.pinned_seed = seed; }

// A catch (...) between the caller and main would swallow this and keep the program running.
void EndProgram(uint8_t code) { throw ProgramExit{code}; }
