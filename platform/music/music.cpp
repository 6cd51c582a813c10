// MusicDetect, MusicStart, MusicFadeOut and MusicStop: the song engine driven by SDL2's audio
// callback on SDL's audio thread. The program's thread changes the engine only with the audio
// device locked, and the callback runs with it locked, so the two never meet half-way.
#include "music.h"

#include <SDL.h>

#include "music_engine.h"
#include "music_player.h"

namespace {

// About 21 ms a callback: short enough that a stop or a fade is heard at once.
constexpr Uint16 kCallbackFrames = 1024;

// The open device while a song plays (0 otherwise), and the engine its callback drives.
SDL_AudioDeviceID MusicDevice = 0;
MusicEngine MusicState;
// How the callbacks keep up, for the benchmark: counted and timed inside the callback.
uint64_t Callbacks = 0;
uint64_t LongestCallbackMicros = 0;
// What the user asked for: no song at all, or the song at a share of its full level.
bool Muted = false;
int VolumePercent = 100;

void RenderSong(void*, Uint8* stream, int len) {
  Uint64 start = SDL_GetPerformanceCounter();
  MusicEngineRender(MusicState, reinterpret_cast<int16_t*>(stream),
                    size_t(len) / (kMusicChannels * sizeof(int16_t)));
  if (VolumePercent < 100) {
    int16_t* samples = reinterpret_cast<int16_t*>(stream);
    for (size_t i = 0, n = size_t(len) / sizeof(int16_t); i < n; ++i)
      samples[i] = static_cast<int16_t>(samples[i] * VolumePercent / 100);
  }
  uint64_t micros = (SDL_GetPerformanceCounter() - start) * 1000000 / SDL_GetPerformanceFrequency();
  ++Callbacks;
  if (micros > LongestCallbackMicros) LongestCallbackMicros = micros;
}

void RenderSilence(void*, Uint8* stream, int len) { SDL_memset(stream, 0, size_t(len)); }

// Opens the default output for 48 kHz stereo 16-bit; SDL converts to whatever the device takes,
// so the engine's frame count is always the stream's. Starts paused; 0 when none opens.
SDL_AudioDeviceID OpenDevice(SDL_AudioCallback callback) {
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = kMusicRate;
  want.format = AUDIO_S16SYS;
  want.channels = kMusicChannels;
  want.samples = kCallbackFrames;
  want.callback = callback;
  SDL_AudioSpec have;
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

// Closes the device and leaves the audio subsystem, whatever state a break left them in.
struct StopAtExit {
  ~StopAtExit() { MusicStop(); }
} StopMusicAtExit;  // declared after MusicState, so it runs before the engine is destroyed

}  // namespace

void MusicSetLevel(bool muted, int volume_percent) {
  Muted = muted;
  VolumePercent = volume_percent < 0 ? 0 : volume_percent > 100 ? 100 : volume_percent;
}

uint16_t MusicDetect() {
  // Muted is as good as no card: the device is not even probed.
  if (Muted) return kNoMusicCard;
  // While a song plays the device is known to be there; touching it would disturb playback.
  if (MusicDevice) return kMusicCardPort;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return kNoMusicCard;
  SDL_AudioDeviceID probe = OpenDevice(RenderSilence);
  if (probe) SDL_CloseAudioDevice(probe);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return probe ? kMusicCardPort : kNoMusicCard;
}

void MusicStart(const uint8_t* song, size_t size) {
  MusicStop();
  if (Muted) return;
  // Everything is ready before the device's callback first runs.
  if (!MusicEngineStart(MusicState, song, size)) return;
  Callbacks = 0;
  LongestCallbackMicros = 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    MusicEngineStop(MusicState);
    return;
  }
  MusicDevice = OpenDevice(RenderSong);
  if (!MusicDevice) {
    MusicEngineStop(MusicState);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  SDL_PauseAudioDevice(MusicDevice, 0);
}

void MusicFadeOut() {
  if (!MusicDevice) return;
  SDL_LockAudioDevice(MusicDevice);
  MusicEngineFadeOut(MusicState);
  SDL_UnlockAudioDevice(MusicDevice);
}

void MusicStop() {
  if (!MusicDevice) return;
  // The tick stops and the chip falls silent under the lock, so no callback after this point
  // renders a note; closing the device then drops whatever it still had queued.
  SDL_LockAudioDevice(MusicDevice);
  MusicEngineStop(MusicState);
  SDL_UnlockAudioDevice(MusicDevice);
  SDL_CloseAudioDevice(MusicDevice);
  MusicDevice = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

MusicPlayerView MusicPlayerLook() {
  MusicPlayerView view;
  if (!MusicDevice) return view;
  SDL_LockAudioDevice(MusicDevice);
  view.playing = MusicState.playing;
  view.ticks = MusicState.ticks;
  view.frames = MusicState.frames;
  view.fade_step = MusicState.fade_step;
  view.position = MusicState.position;
  view.callbacks = Callbacks;
  view.longest_callback_micros = LongestCallbackMicros;
  SDL_UnlockAudioDevice(MusicDevice);
  return view;
}
