// The song engine rendered offline: the tick counted in frames, rows at the song's speed, the
// fade on the levels written to the chip, and stopping.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "music_engine.h"
#include "song_fixture.h"

namespace {

// Channel ch's carrier level register: 43h plus the channel's operator offset.
int CarrierLevelRegister(int ch) {
  // Each entry is the distance of that channel's carrier from channel 0's, which sits at 43h.
  // Channel 3 has offset 8, so its carrier level is at 4Bh, slot 11 in the engine's own slot
  // table.
  static const int kOperatorOffset[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
  return 0x43 + kOperatorOffset[ch];
}

// Root mean square of the samples, a measure of loudness over a stretch where a peak would follow
// a single sample. The sum is kept in double because the squares of a long buffer would overflow
// an int.
double Rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

// Every test gets a fresh engine that has loaded the song but rendered nothing, so tick 0 is still
// to come.
class MusicEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BuiltSong().size(), kBuiltSongBytes) << "build/assets/song.hsc is missing";
    ASSERT_TRUE(MusicEngineStart(engine, BuiltSong().data(), BuiltSong().size()));
  }
  MusicEngine engine;
};

TEST_F(MusicEngineTest, TicksFollowThePcTimerCountedInFrames) {
  // 1193182 / 65536 = 18.2065 ticks a second; tick 0 falls on the first frame.
  struct Case {
    uint64_t seconds;
    uint64_t ticks;
  };
  // Tick 0 counts too, so the total is the whole ticks elapsed plus one: 10 s hold 182.07 periods,
  // and ticks 0 to 182 make 183.
  const Case cases[] = {{1, 19}, {10, 183}, {60, 1093}};
  std::vector<int16_t> buf(4096 * kMusicChannels);
  uint64_t done = 0;
  for (const Case& c : cases) {
    // `done` carries over from case to case, so the seconds are totals since the start and the
    // cases must be in rising order.
    for (uint64_t want = c.seconds * kMusicRate; done < want;) {
      size_t n = size_t(std::min<uint64_t>(4096, want - done));
      MusicEngineRender(engine, buf.data(), n);
      done += n;
    }
    EXPECT_EQ(engine.frames, c.seconds * kMusicRate);
    EXPECT_EQ(engine.ticks, c.ticks) << "after " << c.seconds << " s";
  }
}

TEST_F(MusicEngineTest, ChunkSizesDoNotMoveTheTicks) {
  // The device asks for buffers of whatever size it likes; the audio must not depend on them.
  const size_t frames = 3 * kMusicRate;
  std::vector<int16_t> whole(frames * kMusicChannels);
  MusicEngineRender(engine, whole.data(), frames);

  MusicEngine chunked;
  ASSERT_TRUE(MusicEngineStart(chunked, BuiltSong().data(), BuiltSong().size()));
  std::vector<int16_t> pieces(frames * kMusicChannels);
  // A fixed seed gives the same chunk sizes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t done = 0; done < frames;) {
    size_t n = std::min<size_t>(frames - done, 1 + random() % 3000);
    MusicEngineRender(chunked, pieces.data() + done * kMusicChannels, n);
    done += n;
  }
  EXPECT_EQ(chunked.ticks, engine.ticks);
  EXPECT_TRUE(whole == pieces);
  EXPECT_GT(Peak(whole), 1000) << "the song should be audible";
}

TEST_F(MusicEngineTest, RowsAdvanceEveryTwoTicks) {
  RenderTicks(engine, 1);
  EXPECT_EQ(engine.rows, 1u);
  EXPECT_EQ(engine.position.row, 0u);
  RenderTicks(engine, 199);
  // Ticks 0, 2, ... 198 play rows, 100 in all. The last has index 99, which is 64 + 35: row 35 of
  // the second order position.
  EXPECT_EQ(engine.rows, 100u);
  EXPECT_EQ(engine.position.order, 1u);
  EXPECT_EQ(engine.position.row, 35u);
}

