// The text console on the PC model: window, cursor and attribute with the output rules of the
// PC's console (bell, backspace, carriage return, line feed with scrolling, wrap), key reading
// with extended keys and Ctrl-Break, the delay, random numbers, the date, and program end.
// Coordinates are 1-based and window-relative.
#pragma once

#include <cstdint>

#include "pstring.h"

// Brings the console up on the machine as it stands: the window becomes the whole screen, the
// attribute that of the cell under the cursor with bit 7 cleared, no pending scan code, no break.
void StartConsole();

void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
void ClearScreen();
void MoveCursor(uint8_t col, uint8_t row);
uint8_t CursorCol();
uint8_t CursorRow();
void SetForeground(uint8_t c);
void SetBackground(uint8_t c);
uint8_t CurrentAttribute();

void WriteChar(uint8_t ch);
void WriteText(const PString& s);
void WriteLineEnd();

// Waits for a key; an extended key gives 0 and then, at the next call, its scan code.
uint8_t ReadKeyCode();
// Acts on a pending break as every text operation and key read does at its end: the run ends
// here with "^C" and exit code 255. Waits that write nothing (the squash, the fades) call it
// between their steps, so that a break never waits for them.
void ActOnBreak();

void DelayMs(uint16_t ms);
uint16_t RandomBelow(uint16_t n);
void SeedRandomFromClock();
void SeedRandom(uint32_t seed);  // a fixed seed, for tests and reproducible runs

struct Date {
  uint16_t year, month, day, day_of_week;  // day_of_week 0 = Sunday
};
Date TodayDate();
// Tests pin the date; {0,0,0,0} goes back to the system's clock.
void SetTodayDateForTests(Date d);
// Tests pin the seed SeedRandomFromClock takes, so that two runs type alike; 0 unpins it.
void PinClockSeedForTests(uint32_t seed);

// Ends the program with an exit code by unwinding to main (or to a test harness), which puts
// the host back. Never returns.
[[noreturn]] void EndProgram(uint8_t code);

// What EndProgram throws; caught only by main and the test harness.
struct ProgramExit {
  uint8_t code;
};

// The console's window, for tests.
struct ConsoleWindow {
  uint8_t left, top, right, bottom;
};
ConsoleWindow CurrentWindow();
