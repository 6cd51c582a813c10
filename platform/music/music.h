// The background music player: an HSC-Tracker module played from memory on an emulated OPL2
// into the audio device, on a tick of its own. It shares nothing with the machine model.
#pragma once

#include <cstddef>
#include <cstdint>

// What MusicDetect answers: the AdLib card's usual port, as a card detector reports it, where an
// audio device can be opened, and kNoMusicCard where none can.
constexpr uint16_t kMusicCardPort = 0x388;
constexpr uint16_t kNoMusicCard = 255;
uint16_t MusicDetect();
// Stops a song that plays, then plays `song` (an HSC module of `size` bytes, which must stay
// unchanged until MusicStop) from its first order position, looping; returns at once.
void MusicStart(const uint8_t* song, size_t size);
// From the next tick every channel's volume drops one step a tick for 63 ticks; play goes on.
void MusicFadeOut();
// Silences at once and releases the tick and the audio device; does nothing when not playing.
void MusicStop();
// The user's choice, before the run: muted means no song is played and no audio device is
// opened (MusicDetect answers 255); otherwise the song plays at volume_percent (0 to 100) of
// its full level.
void MusicSetLevel(bool muted, int volume_percent);