TEST_F(MusicEngineTest, FadeLowersEverySoundingLevelOneStepATick) {
  RenderTicks(engine, 40);
  MusicEngineFadeOut(engine);
  EXPECT_EQ(engine.fade_step, 0) << "the fade waits for the next tick";
  for (int step = 1; step <= kFadeSteps; ++step) {
    RenderTicks(engine, 1);
    ASSERT_EQ(engine.fade_step, step);
    // Carriers sound in every mode, so all nine must follow the fade; a modulator would do so only
    // in additive or rhythm mode.
    for (int ch = 0; ch < 9; ++ch) {
      int reg = CarrierLevelRegister(ch);
      int asked = MusicEnginePlayerRegister(engine, reg);
      int got = MusicEngineChipRegister(engine, reg);
      EXPECT_EQ(got & 0xC0, asked & 0xC0) << "key scaling is kept";
      // The sum is capped at 63 so that it cannot carry into the key scaling bits: a level of 10
      // at step 60 gives 63, not 70.
      EXPECT_EQ(got & 0x3F, std::min(63, (asked & 0x3F) + step)) << "channel " << ch << " step " << step;
    }
  }
  RenderTicks(engine, 40);
  EXPECT_EQ(engine.fade_step, kFadeSteps) << "the fade stops at the lowest level";
}

TEST_F(MusicEngineTest, FadeReachesSilenceAfter63TicksAndPlayGoesOn) {
  std::vector<int16_t> before = RenderTicks(engine, 24);
  MusicEngineFadeOut(engine);
  std::vector<int16_t> early = RenderTicks(engine, 8);   // steps 1-8
  RenderTicks(engine, 32);
  std::vector<int16_t> late = RenderTicks(engine, 8);    // steps 41-48
  RenderTicks(engine, 14);                               // steps 49-62
  std::vector<int16_t> last = RenderTicks(engine, 1);    // step 63
  uint64_t rows = engine.rows;
  MusicPosition at = engine.position;
  std::vector<int16_t> after = RenderTicks(engine, 200);

  EXPECT_GT(Rms(before), 300);
  // The two stretches lie 40 steps of 0.75 dB apart, a ratio of about 31. Asking only for 10
  // leaves room for the music itself to differ between them.
  EXPECT_LT(Rms(late), Rms(early) / 10) << "40 steps are 30 dB";
  EXPECT_GT(Peak(late), 0) << "not silent before the last step";
  // The last step's tick falls on the final frame of `last`; from there on nothing sounds.
  EXPECT_EQ(last.back(), 0);
  EXPECT_EQ(Peak(after), 0);
  EXPECT_EQ(engine.rows, rows + 100) << "the song plays on while silent";
  // 100 rows are more than one pattern of 64, so the song must have crossed into another order
  // position.
  EXPECT_NE(engine.position.order, at.order);
}

TEST_F(MusicEngineTest, StopInTheMiddleOfTheFadeSilencesAtOnce) {
  RenderTicks(engine, 30);
  MusicEngineFadeOut(engine);
  RenderTicks(engine, 20);
  // The fade is at step 21 of 63 here and still audible, so the silence checked below comes from
  // the stop and not from the fade.
  ASSERT_GT(Peak(RenderTicks(engine, 1)), 0);
  MusicEngineStop(engine);
  EXPECT_FALSE(engine.playing);
  uint64_t ticks = engine.ticks;
  // Filled with ones, so the check fails if the render leaves the buffer untouched instead of
  // writing zeros.
  std::vector<int16_t> out(kMusicRate * kMusicChannels, 1);
  MusicEngineRender(engine, out.data(), kMusicRate);
  EXPECT_EQ(Peak(out), 0);
  EXPECT_EQ(engine.ticks, ticks) << "no tick after the stop";
}

TEST(MusicEngine, StopWithoutStartAndBadModules) {
  MusicEngine engine;
  MusicEngineStop(engine);
  EXPECT_FALSE(engine.playing);
  std::vector<uint8_t> oversized(60000, 0);
  struct Case {
    const uint8_t* bytes;
    size_t size;
  };
  // A null song is turned down before the loader is called, while the oversized one is refused by
  // the loader. Both return before the engine is marked as playing, so it still renders silence.
  for (const Case& c : {Case{nullptr, 0}, Case{oversized.data(), oversized.size()}}) {
    EXPECT_FALSE(MusicEngineStart(engine, c.bytes, c.size));
    EXPECT_FALSE(engine.playing);
    std::vector<int16_t> out(1000 * kMusicChannels, 1);
    MusicEngineRender(engine, out.data(), 1000);
    EXPECT_EQ(Peak(out), 0);
  }
}

}  // namespace
