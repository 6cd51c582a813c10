// The built song module, read from the build tree for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "music_engine.h"

// The bytes of build/assets/song.hsc; empty when it cannot be read.
const std::vector<uint8_t>& BuiltSong();

// Renders whole ticks: frames up to and including the frame the next `count` ticks fall on,
// so that afterwards engine.ticks has grown by `count`. Returns the frames rendered, stereo.
std::vector<int16_t> RenderTicks(MusicEngine& engine, uint64_t count);

// Largest absolute sample value.
int Peak(const std::vector<int16_t>& samples);
