// A fresh PC model on the virtual clock with a headless frontend, for tests: keys come from a
// script, cells and colours are read back by 1-based screen column and row.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "headless.h"
#include "host.h"
#include "machine.h"
#include "start_machine.h"

struct TestMachine {
  HeadlessFrontend keys;

  TestMachine() {
    StartMachine(ClockKind::kVirtual, [this](Machine&) { return &keys; });
    SeedRandom(1);
  }
  ~TestMachine() { StartHost(nullptr, ClockKind::kVirtual); }

  static uint8_t Char(int col, int row) { return VideoCells[((row - 1) * kScreenCols + col - 1) * 2]; }
  static uint8_t Attr(int col, int row) { return VideoCells[((row - 1) * kScreenCols + col - 1) * 2 + 1]; }
  static uint8_t Fg(int col, int row) { return Attr(col, row) & 0x0F; }
  // The foreground colours of `count` cells of a row, one character each: 'F' for 15, otherwise
  // the digit (the shading colours are 7, 8 and 15).
  static std::string Colours(int col, int row, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      int fg = Fg(col + i, row);
      s += fg == 15 ? 'F' : static_cast<char>('0' + fg);
    }
    return s;
  }
  // `count` characters of a row from a column, as a string of code page 437 bytes.
  static std::string Text(int col, int row, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>(Char(col + i, row));
    return s;
  }
};

// Code page 437's middle dot, which fills the cells of a field that its text leaves empty.
constexpr uint8_t kDot = 250;

// Keys in a script: plain codes below kExt, extended keys as kExt + scan code.
constexpr int kExt = 256;
constexpr int kUp = kExt + 72, kDown = kExt + 80, kLeft = kExt + 75, kRight = kExt + 77;

// Queues the keys of a script on the headless frontend, in order.
inline void Script(HeadlessFrontend& keys, const std::vector<int>& script) {
  for (int k : script) {
    if (k >= kExt)
      keys.Extended(static_cast<uint8_t>(k - kExt));
    else
      keys.Key(static_cast<uint8_t>(k));
  }
}

// Gives the program one key each time it waits for one, from `next`, which may first check
// the state: it sees the program between two keys.
class KeyByKey : public Frontend {
 public:
  std::function<Keystroke()> next;
  void DrawFrame(const Machine&) override {}
  void TakeInput(int64_t timeout_micros) override {
    if (timeout_micros != kWaitForever || g_machine.keyboard.count != 0) return;
    Keystroke k = next();
    QueueKeystroke(g_machine, k.ch, k.scan);
  }
};

// Runs `body` until the program ends; gives the exit code, or -1 when the body returned.
// A script that runs out while the program waits for a key is a test failure, reported as -2.
template <typename Body>
int RunUntilExit(Body body) {
  try {
    body();
  } catch (const ProgramExit& e) {
    return e.code;
  } catch (const ScriptExhausted&) {
    return -2;
  }
  return -1;
}
