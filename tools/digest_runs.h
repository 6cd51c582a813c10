// The whole runs the digest tools play: the program on the headless frontend and the virtual
// clock, with the date and the seed pinned, each run's keys scripted, so that two builds can be
// compared frame by frame (run_digest writes the machine, terminal_digest the terminal's bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "machine.h"

// The 64-bit FNV-1a hash of `n` bytes at `p`, continuing from `h`: what the digests write in
// place of a frame's bytes.
inline uint64_t Fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
  auto b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// How one run ended: its exit code (-2: the script ran out), where the clock stood, the keys
// left unread and the bytes of the Apply.frm it left (empty when none).
struct DigestRunEnd {
  int code = -1;
  uint64_t frames = 0, now_micros = 0;
  size_t keys_left = 0;
  std::string record;
};

// The runs, as (role, kind) in the order they are played: Esc in the menu (kind 0), then for
// each role one answering every question (1), one choosing "Else" in every list (2) and one
// broken off with Ctrl-Break (3).
std::vector<std::pair<int, int>> DigestRuns();

// Plays one run in `dir` (emptied first, left with the run's Apply.frm), silent as a PC without
// a sound card, calling `on_frame` with the machine at every frame.
DigestRunEnd PlayDigestRun(const std::filesystem::path& dir, int role, int kind,
                           const std::function<void(const Machine&)>& on_frame);
