// The clock of the machine and its link to the frontend: frames at the 70 Hz boundaries of
// machine time, and, on the real clock, sleeping (inside the frontend's input wait) until the
// wall clock has caught up with machine time.
#include "host.h"

#include <ctime>

#include "machine.h"

namespace {

Frontend* g_frontend = nullptr;
ClockKind g_kind = ClockKind::kVirtual;
int64_t g_wall_offset = 0;           // wall micros minus machine micros at StartHost
uint64_t g_next_frame_tenths = 0;    // machine time of the next frame boundary, in tenths of us
// Behind the wall clock by more than this (a stopped process, a slow terminal), machine time
// jumps ahead instead of hurrying through the missed time.
constexpr int64_t kMaxLagMicros = 100000;

// Machine time as the wall clock gives it.
int64_t WallMachineMicros() { return static_cast<int64_t>(MonotonicMicros()) - g_wall_offset; }

void ScheduleNextFrame() {
  uint64_t frame = g_machine.now_micros * 10 / kFrameMicros10;
  g_machine.frames = frame;
  g_next_frame_tenths = (frame + 1) * kFrameMicros10;
}

void CatchUpWithWall() {
  int64_t wall = WallMachineMicros();
  if (wall - static_cast<int64_t>(g_machine.now_micros) > kMaxLagMicros)
    g_machine.now_micros = static_cast<uint64_t>(wall);
}

// The loop through the frontend. Every port access, BIOS call and delay of the program ends in
// AdvanceClock, so a port write in machine.cpp can call the frontend's DrawFrame and TakeInput
// from inside it, and TakeInput queues keys back into the machine that is being written. This
// is safe because it all runs on the program's one thread and every device finishes its change
// before it advances the clock: a frame sees the model between two operations, never inside one.
// The frontend only reads the model in DrawFrame; in TakeInput it changes nothing but the
// keyboard queue and the break flag, which the program looks at only when it reads a key or
// checks for the break; and it never advances the clock or drives a device itself, so the loop
// is never more than one frontend call deep.
void PassFrameBoundary() {
  ScheduleNextFrame();
  if (g_frontend == nullptr) return;
  g_frontend->DrawFrame(g_machine);
  if (g_kind == ClockKind::kVirtual) {
    g_frontend->TakeInput(0);
    return;
  }
  // Input is taken at every frame, also when machine time has fallen behind the wall clock
  // (a slow present), so that a break or a closed window is never left waiting.
  do {
    int64_t lead = static_cast<int64_t>(g_machine.now_micros) - WallMachineMicros();
    g_frontend->TakeInput(lead > 0 ? lead : 0);
  } while (static_cast<int64_t>(g_machine.now_micros) > WallMachineMicros());
  CatchUpWithWall();
  ScheduleNextFrame();
}

}  // namespace

void StartHost(Frontend* frontend, ClockKind kind) {
  g_frontend = frontend;
  g_kind = kind;
  g_wall_offset = static_cast<int64_t>(MonotonicMicros()) - static_cast<int64_t>(g_machine.now_micros);
  ScheduleNextFrame();
}

ClockKind HostClockKind() { return g_kind; }

void AdvanceClock(uint64_t micros) {
  g_machine.now_micros += micros;
  if (g_machine.now_micros * 10 >= g_next_frame_tenths) PassFrameBoundary();
}

void WaitForKeystroke() {
  const Keyboard& kb = g_machine.keyboard;
  while (kb.count == 0 && !kb.break_flag) {
    if (g_frontend == nullptr) return;
    g_frontend->TakeInput(kWaitForever);
    if (kb.count != 0 || kb.break_flag) break;
    if (g_kind == ClockKind::kVirtual) {
      // Nothing to take yet: let machine time run on to the next frame, where timed input lands.
      AdvanceClock(static_cast<uint64_t>(g_next_frame_tenths / 10 + 1 - g_machine.now_micros));
    } else {
      int64_t wall = WallMachineMicros();
      if (wall > static_cast<int64_t>(g_machine.now_micros)) AdvanceClock(wall - g_machine.now_micros);
    }
  }
  if (g_kind == ClockKind::kReal) {
    // The wait took wall time; machine time follows it without hurrying through frames.
    int64_t wall = WallMachineMicros();
    if (wall > static_cast<int64_t>(g_machine.now_micros)) {
      g_machine.now_micros = static_cast<uint64_t>(wall);
      PassFrameBoundary();
    }
  }
}

void FlushHostInput() {
  if (g_frontend != nullptr) g_frontend->FlushInput();
}

uint64_t WallMicros() {
  if (g_kind == ClockKind::kVirtual) return g_machine.now_micros;
  return MonotonicMicros();
}

uint64_t MonotonicMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

LocalTime LocalTimeNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  return {static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
          static_cast<uint16_t>(local.tm_mday),        static_cast<uint16_t>(local.tm_wday),
          static_cast<uint8_t>(local.tm_hour),         static_cast<uint8_t>(local.tm_min),
          static_cast<uint8_t>(local.tm_sec),          static_cast<uint8_t>(ts.tv_nsec / 10000000)};
}
