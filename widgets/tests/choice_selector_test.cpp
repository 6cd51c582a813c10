// The list chooser and its padding on the headless machine: stepping and clamping, Enter and
// Esc, extended keys, the dots and their shades, and the redraw after every key.
#include "choice_selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_machine.h"

namespace {

const PString kTrackers[] = {"S3m", "Mod", "Hsc", "Else"};
const PString kArts[] = {"Ansi", "Ami-X", "Gif", "Ascii", "Else"};
// The longest entries, "Remote Access" and "Ami-X Express", have 13 letters, so a 13-cell field
// shows them without a dot and no field in these tests is narrower than its entry.
const PString kBoards[] = {"PcBoard", "Remote Access", "WildCat", "Vision-X", "Host Mode", "Ami-X Express", "Else"};
const PString kOne[] = {"Alone"};

std::string Dots(int n) { return std::string(n, static_cast<char>(kDot)); }

TEST(PadWithDots, FillsUpToTheWidthAndNeverCuts) {
  struct Case {
    int width;
    const char* text;
    std::string expected;
  };
  // The padding loop counts from the text's length to the width, so a width at or below the length
  // adds nothing. At width 300 it asks for 298 dots after "ab", and only 253 find room.
  const Case cases[] = {
      {10, "Ascii", "Ascii" + Dots(5)},
      {10, "Gif", "Gif" + Dots(7)},
      {13, "Ami-X Express", "Ami-X Express"},
      {3, "Israel", "Israel"},
      {5, "", Dots(5)},
      {0, "ab", "ab"},
      {-4, "ab", "ab"},
      {300, "ab", "ab" + Dots(253)},  // a PString holds 255 characters
  };
  for (const Case& c : cases) EXPECT_EQ(PadWithDots(c.width, c.text).Str(), c.expected) << c.width << " " << c.text;
}

// One scripted run of the chooser. A key is a character code, or kExt plus the scan code of an
// extended key; `cells` and `colours` each hold exactly `width` characters, a colour being one hex
// digit a cell.
struct ChooseCase {
  const char* name;
  const PString* list;
  int count;
  int width;
  std::vector<int> keys;
  int result;
  std::string cells;
  const char* colours;
};

// The shading covers the padded text as a whole, so the last two cells are 7 and F even when they
// are dots. In "on from the last entry stays" three keys step 1 to 4 and the other four are
// clamped there.
const ChooseCase kChooseCases[] = {
    {"Enter at once", kTrackers, 4, 10, {13}, 1, "S3m" + Dots(7), "F78888887F"},
    {"back from the first entry stays", kTrackers, 4, 10, {kUp, kLeft, '-', 13}, 1, "S3m" + Dots(7), "F78888887F"},
    {"on from the last entry stays", kTrackers, 4, 10, {kDown, kRight, '+', kDown, kDown, '+', kRight, 13}, 4,
     "Else" + Dots(6), "F78888887F"},
    {"there and back", kTrackers, 4, 10, {kDown, kDown, kUp, 13}, 2, "Mod" + Dots(7), "F78888887F"},
    {"Esc takes the entry shown", kArts, 5, 10, {'+', '+', '+', 27}, 4, "Ascii" + Dots(5), "F78888887F"},
    {"other keys only redraw", kArts, 5, 10, {'a', '7', 8, 9, ' ', kExt + 83, kExt + 71, kExt + 59, kDown, 13}, 2,
     "Ami-X" + Dots(5), "F78888887F"},
    {"an extended key with 13 ends", kTrackers, 4, 10, {kDown, kExt + 13}, 2, "Mod" + Dots(7), "F78888887F"},
    {"an extended key with 27 ends", kTrackers, 4, 10, {kDown, kDown, kExt + 27}, 3, "Hsc" + Dots(7), "F78888887F"},
    {"an entry as long as the field has no dots", kBoards, 7, 13, {kDown, kDown, kDown, kDown, kDown, 13}, 6,
     "Ami-X Express", "F7888888888" "7F"},
    {"the field wider than the entries' capacity", kBoards, 7, 13, {kDown, 13}, 2, "Remote Access",
     "F7888888888" "7F"},
    {"a list of one", kOne, 1, 9, {kDown, '+', kUp, 13}, 1, "Alone" + Dots(4), "F7888887F"},
};

TEST(ChooseFromList, Cases) {
  constexpr int kCol = 44, kRow = 21;
  for (const ChooseCase& c : kChooseCases) {
    TestMachine tm;
    Script(tm.keys, c.keys);
    // Neither the shading nor the chooser's end leaves colour 14, so the check for 8 below can
    // only pass if the drawing set it.
    SetForeground(14);
    int result = 0;
    EXPECT_EQ(RunUntilExit([&] { result = ChooseFromList(c.list, c.count, c.width, kCol, kRow); }), -1) << c.name;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(result, c.result);
    // A key left over would mean that the chooser ended before the Enter or Esc that closes the
    // script.
    EXPECT_EQ(tm.keys.KeysLeft(), 0u);
    EXPECT_EQ(TestMachine::Text(kCol, kRow, c.width), c.cells);
    EXPECT_EQ(TestMachine::Colours(kCol, kRow, c.width), c.colours);
    // One dot too many would land in the cell just after the field.
    EXPECT_EQ(TestMachine::Char(kCol + c.width, kRow), ' ');
    EXPECT_EQ(CursorCol(), kCol);
    EXPECT_EQ(CursorRow(), kRow);
    EXPECT_EQ(CurrentAttribute() & 0x0F, 8);
  }
}

TEST(ChooseFromList, EmptyListGivesNoEntryAndReadsNoKey) {
  TestMachine tm;
  // The list pointer is good and only the count is 0, so it is the count that has to stop the
  // chooser before it draws.
  EXPECT_EQ(ChooseFromList(kTrackers, 0, 10, 5, 5), 0);
  EXPECT_EQ(TestMachine::Text(5, 5, 10), std::string(10, ' '));
}

// Random keys against a plain model of the entry number. Before each key the field is
// scribbled over, so a check passes only if the chooser drew the field again after the key.
TEST(ChooseFromList, RedrawsTheClampedEntryAfterEveryKey) {
  std::mt19937 rng(7);
  auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  constexpr int kCol = 30, kRow = 9;
  int keys_given = 0;
  for (int session = 0; session < 100; ++session) {
    TestMachine tm;
    KeyByKey feed;
    StartHost(&feed, ClockKind::kVirtual);
    const int count = 1 + below(7);
    // Widths run from 13 to 16, so every entry fits and the run of 8s in the expected colours has
    // at least nine cells.
    const int width = 13 + below(4);
    int entry = 1;
    bool ended = false;
    const int session_keys = 1 + below(120);
    int given = 0;
    // The chooser asks for a key only after drawing, so each call first checks what the previous
    // key left, then scribbles, picks the next key and steps the model. The first call checks the
    // opening draw.
    feed.next = [&]() -> Keystroke {
      const std::string shown = PadWithDots(width, kBoards[entry - 1]).Str();
      EXPECT_EQ(TestMachine::Text(kCol, kRow, width), shown);
      EXPECT_EQ(TestMachine::Colours(kCol, kRow, width), "F7" + std::string(width - 4, '8') + "7F");
      EXPECT_EQ(CursorCol(), kCol);
      if (ended) throw ScriptExhausted{};
      // A cell is two bytes, the character first, and columns and rows count from 1: column 30 of
      // row 9 starts at byte (8 * 80 + 29) * 2 = 1338. Only characters are overwritten; the
      // colours stay.
      for (int i = 0; i < width; ++i) VideoCells[((kRow - 1) * 80 + kCol - 1 + i) * 2] = '#';
      Keystroke k{0, 0};
      if (++given >= session_keys) {
        static constexpr uint8_t kEnds[] = {13, 27};
        k.ch = kEnds[below(2)];
        if (below(4) == 0) {
          k.scan = k.ch;  // an extended key whose scan code is 13 or 27
          k.ch = 0;
        }
        ended = true;
        // The last key leaves the field as it was drawn.
        for (int i = 0; i < width; ++i) VideoCells[((kRow - 1) * 80 + kCol - 1 + i) * 2] = shown[i];
      } else if (below(2) == 0) {
        static constexpr uint8_t kPlain[] = {'+', '-', '+', '-', 'a', '0', 8, 9, 32, 250};
        k.ch = kPlain[below(sizeof kPlain)];
        entry += k.ch == '+' ? 1 : k.ch == '-' ? -1 : 0;
      } else {
        // 43 and 45 are the character codes of plus and minus. As scan codes they must not step,
        // which holds only while the chooser compares the extended flag along with the code.
        static constexpr uint8_t kScans[] = {72, 80, 75, 77, 72, 80, 75, 77, 83, 71, 59, 8, 43, 45};
        k.scan = kScans[below(sizeof kScans)];
        entry += (k.scan == 80 || k.scan == 77) ? 1 : (k.scan == 72 || k.scan == 75) ? -1 : 0;
      }
      // Clamped after every key, not once at the end: from entry 1, two steps back and one on give
      // 2.
      entry = std::clamp(entry, 1, count);
      ++keys_given;
      return k;
    };
    int result = 0;
    ASSERT_EQ(RunUntilExit([&] { result = ChooseFromList(kBoards, count, width, kCol, kRow); }), -1);
    ASSERT_TRUE(ended);
    EXPECT_EQ(result, entry);
    EXPECT_EQ(TestMachine::Text(kCol, kRow, width), PadWithDots(width, kBoards[entry - 1]).Str());
    if (HasFailure()) break;
  }
  // Sessions average about 60 keys, so 100 of them give roughly 6000; the bound catches a change
  // that leaves the streams too short to mean much.
  EXPECT_GT(keys_given, 5000);
}

}  // namespace
