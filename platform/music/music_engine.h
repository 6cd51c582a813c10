// The song engine: AdPlug's HSC player on an emulated OPL chip, rendered a number of frames at a
// time. The tick is counted in rendered frames, so tempo follows the audio stream exactly, and
// the fade-out works by raising the attenuation of the levels the player writes to the chip.
// It needs no audio device: the device's callback drives it, and tests drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Output: 48 kHz, interleaved stereo 16-bit frames (the Nuked OPL3 emulator renders stereo).
constexpr int kMusicRate = 48000;
constexpr int kMusicChannels = 2;
// The PC timer tick: the 1193182 Hz timer clock divided by 65536, about 18.2 ticks a second.
constexpr uint64_t kPitClock = 1193182;
constexpr uint64_t kPitDivisor = 65536;
// The fade raises every output level one step (0.75 dB) a tick, up to the chip's lowest level.
constexpr int kFadeSteps = 63;

class MusicChip;
class MusicSongPlayer;

// Where the song is: the order position, its pattern and the row played most recently.
struct MusicPosition {
  unsigned order = 0;
  unsigned pattern = 0;
  unsigned row = 0;
};

struct MusicEngine {
  MusicEngine();
  ~MusicEngine();

  bool playing = false;       // a song is loaded and ticks advance it
  uint64_t frames = 0;        // frames rendered since the start
  uint64_t ticks = 0;         // ticks played since the start; tick n falls on frame
                              // ceil(n * rate * 65536 / 1193182), tick 0 on the first frame
  uint64_t rows = 0;          // rows played since the start
  MusicPosition position;     // the row played most recently
  bool fade_asked = false;    // the fade begins with the next tick
  int fade_step = 0;          // 0 .. kFadeSteps: steps added to every output level
  std::unique_ptr<MusicChip> chip;
  std::unique_ptr<MusicSongPlayer> player;
};

// Loads an HSC module (read in place; it must stay unchanged until MusicEngineStop) and makes
// the engine play it from the first order position. False, and not playing, when AdPlug does
// not take the bytes as a module.
bool MusicEngineStart(MusicEngine& engine, const uint8_t* song, size_t size);
// Fills `frame_count` stereo frames, playing every tick that falls on them. Silence when not
// playing, and once the fade has reached its last step.
void MusicEngineRender(MusicEngine& engine, int16_t* out, size_t frame_count);
// Asks for the fade-out; nothing when not playing or already fading.
void MusicEngineFadeOut(MusicEngine& engine);
// Stops ticking, then silences and frees the chip and the player.
void MusicEngineStop(MusicEngine& engine);

// The last value written to the emulated chip's register `reg` (0..255), and the last value the
// player asked for there before the fade's attenuation. 0 when not playing.
uint8_t MusicEngineChipRegister(const MusicEngine& engine, int reg);
uint8_t MusicEnginePlayerRegister(const MusicEngine& engine, int reg);
// The number of patterns AdPlug counts in the loaded module, and its order list length.
unsigned MusicEnginePatterns(const MusicEngine& engine);
unsigned MusicEngineOrders(const MusicEngine& engine);
