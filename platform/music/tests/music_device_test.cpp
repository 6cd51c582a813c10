// The four operations on SDL's audio: no driver at all, SDL's dummy driver (a device that plays
// in real time into nothing) and its disk driver (a device that writes what it plays to a file).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "music.h"
#include "music_player.h"
#include "song_fixture.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Waits, up to 5 s, until the playing song has reached `ticks`.
bool WaitForTicks(uint64_t ticks) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (MusicPlayerLook().ticks >= ticks) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class MusicDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    MusicStop();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
  const uint8_t* song() { return BuiltSong().data(); }
  size_t size() { return BuiltSong().size(); }
};

TEST_F(MusicDeviceTest, WithoutAnAudioDeviceDetectGives255AndNothingPlays) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_EQ(MusicDetect(), 255);
  MusicStart(song(), size());
  EXPECT_FALSE(MusicPlayerLook().playing);
  MusicFadeOut();
  MusicStop();
  EXPECT_EQ(MusicDetect(), 255);
}

TEST_F(MusicDeviceTest, StopWithoutStartDoesNothing) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  MusicStop();
  MusicFadeOut();
  EXPECT_FALSE(MusicPlayerLook().playing);
  EXPECT_NE(MusicDetect(), 255);
}

TEST_F(MusicDeviceTest, PlaysOnTheDeviceAndDetectLeavesItUndisturbed) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  uint16_t found = MusicDetect();
  ASSERT_NE(found, 255);
  MusicStart(song(), size());
  ASSERT_TRUE(MusicPlayerLook().playing);
  ASSERT_TRUE(WaitForTicks(4));

  uint64_t frames = MusicPlayerLook().frames;
  EXPECT_EQ(MusicDetect(), found);
  ASSERT_TRUE(WaitForTicks(MusicPlayerLook().ticks + 4)) << "the song stopped after MusicDetect";
  EXPECT_GT(MusicPlayerLook().frames, frames);

  // Starting again starts over from the first position.
  ASSERT_TRUE(WaitForTicks(20));
  MusicStart(song(), size());
  MusicPlayerView again = MusicPlayerLook();
  EXPECT_TRUE(again.playing);
  EXPECT_LT(again.ticks, 20u);
  EXPECT_EQ(again.position.order, 0u);

  MusicFadeOut();
  ASSERT_TRUE(WaitForTicks(again.ticks + 6));
  EXPECT_GT(MusicPlayerLook().fade_step, 0);
  MusicStop();
  EXPECT_FALSE(MusicPlayerLook().playing);
  MusicStop();
  EXPECT_EQ(MusicDetect(), found) << "the device is free again after the stop";
}

TEST_F(MusicDeviceTest, NothingReachesTheDeviceAfterStop) {
  TempFolder dir("applyform_music_disk");
  const std::filesystem::path file = dir / "disk.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  ASSERT_NE(MusicDetect(), 255);
  MusicStart(song(), size());
  ASSERT_TRUE(WaitForTicks(10));
  MusicFadeOut();  // stopped halfway through the fade, as after a quick last key
  ASSERT_TRUE(WaitForTicks(MusicPlayerLook().ticks + 3));
  MusicStop();
  auto written = std::filesystem::file_size(file);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(std::filesystem::file_size(file), written) << "the device still received audio";

  std::ifstream in(file, std::ios::binary);
  std::vector<int16_t> samples(written / sizeof(int16_t));
  in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(int16_t)));
  EXPECT_GT(samples.size(), size_t(kMusicRate) / 2 * kMusicChannels) << "about half a second";
  EXPECT_GT(Peak(samples), 1000) << "the song reached the device";
}

}  // namespace
