// A look at the playing song from outside the audio thread, for tests and the benchmark: the
// program itself only calls the five operations of platform/music/music.h.
#pragma once

#include <cstdint>

#include "music_engine.h"

struct MusicPlayerView {
  bool playing = false;  // a device is open and its callback plays the song
  uint64_t ticks = 0;
  uint64_t frames = 0;
  int fade_step = 0;
  MusicPosition position;
  uint64_t callbacks = 0;              // audio callbacks since MusicStart
  uint64_t longest_callback_micros = 0;  // the longest of them, timed inside the callback
};

// Taken with the audio device locked; all zero when nothing plays.
MusicPlayerView MusicPlayerLook();
