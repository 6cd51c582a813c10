// Whether the music keeps time while the program's thread runs the show: the player plays the
// song on SDL's audio thread while this thread fades, shines, types and squashes on the real
// clock in the headless frontend, asks for the fade-out near the end and stops the music.
// A watcher thread looks at the player (MusicPlayerLook) every ~100 us and notes each callback
// as the moment the rendered frame count moves; the look waits on the device lock while a
// callback renders, so the longest wait is about the slowest callback (the part of it left
// when the look came, plus the watcher's wake-up).
// Figures for people to read; nothing here passes or fails.
//
// Usage: bench_music_run [SECONDS [BUSY_THREADS]]   (30 s, 0 threads by default)
// SDL_AUDIODRIVER picks the output; unset, the dummy driver (no sound, paced by SDL's sleeps).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "assets.h"
#include "console.h"
#include "display_state.h"
#include "headless.h"
#include "host.h"
#include "images.h"
#include "machine.h"
#include "music.h"
#include "music_engine.h"
#include "music_player.h"
#include "palette.h"
#include "run.h"
#include "shading.h"
#include "start_machine.h"
#include "typing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kCallbackFrames = 1024;  // what the player asks of the device
constexpr double kCallbackSeconds = double(kCallbackFrames) / kMusicRate;
constexpr double kFadeLeadSeconds = 5.0;  // the fade-out is asked for this long before the end

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Watch {
  std::vector<double> at;         // when each observed frame-count change was seen (s)
  std::vector<uint64_t> frames;   // the frame count then
  double longest_lock_wait = 0;   // s
  uint64_t looks = 0;
  int last_fade_step = 0;
};

