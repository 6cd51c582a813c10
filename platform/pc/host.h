// The host side of the machine: the clock through which every wait passes, and the frontend
// that shows the machine and brings its keys. The program never calls a frontend; the clock does,
// at frame boundaries of machine time and while the program waits.
//
//   real clock:    machine time follows the wall clock; the clock sleeps to deadlines (inside
//                  the frontend's TakeInput, so keys arrive while it sleeps) and never spins.
//   virtual clock: machine time jumps ahead at once; tests run a whole session in milliseconds.
#pragma once

#include <cstdint>

struct Machine;

constexpr int64_t kWaitForever = -1;

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Shows the machine as it stands at a frame boundary of machine time (70 a second). A frontend
  // writes only what changed since the frame it drew last; the model is read, never changed.
  virtual void DrawFrame(const Machine& m) = 0;
  // Moves the input that has arrived into the machine's keyboard (QueueKeystroke,
  // PressCtrlBreak), waiting up to timeout_micros for some (kWaitForever: until input comes).
  // It may return early, with or without input. A real frontend sleeps here.
  virtual void TakeInput(int64_t timeout_micros) = 0;
  // Throws away the keys that have arrived and are not yet in the machine's keyboard: bytes
  // waiting in the terminal, half-read sequences, the window's queued key events. The keyboard
  // flush calls it, so that it empties everything typed before it. A break stays a break.
  virtual void FlushInput() {}
  // Puts the host back as it was before the frontend took it (terminal modes, screen, window).
  // Called once, on every way out, after the program has ended.
  virtual void Close() {}
};

enum class ClockKind { kReal, kVirtual };

// Connects the machine to a frontend and a clock; machine time restarts at the machine's now.
void StartHost(Frontend* frontend, ClockKind kind);
ClockKind HostClockKind();

// Moves machine time on by a modelled cost or a delay. Draws a frame at every frame boundary
// passed (once, when several are passed at once) and lets input in; on the real clock it then
// sleeps until the wall clock has caught up with machine time.
void AdvanceClock(uint64_t micros);
// Waits until the keyboard holds a keystroke or the break flag is set; machine time follows.
void WaitForKeystroke();
// Has the frontend throw away the keys it holds (see Frontend::FlushInput).
void FlushHostInput();
// Monotonic wall clock in microseconds (the virtual clock's is machine time itself).
uint64_t WallMicros();
// The system's monotonic clock in microseconds, whatever the machine's clock: what frontends
// measure real waits and key timeouts with.
uint64_t MonotonicMicros();

// The local date and time of day by the system's clock, to the hundredth of a second.
struct LocalTime {
  uint16_t year, month, day, day_of_week;  // day_of_week 0 = Sunday
  uint8_t hour, minute, second, hundredths;
};
LocalTime LocalTimeNow();
