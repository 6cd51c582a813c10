// The headless frontend: draws nothing and takes its keys from a script, for tests and benches.
// A script that runs out while the program waits for a key ends the run with ScriptExhausted,
// so a test never hangs on a key nobody will press.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "host.h"
#include "machine.h"
#include "pc_codes.h"

// Thrown when the program waits for a key and the script has none left.
struct ScriptExhausted {};

class HeadlessFrontend : public Frontend {
 public:
  // The machine it types into; the one the program runs on unless a test says otherwise.
  explicit HeadlessFrontend(Machine& machine = g_machine) : machine_(machine) {}

  // Keys given when the program next waits for one, in order.
  HeadlessFrontend& Key(uint8_t ch);
  HeadlessFrontend& Extended(uint8_t scan);
  HeadlessFrontend& Type(std::string_view cp437_text);  // one key per byte
  HeadlessFrontend& Enter() { return Key(kKeyEnter); }
  HeadlessFrontend& Esc() { return Key(kKeyEsc); }
  HeadlessFrontend& Up() { return Extended(kScanUp); }
  HeadlessFrontend& Down() { return Extended(kScanDown); }
  HeadlessFrontend& Left() { return Extended(kScanLeft); }
  HeadlessFrontend& Right() { return Extended(kScanRight); }
  HeadlessFrontend& Delete() { return Extended(kScanDelete); }
  HeadlessFrontend& Backspace() { return Key(kKeyBackspace); }
  HeadlessFrontend& CtrlBreak();
  // A key (or Ctrl-Break) typed at a machine time, whether or not the program waits for it then.
  HeadlessFrontend& KeyAt(uint64_t micros, uint8_t ch, uint8_t scan = 0);
  HeadlessFrontend& CtrlBreakAt(uint64_t micros);

  size_t KeysLeft() const { return script_.size(); }
  uint64_t frames_drawn = 0;
  // Called with the machine at every frame, when set: tests watch the screen and the DAC here.
  std::function<void(const Machine&)> on_frame;

  void DrawFrame(const Machine& m) override;
  void TakeInput(int64_t timeout_micros) override;
  // Timed keys whose moment has passed are thrown away (a timed Ctrl-Break still breaks).
  void FlushInput() override;

 private:
  struct Scripted {
    bool timed;
    uint64_t at_micros;
    bool ctrl_break;
    uint8_t ch, scan;
  };
  // Hands the script's first key (or Ctrl-Break) to the keyboard.
  void TypeNext();
  Machine& machine_;
  std::deque<Scripted> script_;
};
