// The built song module, read from the build tree for the tests.
#include "song_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

// Loads the song file once and keeps it for the whole test process, and runs a music engine frame
// by frame into a sample buffer whose loudness can then be measured.
const std::vector<uint8_t>& BuiltSong() {
  static const std::vector<uint8_t> song = [] {
    std::ifstream in(APPLYFORM_SONG_PATH, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return song;
}

std::vector<int16_t> RenderTicks(MusicEngine& engine, uint64_t count) {
  std::vector<int16_t> out;
  uint64_t target = engine.ticks + count;
  int16_t frame[kMusicChannels];
  // One frame per pass, because ticks can only be checked between renders; a larger block could
  // run past the target.
  while (engine.ticks < target) {
    MusicEngineRender(engine, frame, 1);
    out.insert(out.end(), frame, frame + kMusicChannels);
  }
  return out;
}

int Peak(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
  return peak;
}
