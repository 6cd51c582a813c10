// Prints what playing the song costs: CPU time per second of audio for the engine the player
// uses, the slowest 1024-frame device callback, and AdPlug's other OPL emulators for comparison.
// Figures for people to read; nothing here passes or fails.
#include <adplug/emuopl.h>
#include <adplug/hsc.h>
#include <adplug/kemuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "music_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSeconds = 60;
constexpr size_t kCallbackFrames = 1024;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The engine as the device callback drives it: 1024 frames at a time.
void BenchEngine(const std::vector<uint8_t>& song) {
  MusicEngine engine;
  if (!MusicEngineStart(engine, song.data(), song.size())) {
    std::printf("the song does not load\n");
    return;
  }
  std::vector<int16_t> buf(kCallbackFrames * kMusicChannels);
  double slowest = 0;
  auto start = Clock::now();
  for (uint64_t frames = 0; frames < uint64_t(kSeconds) * kMusicRate; frames += kCallbackFrames) {
    auto call = Clock::now();
    MusicEngineRender(engine, buf.data(), kCallbackFrames);
    slowest = std::max(slowest, Since(call));
  }
  double total = Since(start);
  std::printf("engine (Nuked OPL3, %d Hz stereo): %d s of song in %.3f s CPU: %.2f ms a second of audio, "
              "%.0fx real time\n", kMusicRate, kSeconds, total, total * 1000 / kSeconds, kSeconds / total);
  std::printf("  slowest %zu-frame callback: %.3f ms of the %.1f ms it covers; %llu ticks, %llu rows\n",
              kCallbackFrames, slowest * 1000, kCallbackFrames * 1000.0 / kMusicRate,
              (unsigned long long)engine.ticks, (unsigned long long)engine.rows);
}

// AdPlug's HSC player straight on one emulator, ticked at 18.2 Hz, for comparison.
void BenchEmulator(const char* name, Copl* opl, int channels, const char* path) {
  ChscPlayer player(opl);
  if (!player.load(path, CProvider_Filesystem())) return;
  std::vector<short> buf(kCallbackFrames * channels);
  const double frames_per_tick = kMusicRate / player.getrefresh();
  double until_tick = 0;
  auto start = Clock::now();
  for (uint64_t frames = 0; frames < uint64_t(kSeconds) * kMusicRate;) {
    if (until_tick <= 0) {
      player.update();
      until_tick += frames_per_tick;
    }
    size_t n = std::min<size_t>(kCallbackFrames, size_t(until_tick) + 1);
    opl->update(buf.data(), int(n));
    frames += n;
    until_tick -= double(n);
  }
  double total = Since(start);
  std::printf("  %-28s %6.2f ms a second of audio\n", name, total * 1000 / kSeconds);
}

}  // namespace

int main() {
  std::ifstream in(APPLYFORM_SONG_PATH, std::ios::binary);
  std::vector<uint8_t> song((std::istreambuf_iterator<char>(in)), {});
  std::printf("song: %s, %zu bytes\n", APPLYFORM_SONG_PATH, song.size());
  BenchEngine(song);

  std::printf("AdPlug's emulators on the same song, %d Hz:\n", kMusicRate);
  CNemuopl nuked(kMusicRate);
  BenchEmulator("Nuked OPL3 (stereo)", &nuked, 2, APPLYFORM_SONG_PATH);
  CWemuopl woody(kMusicRate, true, true);
  BenchEmulator("Woody / DOSBox OPL (stereo)", &woody, 2, APPLYFORM_SONG_PATH);
  CEmuopl satoh(kMusicRate, true, false);
  BenchEmulator("Satoh / MAME fmopl (mono)", &satoh, 1, APPLYFORM_SONG_PATH);
  CKemuopl ken(kMusicRate, true, false);
  BenchEmulator("Ken Silverman (mono)", &ken, 1, APPLYFORM_SONG_PATH);
  return 0;
}
