// MusicDetect, MusicStart, MusicFadeOut and MusicStop on a web page: the same engine as the
// native player (AdPlug's HSC player on the Nuked OPL3 emulator), its frames posted to an
// AudioWorklet that plays them through Web Audio. Rendering follows the wall clock from
// MusicStart, kept kLeadMicros ahead of it, so that tempo and the fade are those of a native run.
#include "music.h"

#include <emscripten.h>

#include <algorithm>

#include "host.h"
#include "music_engine.h"
#include "web_music.h"

namespace {

// How far rendering runs ahead of the wall clock, and how low the lead may fall before the next
// feed: the worklet plays from what it was given, so the lead covers a busy main thread.
constexpr int64_t kLeadMicros = 250000;
constexpr int64_t kRefillMicros = 120000;
// More than this behind (a hidden tab, a debugger), the song resumes from where it was rather
// than hurrying through the missed time.
constexpr int64_t kMaxBehindMicros = 500000;
constexpr size_t kMaxFeedFrames = kMusicRate * (kLeadMicros + kMaxBehindMicros) / 1000000;

MusicEngine Engine;
bool Playing = false;
uint64_t StartWall = 0;     // the wall clock at frame 0
uint64_t FramesSent = 0;
int16_t Buffer[kMaxFeedFrames * kMusicChannels];
float Left[kMaxFeedFrames];   // the same frames as Web Audio takes them: one array a channel,
float Right[kMaxFeedFrames];  // from -1 to 1

}  // namespace

// Whether the page has an audio output (Web Audio with its worklet).
EM_JS(int, page_audio_available, (), { return Module.page && Module.page.audioAvailable() ? 1 : 0; });
EM_JS(void, page_audio_start, (), { Module.page.audioStart(); });
EM_JS(void, page_audio_stop, (), { Module.page.audioStop(); });
// `count` frames at kMusicRate, a channel an array, and the milliseconds making them took (the
// engine's rendering and their conversion to floats); the page gets copies it may transfer.
EM_JS(void, page_audio_play, (const float* left, const float* right, int count, double render_ms), {
  Module.page.audioPlay(HEAPF32.slice(left >> 2, (left >> 2) + count), HEAPF32.slice(right >> 2, (right >> 2) + count),
    render_ms);
});

uint16_t MusicDetect() { return Playing || page_audio_available() ? kMusicCardPort : kNoMusicCard; }

void MusicStart(const uint8_t* song, size_t size) {
  MusicStop();
  if (!page_audio_available() || !MusicEngineStart(Engine, song, size)) return;
  Playing = true;
  StartWall = MonotonicMicros();
  FramesSent = 0;
  // The worklet counts a missing frame as an underrun from "start" on: the first frames go first.
  FeedMusic();
  page_audio_start();
}

void MusicFadeOut() {
  if (Playing) MusicEngineFadeOut(Engine);
}

void MusicStop() {
  if (!Playing) return;
  MusicEngineStop(Engine);
  Playing = false;
  page_audio_stop();
}

int64_t FeedMusic() {
  if (!Playing) return -1;
  const int64_t elapsed = static_cast<int64_t>(MonotonicMicros() - StartWall);
  int64_t sent = static_cast<int64_t>(FramesSent * 1000000 / kMusicRate);
  if (elapsed - sent > kMaxBehindMicros) {
    StartWall += static_cast<uint64_t>(elapsed - sent);
    sent = elapsed;
  }
  const int64_t lead = sent - elapsed;
  if (lead < kRefillMicros) {
    uint64_t due = static_cast<uint64_t>((elapsed + kLeadMicros) * kMusicRate / 1000000);
    size_t count = std::min<size_t>(due - FramesSent, kMaxFeedFrames);
    const double making_start = emscripten_get_now();
    MusicEngineRender(Engine, Buffer, count);
    // Converted here, in one pass of compiled code, rather than sample by sample in the page.
    for (size_t i = 0; i < count; ++i) {
      Left[i] = Buffer[2 * i] * (1.0f / 32768);
      Right[i] = Buffer[2 * i + 1] * (1.0f / 32768);
    }
    page_audio_play(Left, Right, static_cast<int>(count), emscripten_get_now() - making_start);
    FramesSent += count;
    sent = static_cast<int64_t>(FramesSent * 1000000 / kMusicRate);
  }
  return std::max<int64_t>(1000, sent - elapsed - kRefillMicros);
}
