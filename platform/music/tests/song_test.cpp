// The built song: its layout, AdPlug's reading of it, the order list as it plays, Debian's
// adplay taking the file, and the song compiler's messages on a faulty source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "music_engine.h"
#include "song_fixture.h"
#include "temp_folder.h"

namespace {

// Checks the built song as raw bytes, as the music engine plays it and as the external adplay
// renders it, then runs the song compiler on faulty sources and one good one. The order list below
// is the shared expectation that the byte test and the playback test compare against. The external
// programs go through one helper that captures their output, so a failed check can print what they
// said.
const std::vector<unsigned> kOrder = {0, 1, 1, 2, 2, 4, 1, 1, 3, 3, 4};
constexpr uint64_t kTicksPerPosition = 64 * 2;

// Folds stderr into the returned text, since error messages are matched there. The status is what
// pclose gives, a wait status and not a plain exit code, so the tests only compare it with 0; -1
// means the pipe could not be opened.
std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  *status = pclose(pipe);
  return output;
}

TEST(Song, HasTheModuleLayout) {
  const std::vector<uint8_t>& song = BuiltSong();
  // 1536 instrument bytes + 51 order entries + 5 x 1152 pattern bytes = 7347. This must be an
  // ASSERT, because the loop below indexes the order list without further checks.
  ASSERT_EQ(song.size(), kBuiltSongBytes);
  for (size_t i = 0; i < kOrderEntries; ++i) {
    // The eleven positions are followed by 0xFF up to the end of the list, entries 11 to 50.
    unsigned want = i < kOrder.size() ? kOrder[i] : 0xFF;
    EXPECT_EQ(song[kOrderOffset + i], want) << "order entry " << i;
  }
}

TEST(Song, AdPlugCountsFivePatternsAndElevenPositions) {
  MusicEngine engine;
  ASSERT_TRUE(MusicEngineStart(engine, BuiltSong().data(), BuiltSong().size()));
  EXPECT_EQ(MusicEnginePatterns(engine), 5u);
  EXPECT_EQ(MusicEngineOrders(engine), 11u);
}

TEST(Song, PlaysTheOrderListAndLoopsToTheFirstPosition) {
  MusicEngine engine;
  ASSERT_TRUE(MusicEngineStart(engine, BuiltSong().data(), BuiltSong().size()));
  bool keyed[9] = {};
  // Two loops and a bit: every position starts with its row 0 and lasts its 64 rows.
  for (size_t pos = 0; pos < 2 * kOrder.size() + 2; ++pos) {
    SCOPED_TRACE("position " + std::to_string(pos));
    // This tick lands on row 0. The inner loop plays the other 127 of the position's 128, ending
    // on the second tick of row 63, so the next pass opens the next position.
    RenderTicks(engine, 1);
    ASSERT_EQ(engine.position.order, pos % kOrder.size());
    ASSERT_EQ(engine.position.pattern, kOrder[pos % kOrder.size()]);
    ASSERT_EQ(engine.position.row, 0u);
    for (uint64_t t = 1; t < kTicksPerPosition; ++t) {
      RenderTicks(engine, 1);
      // Bit 5 of OPL registers B0h to B8h is a channel's key-on bit. It is looked at after each
      // tick here because a note may be released again before the position ends.
      for (int ch = 0; ch < 9; ++ch)
        if (MusicEngineChipRegister(engine, 0xB0 + ch) & 0x20) keyed[ch] = true;
    }
    ASSERT_EQ(engine.position.row, 63u);
  }
  for (int ch = 0; ch < 9; ++ch) EXPECT_TRUE(keyed[ch]) << "channel " << ch << " never plays a note";
}

