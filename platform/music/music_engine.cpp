// The song engine: AdPlug's HSC player writing through a fading register filter into the Nuked
// OPL3 emulator, ticked by the frames it renders. See music_engine.h.
#include "music_engine.h"

#include <adplug/hsc.h>
#include <adplug/nemuopl.h>
#include <binstr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

// Chip registers the fade cares about.
constexpr int kLevelBase = 0x40;        // 40h..55h: key scaling (bits 7-6), attenuation (5-0)
constexpr int kLevelSlots = 0x16;
constexpr int kConnectionBase = 0xC0;   // C0h..C8h: bit 0 set = additive, both operators sound
constexpr int kRhythm = 0xBD;           // bit 5: rhythm mode
constexpr uint8_t kRhythmOn = 0x20;
constexpr uint8_t kAttenuationMask = 0x3F;
constexpr int kChannelCount = 9;

// For each operator slot 0..15h: its channel, and whether it is the channel's carrier
// (-1: no operator there). Slots 0-2 are the modulators of channels 0-2, 3-5 their carriers,
// and so on in groups of eight.
struct Slot {
  int channel;
  bool carrier;
};
constexpr std::array<Slot, kLevelSlots> kSlots = {{
    {0, false}, {1, false}, {2, false}, {0, true}, {1, true}, {2, true}, {-1, false}, {-1, false},
    {3, false}, {4, false}, {5, false}, {3, true}, {4, true}, {5, true}, {-1, false}, {-1, false},
    {6, false}, {7, false}, {8, false}, {6, true}, {7, true}, {8, true},
}};

// The module's name as the provider offers it; AdPlug's loader wants the ".hsc" extension.
const char kSongName[] = "song.hsc";

}  // namespace

// The chip as the player sees it: remembers what the player writes, and passes it to the
// emulator with every sounding operator's attenuation raised by the fade's step. Modulators of
// FM channels only colour the sound, so they keep their level.
class MusicChip : public Copl {
 public:
  MusicChip() : emulator_(kMusicRate) { currType = TYPE_OPL2; }

  void write(int reg, int val) override {
    reg &= 0xFF;
    player_[reg] = uint8_t(val);
    if (reg >= kLevelBase && reg < kLevelBase + kLevelSlots) {
      WriteLevel(reg - kLevelBase);
      return;
    }
    Pass(reg, uint8_t(val));
    // Which operators sound depends on these two; their levels follow when fading.
    if (step_ > 0 && ((reg >= kConnectionBase && reg < kConnectionBase + kChannelCount) || reg == kRhythm))
      WriteAllLevels();
  }

  void init() override {
    emulator_.init();
    player_.fill(0);
    chip_.fill(0);
  }

  void update(short* buf, int samples) override { emulator_.update(buf, samples); }

  void SetStep(int step) {
    step_ = step;
    WriteAllLevels();
  }

  uint8_t ChipRegister(int reg) const { return chip_[reg & 0xFF]; }
  uint8_t PlayerRegister(int reg) const { return player_[reg & 0xFF]; }

 private:
  bool Sounds(int slot) const {
    const Slot& s = kSlots[slot];
    if (s.carrier) return true;
    if (player_[kConnectionBase + s.channel] & 1) return true;
    // In rhythm mode the hi-hat and the tom-tom are channel 7's and 8's modulators.
    return (player_[kRhythm] & kRhythmOn) && s.channel >= 7;
  }

  void WriteLevel(int slot) {
    uint8_t val = player_[kLevelBase + slot];
    if (kSlots[slot].channel >= 0 && step_ > 0 && Sounds(slot)) {
      int attenuation = std::min<int>(kAttenuationMask, (val & kAttenuationMask) + step_);
      val = uint8_t((val & ~kAttenuationMask) | attenuation);
    }
    Pass(kLevelBase + slot, val);
  }

  void WriteAllLevels() {
    for (int slot = 0; slot < kLevelSlots; ++slot)
      if (kSlots[slot].channel >= 0) WriteLevel(slot);
  }

  void Pass(int reg, uint8_t val) {
    chip_[reg] = val;
    emulator_.write(reg, val);
  }

  CNemuopl emulator_;
  std::array<uint8_t, 256> player_{};  // what the player wrote
  std::array<uint8_t, 256> chip_{};    // what the emulator got
  int step_ = 0;
};

// AdPlug's HSC player, with its row countdown and positions readable, so that the engine can
// tell which row a tick plays.
class MusicSongPlayer : public ChscPlayer {
 public:
  explicit MusicSongPlayer(Copl* chip) : ChscPlayer(chip) {}

