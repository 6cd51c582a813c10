// The built song module, read from the build tree for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "music_engine.h"

// The HSC module's layout: 128 instruments of 12 bytes, the order list, then the patterns,
// each 64 rows of nine two-byte cells.
constexpr size_t kOrderOffset = 128 * 12;
constexpr size_t kOrderEntries = 51;
constexpr size_t kPatternBytes = 64 * 9 * 2;
// The size of a module with `patterns` patterns.
constexpr size_t HscModuleBytes(size_t patterns) { return kOrderOffset + kOrderEntries + patterns * kPatternBytes; }
// The built song has five patterns.
constexpr size_t kBuiltSongBytes = HscModuleBytes(5);

// The bytes of build/assets/song.hsc; empty when it cannot be read.
const std::vector<uint8_t>& BuiltSong();

// Renders whole ticks: frames up to and including the frame the next `count` ticks fall on,
// so that afterwards engine.ticks has grown by `count`. Returns the frames rendered, stereo.
std::vector<int16_t> RenderTicks(MusicEngine& engine, uint64_t count);

// Largest absolute sample value.
int Peak(const std::vector<int16_t>& samples);
