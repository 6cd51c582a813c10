// How long the show's effects take on the real clock (wall time) against the machine time the
// model gives them: each fade, the title shine, typing a line, the squash, and a whole run.
#include <cstdio>
#include <ctime>
#include <functional>

#include "console.h"
#include "display_state.h"
#include "headless.h"
#include "host.h"
#include "machine.h"
#include "palette.h"
#include "run.h"
#include "shading.h"
#include "start_machine.h"
#include "typing.h"

namespace {

double Seconds(uint64_t micros) { return static_cast<double>(micros) / 1e6; }

// CPU time used by the whole process, all its threads together, so time spent asleep adds nothing.
// The nanoseconds are cut down, not rounded: 2 s and 345,678,901 ns give 2,345,678.
uint64_t CpuMicros() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// Each figure is a difference between two readings around `body`. The closing ones are taken as
// printf's arguments, so the printing itself is not timed. `intended` is only shown beside the
// figures, never compared with them.
void Measure(const char* what, const char* intended, const std::function<void()>& body) {
  uint64_t machine0 = g_machine.now_micros;
  uint64_t wall0 = WallMicros();
  uint64_t cpu0 = CpuMicros();
  body();
  std::printf("%-34s machine %6.3f s   wall %6.3f s   cpu %6.3f s   (%s)\n", what,
              Seconds(g_machine.now_micros - machine0), Seconds(WallMicros() - wall0),
              Seconds(CpuMicros() - cpu0), intended);
}

}  // namespace

int main() {
  HeadlessFrontend keys;
  // The machine is given a pointer to `keys`, which must therefore outlive every effect below; its
  // frame count is read at the end.
  StartMachine(ClockKind::kReal, [&keys](Machine&) { return &keys; });
  SeedRandom(7);
  Palette dos;
  // Read before the first fade changes the colours, since the later FadeTo calls aim at this
  // palette.
  ReadPalette(dos);
  std::printf("Effects on the real clock (headless frontend):\n");
  Measure("FadeToBlack(0)", "a visible fraction of a second", [] { FadeToBlack(0); });
  Measure("FadeTo(palette, 0)", "the same", [&] { FadeTo(dos, 0); });
  Measure("FadeToSolid(blue)", "pause 0", [] { FadeToSolid(false, false, true); });
  Measure("FadeTo(palette, 40)", "the menu: slowest", [&] { FadeTo(dos, 40); });
  // Puts the screen at black first, so that the next fade does not start from the palette it aims
  // at.
  Measure("BlackOut", "at once", [] { BlackOut(); });
  Measure("FadeTo(palette, 29)", "the form: between", [&] { FadeTo(dos, 29); });
  Measure("ShineText(36-letter title line)", "about 3.96 s", [] {
    MoveCursor(20, 20);
    ShineText(kTitleLine);
  });
  // By the label's figures, these 20 characters take 0.6 s, or 1.85 s with a typo.
  Measure("TypeLine(\"Choose Apply Form : \")", "30 ms a letter, +1.25 s with a typo", [] {
    MoveCursor(12, 13);
    TypeLine("Choose Apply Form : ", Bullet::kNone);
  });
  Measure("TypeLineNoEnd(47-letter line)", "45 letters x 30 ms, +1.25 s with a typo", [] {
    MoveCursor(1, 20);
    TypeLineNoEnd("Now send \"Apply.Frm\" File to the apply Hq .....", Bullet::kNone);
  });
  Measure("16-step squash", "16 x 25 ms + a retrace each", [] {
    // Heights 15 down to 0 make 16 steps, so the delays alone come to 400 ms. `h` is signed
    // because the loop ends only when it reaches -1.
    for (int h = 15; h >= 0; --h) {
      SetCharHeight(static_cast<uint8_t>(h));
      DelayMs(25);
      WaitRetrace();
    }
  });
  std::printf("frames drawn: %llu (machine frames: %llu)\n", static_cast<unsigned long long>(keys.frames_drawn),
              static_cast<unsigned long long>(g_machine.frames));
  return 0;
}
