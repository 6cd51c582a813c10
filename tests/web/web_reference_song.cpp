// Writes the song as the native engine plays it (Debian's AdPlug on the machine), for the
// browser test to compare the page's frames with: the first frames from the start of the song,
// 48 kHz stereo, signed 16-bit little-endian, interleaved.
//
//   web_reference_song FILE FRAMES
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assets.h"
#include "images.h"
#include "music_engine.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::atol(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: web_reference_song FILE FRAMES\n");
    return 2;
  }
  const size_t frames = static_cast<size_t>(std::atol(argv[2]));
  MusicEngine engine;
  if (!MusicEngineStart(engine, Song(), kSongBytes)) {
    std::fprintf(stderr, "web_reference_song: the engine does not take the song\n");
    return 1;
  }
  std::vector<int16_t> samples(frames * kMusicChannels);
  MusicEngineRender(engine, samples.data(), frames);
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(samples.data(), sizeof samples[0], samples.size(), out) != samples.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
