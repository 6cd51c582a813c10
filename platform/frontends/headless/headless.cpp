// The headless frontend's script: keys handed over when the program waits, and timed keys that
// arrive at their machine time as a typist's would.
#include "headless.h"

#include <ctime>

#include "machine.h"

HeadlessFrontend& HeadlessFrontend::Key(uint8_t ch) {
  script_.push_back({false, 0, false, ch, 0});
  return *this;
}

HeadlessFrontend& HeadlessFrontend::Extended(uint8_t scan) {
  script_.push_back({false, 0, false, 0, scan});
  return *this;
}

HeadlessFrontend& HeadlessFrontend::Type(std::string_view cp437_text) {
  for (char c : cp437_text) Key(static_cast<uint8_t>(c));
  return *this;
}

HeadlessFrontend& HeadlessFrontend::CtrlBreak() {
  script_.push_back({false, 0, true, 0, 0});
  return *this;
}

HeadlessFrontend& HeadlessFrontend::KeyAt(uint64_t micros, uint8_t ch, uint8_t scan) {
  script_.push_back({true, micros, false, ch, scan});
  return *this;
}

HeadlessFrontend& HeadlessFrontend::CtrlBreakAt(uint64_t micros) {
  script_.push_back({true, micros, true, 0, 0});
  return *this;
}

void HeadlessFrontend::DrawFrame(const Machine& m) {
  ++frames_drawn;
  if (on_frame) on_frame(m);
}

void HeadlessFrontend::TypeNext() {
  Scripted s = script_.front();
  script_.pop_front();
  if (s.ctrl_break)
    PressCtrlBreak(machine_);
  else
    QueueKeystroke(machine_, s.ch, s.scan);
}

void HeadlessFrontend::FlushInput() {
  while (!script_.empty() && script_.front().timed && script_.front().at_micros <= machine_.now_micros) {
    if (script_.front().ctrl_break)
      TypeNext();
    else
      script_.pop_front();
  }
}

void HeadlessFrontend::TakeInput(int64_t timeout_micros) {
  // Timed keys whose moment has come arrive first, in script order.
  while (!script_.empty() && script_.front().timed && script_.front().at_micros <= machine_.now_micros) TypeNext();
  if (timeout_micros != kWaitForever) {
    // On the real clock this is where time passes: sleep, as a real frontend does in poll.
    if (timeout_micros > 0 && HostClockKind() == ClockKind::kReal) {
      timespec ts{static_cast<time_t>(timeout_micros / 1000000), static_cast<long>(timeout_micros % 1000000) * 1000};
      nanosleep(&ts, nullptr);
    }
    return;
  }
  if (machine_.keyboard.count != 0 || machine_.keyboard.break_flag) return;
  if (script_.empty()) throw ScriptExhausted{};
  if (script_.front().timed) return;  // the clock runs on until its moment
  TypeNext();
}