void WatchPlayer(std::atomic<bool>& stop, Clock::time_point start, Watch& w) {
  uint64_t last = 0;
  while (!stop.load()) {
    auto before = Clock::now();
    MusicPlayerView v = MusicPlayerLook();
    double waited = Since(before);
    ++w.looks;
    if (v.playing && v.frames != last) {
      w.at.push_back(Since(start));
      w.frames.push_back(v.frames);
      w.longest_lock_wait = std::max(w.longest_lock_wait, waited);
      last = v.frames;
      w.last_fade_step = v.fade_step;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// One pass of the show's effects, in the order the run has them; `deadline` ends it early.
int RunShowOnce(const Palette& dos, const std::function<bool()>& done) {
  int effects = 0;
  const std::function<void()> steps[] = {
      [] { FadeToBlack(0); },
      [&] { FadeTo(dos, 0); },
      [] { MoveCursor(20, 20); ShineText(kTitleLine); },
      [] { FadeToSolid(false, false, true); },
      [&] { FadeTo(dos, 40); },
      [] { MoveCursor(12, 13); TypeLine("Choose Apply Form : ", Bullet::kNone); },
      [] {
        for (int h = 15; h >= 0; --h) {
          SetCharHeight(static_cast<uint8_t>(h));
          DelayMs(25);
          WaitRetrace();
        }
        SetCharHeight(15);
      },
      [] { BlackOut(); },
      [&] { FadeTo(dos, 29); },
      [] { FadeToBlack(0); },
      [&] { FadeTo(dos, 0); },
      [] { MoveCursor(1, 20); TypeLineNoEnd("Now send \"Apply.Frm\" File to the apply Hq .....", Bullet::kNone); },
      [] { MoveCursor(1, 22); TypeLineNoEnd("Peace Dude.", Bullet::kNone); },
  };
  for (const auto& step : steps) {
    if (done()) break;
    step();
    ++effects;
  }
  return effects;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(8.0, std::atof(argv[1])) : 30.0;
  const int busy = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
  setenv("SDL_AUDIODRIVER", "dummy", 0);  // an output that needs no sound card, unless one is named

  HeadlessFrontend keys;
  StartMachine(ClockKind::kReal, [&keys](Machine&) { return &keys; });
  SeedRandom(7);
  Palette dos;
  ReadPalette(dos);

  if (MusicDetect() == kNoMusicCard) {
    std::printf("no audio output opens (SDL_AUDIODRIVER=%s): nothing to measure\n",
                std::getenv("SDL_AUDIODRIVER"));
    return 0;
  }

  std::atomic<bool> stop_load{false};
  std::vector<std::thread> load;
  for (int i = 0; i < busy; ++i) {
    load.emplace_back([&] {
      volatile uint64_t x = 0;
      while (!stop_load.load(std::memory_order_relaxed)) x = x + 1;
    });
  }

  auto start = Clock::now();
  MusicStart(Song(), kSongBytes);
  Watch watch;
  std::atomic<bool> stop_watch{false};
  std::thread watcher(WatchPlayer, std::ref(stop_watch), start, std::ref(watch));

  bool fade_asked = false;
  double fade_at = 0;
  int effects = 0, passes = 0;
  auto done = [&] {
    if (!fade_asked && Since(start) >= seconds - kFadeLeadSeconds) {
      // As the run does after the closing key: a second detect while the song plays, then the fade.
      if (MusicDetect() != kNoMusicCard) MusicFadeOut();
      fade_asked = true;
      fade_at = Since(start);
    }
    return Since(start) >= seconds;
  };
  while (!done()) {
    effects += RunShowOnce(dos, done);
    ++passes;
  }
  MusicPlayerView last = MusicPlayerLook();
  double stopped_at = Since(start);
  MusicStop();
  stop_watch = true;
  watcher.join();
  stop_load = true;
  for (auto& t : load) t.join();

  // Callbacks: each observed change of the frame count is one or more callbacks of 1024 frames.
  uint64_t callbacks = watch.frames.empty() ? 0 : watch.frames.back() / kCallbackFrames;
  uint64_t merged = 0;  // changes that covered more than one callback (two between looks)
  double worst_gap = 0, sum_gap = 0, worst_lag = 0;
  int late = 0, underruns = 0;
  for (size_t i = 1; i < watch.at.size(); ++i) {
    double gap = watch.at[i] - watch.at[i - 1];
    uint64_t n = (watch.frames[i] - watch.frames[i - 1]) / kCallbackFrames;
    sum_gap += gap;
    // When the watcher misses a callback it cannot tell the two apart; only single ones count
    // for the worst gap, and the lag below covers both.
    if (n > 1) ++merged;
    else worst_gap = std::max(worst_gap, gap);
    // How much later than the audio clock, after the callback before, this one came. A device
    // holding one buffer besides the one being filled has 2 x 21.3 ms of sound queued: half a
    // buffer behind is late, a whole buffer behind leaves the device without sound.
    double lag = gap - kCallbackSeconds * double(n);
    worst_lag = std::max(worst_lag, lag);
    if (lag > 0.5 * kCallbackSeconds) ++late;
    if (lag > 1.0 * kCallbackSeconds) ++underruns;
  }
  double audio = double(last.frames) / kMusicRate;
  // How far the callbacks fell behind the audio clock at their worst: the seen time of each
  // against the start plus the audio it had rendered, taken from the earliest point.
  double ahead_most = 0, behind_most = 0;
  for (size_t i = 0; i < watch.at.size(); ++i) {
    double d = watch.at[i] - double(watch.frames[i] - kCallbackFrames) / kMusicRate;
    if (i == 0 || d < ahead_most) ahead_most = d;
    behind_most = std::max(behind_most, d - ahead_most);
  }

  std::printf("music during the show (SDL_AUDIODRIVER=%s, %d busy threads, %u cores)\n",
              std::getenv("SDL_AUDIODRIVER"), busy, std::thread::hardware_concurrency());
  std::printf("  program thread: %d effects in %d passes of the show, %.1f s; fade-out asked at %.1f s, "
              "stopped at %.1f s\n", effects, passes, stopped_at, fade_at, stopped_at);
  std::printf("  played: %.2f s of audio (%llu frames, %llu ticks, fade step %d of %d) in %.2f s: "
              "%.3f s of audio a second\n", audio, (unsigned long long)last.frames,
              (unsigned long long)last.ticks, last.fade_step, kFadeSteps, stopped_at,
              audio / stopped_at);
  std::printf("  callbacks: %llu of %llu frames; seen as %zu changes in %llu looks (%llu changes "
              "covered two or more)\n", (unsigned long long)callbacks,
              (unsigned long long)kCallbackFrames, watch.at.size(),
              (unsigned long long)watch.looks, (unsigned long long)merged);
  std::printf("  between callbacks: mean %.2f ms, worst %.2f ms (a buffer is %.2f ms); worst lag "
              "behind the audio clock since the callback before: %.2f ms\n",
              watch.at.size() > 1 ? sum_gap * 1000 / double(watch.at.size() - 1) : 0.0,
              worst_gap * 1000, kCallbackSeconds * 1000, worst_lag * 1000);
  std::printf("  late callbacks (lag > half a buffer): %d; underruns (lag > a buffer): %d\n", late,
              underruns);
  std::printf("  callbacks counted by the player: %llu; the longest took %.3f ms to render (timed inside "
              "it); longest wait on the device lock: %.3f ms\n", (unsigned long long)last.callbacks,
              double(last.longest_callback_micros) / 1000, watch.longest_lock_wait * 1000);
  std::printf("  most behind the audio clock: %.1f ms (SDL's dummy and disk drivers sleep a fixed "
              "%d ms after each callback, so they drift; a sound card keeps its own clock)\n",
              behind_most * 1000, int(kCallbackFrames * 1000 / kMusicRate));
  return 0;
}