  // The row the next update() plays, or false when it only counts down.
  bool NextRow(MusicPosition* at) const {
    if (del != 1) return false;
    unsigned order = songpos;
    // An entry with the top bit set jumps: FFh (and anything from B2h) back to the first
    // position, 80h..B1h to the position in its low bits, as the player does before the row.
    if (song[order] >= 0xB2) order = 0;
    else if (song[order] & 0x80) order = song[order] & 0x7F;
    at->order = order;
    at->pattern = song[order];
    at->row = (song[songpos] & 0x80) ? 0 : pattpos;
    return true;
  }
};

namespace {

// Offers the module's bytes in memory as AdPlug's one file, "song.hsc".
class SongProvider : public CFileProvider {
 public:
  SongProvider(const uint8_t* song, size_t size) : song_(song), size_(size) {}

  binistream* open(std::string name) const override {
    if (name != kSongName) return nullptr;
    // binisstream only reads, though its constructor takes a non-const pointer.
    auto* f = new binisstream(const_cast<uint8_t*>(song_), size_);
    f->setFlag(binio::BigEndian, false);
    f->setFlag(binio::FloatIEEE);
    return f;
  }
  void close(binistream* f) const override { delete f; }

 private:
  const uint8_t* song_;
  size_t size_;
};

// The frame on which tick n falls: the first frame at or after n timer periods.
uint64_t TickFrame(uint64_t n) {
  uint64_t scaled = n * kMusicRate * kPitDivisor;
  return (scaled + kPitClock - 1) / kPitClock;
}

void PlayTick(MusicEngine& e) {
  if (e.fade_asked && e.fade_step < kFadeSteps) e.chip->SetStep(++e.fade_step);
  MusicPosition next;
  if (e.player->NextRow(&next)) {
    e.position = next;
    ++e.rows;
  }
  e.player->update();  // its "song ended" answer is ignored: the module loops
  ++e.ticks;
}

}  // namespace

MusicEngine::MusicEngine() = default;
MusicEngine::~MusicEngine() = default;

bool MusicEngineStart(MusicEngine& e, const uint8_t* song, size_t size) {
  MusicEngineStop(e);
  if (!song) return false;
  auto chip = std::make_unique<MusicChip>();
  auto player = std::make_unique<MusicSongPlayer>(chip.get());
  if (!player->load(kSongName, SongProvider(song, size))) return false;
  e.chip = std::move(chip);
  e.player = std::move(player);
  e.frames = e.ticks = e.rows = 0;
  e.position = MusicPosition{};
  e.fade_asked = false;
  e.fade_step = 0;
  e.playing = true;
  return true;
}

void MusicEngineRender(MusicEngine& e, int16_t* out, size_t frame_count) {
  while (frame_count > 0) {
    if (!e.playing) {
      std::memset(out, 0, frame_count * kMusicChannels * sizeof(int16_t));
      return;
    }
    uint64_t due = TickFrame(e.ticks);
    if (e.frames >= due) {
      PlayTick(e);
      continue;
    }
    size_t n = size_t(std::min<uint64_t>(frame_count, due - e.frames));
    e.chip->update(out, int(n));
    // At the last step every sounding operator is at the chip's lowest level (about -47 dB);
    // from there the fade is silence, while the song plays on.
    if (e.fade_step >= kFadeSteps) std::memset(out, 0, n * kMusicChannels * sizeof(int16_t));
    out += n * kMusicChannels;
    e.frames += n;
    frame_count -= n;
  }
}

void MusicEngineFadeOut(MusicEngine& e) {
  if (e.playing) e.fade_asked = true;
}

void MusicEngineStop(MusicEngine& e) {
  if (!e.playing && !e.chip) return;
  e.playing = false;  // no more ticks
  if (e.chip) e.chip->init();
  e.player.reset();
  e.chip.reset();
  e.fade_asked = false;
  e.fade_step = 0;
}

uint8_t MusicEngineChipRegister(const MusicEngine& e, int reg) {
  return e.chip ? e.chip->ChipRegister(reg) : 0;
}

uint8_t MusicEnginePlayerRegister(const MusicEngine& e, int reg) {
  return e.chip ? e.chip->PlayerRegister(reg) : 0;
}

unsigned MusicEnginePatterns(const MusicEngine& e) { return e.player ? e.player->getpatterns() : 0; }

unsigned MusicEngineOrders(const MusicEngine& e) { return e.player ? e.player->getorders() : 0; }