TEST(Song, AdplayPlaysTheFileOnceThroughItsOrderList) {
  TempFolder dir("applyform_song_adplay");
  const std::filesystem::path wav = dir / "song.wav";
  int status = 0;
  std::string out = RunCommand(std::string(APPLYFORM_ADPLAY_PATH) + " -e nuked -O disk -d " + wav.string() +
                            " -o -q --16bit --stereo -f 48000 " + APPLYFORM_SONG_PATH,
                        &status);
  ASSERT_EQ(status, 0) << out;
  // One pass over the eleven positions: 11 x 64 rows x 2 ticks at 18.2 ticks a second, as a
  // 44-byte header and 4-byte frames.
  double seconds = double(std::filesystem::file_size(wav) - 44) / (4.0 * 48000);
  // 1408 ticks / 18.2 is about 77.4 seconds. A position lasts about 7 seconds, so the half-second
  // tolerance still catches one that is skipped or played twice.
  EXPECT_NEAR(seconds, 11 * 64 * 2 / 18.2, 0.5) << out;
}

// songc rejects a faulty source with the file and line of the fault, and writes nothing.
TEST(SongCompiler, ReportsTheLineOfAFault) {
  const std::string header =
      "instrument 0 test\n"
      "  modulator mult=1 level=0 ksl=0 attack=15 decay=2 sustain=3 release=5 wave=0 sustained=1 vibrato=0 tremolo=0 ksr=0\n"
      "  carrier   mult=1 level=0 ksl=0 attack=15 decay=2 sustain=3 release=5 wave=0 sustained=1 vibrato=0 tremolo=0 ksr=0\n"
      "  voice feedback=0 connection=fm finetune=0\n"
      "order 0\n"
      "pattern 0\n";  // lines 1-6
  // Only row 00 carries the cells under test; the others are nine empty cells with a two-digit row
  // number. A count of 63 leaves the pattern one row short.
  auto rows = [](int count, const std::string& first) {
    std::string text = "00 " + first + "\n";
    for (int r = 1; r < count; ++r) text += (r < 10 ? "0" : "") + std::to_string(r) + " --- --- --- --- --- --- --- --- ---\n";
    return text;
  };
  const std::string good = "C-4 --- --- --- --- --- --- --- G#3";
  struct Case {
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {header + rows(64, "H-4 --- --- --- --- --- --- --- ---"), ":7: cannot read cell 'H-4'"},
      {header + rows(64, "C-9 --- --- --- --- --- --- --- ---"), ":7: note C-9 is outside"},
      {header + rows(64, "C-4 --- --- --- --- --- --- ---"), ":7: row 00 has 8 cells"},
      {header + rows(63, good), "pattern 0 has 63 rows, not 64"},
      {header + rows(64, good) + "order 1\n", ":71: order given twice"},
      {"order 3\n" + header.substr(0, header.find("order")) + "pattern 0\n" + rows(64, good),
       "order plays pattern 3, which is not defined"},
      {"instrument 0 x\n  carrier mult=1\n", ":2: setting 'attack' is missing"},
      {"instrument 0 x\n  carrier mult=16\n", ":2: mult: 16 is outside 0..15"},
  };
  TempFolder dir("applyform_songc_test");
  for (const Case& c : cases) {
    std::filesystem::path src = dir / "song.txt", out = dir / "song.hsc";
    // A file left by an earlier case would make the check that nothing was written fail for the
    // wrong reason.
    std::filesystem::remove(out);
    // The temporary stream closes at the end of this statement, so the source is on disk before
    // songc reads it.
    std::ofstream(src) << c.source;
    int status = 0;
    std::string message = RunCommand(std::string(APPLYFORM_SONGC_PATH) + " " + src.string() + " " + out.string(), &status);
    EXPECT_NE(status, 0) << c.message;
    EXPECT_NE(message.find(c.message), std::string::npos) << "wanted '" << c.message << "', got: " << message;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
  }
  // The same source without a fault compiles: one pattern after the instruments and the order list.
  std::filesystem::path src = dir / "song.txt", out = dir / "song.hsc";
  std::ofstream(src) << header + rows(64, good);
  int status = 0;
  std::string message = RunCommand(std::string(APPLYFORM_SONGC_PATH) + " " + src.string() + " " + out.string(), &status);
  EXPECT_EQ(status, 0) << message;
  EXPECT_EQ(std::filesystem::file_size(out), HscModuleBytes(1));
}

}  // namespace
