// Shaded text and the title shine on the headless machine: colours by position, and the
// shine's sweep watched frame by frame (each 15 ms pause shows exactly one frame).
#include "shading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_state.h"
#include "test_machine.h"

namespace {

TEST(ShadedText, ColoursByPosition) {
  struct Case {
    const char* text;
    const char* colours;
  };
  const Case cases[] = {
      {"Ansi", "F77F"},
      {"Coder", "F787F"},
      {"Distro Site", "F78888888" "7F"},
      {"Program Used:", "F7888888888" "7F"},
      {"Ascii\xFA\xFA\xFA\xFA\xFA", "F7888888" "7F"},
      // Shorter than four letters: the ends win.
      {"Abc", "F7F"},
      {"Ab", "FF"},
      {"A", "F"},
      {"", ""},
  };
  for (const Case& c : cases) {
    TestMachine tm;
    SetBackground(3);
    SetForeground(12);
    MoveCursor(20, 4);
    ShadedText(c.text);
    const int n = static_cast<int>(std::string(c.text).size());
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TestMachine::Text(20, 4, n), c.text);
    EXPECT_EQ(TestMachine::Colours(20, 4, n), c.colours);
    for (int i = 0; i < n; ++i) EXPECT_EQ(TestMachine::Attr(20 + i, 4) >> 4, 3) << "background kept";
    EXPECT_EQ(TestMachine::Char(20 + n, 4), ' ');
    EXPECT_EQ(CursorCol(), 20 + n);
    EXPECT_EQ(CurrentAttribute(), 0x38);
  }
}

// Runs ShineText at (c, r), noting the colours of the text at every frame shown while the
// hardware cursor is hidden, that is, after each letter the sweep draws.
std::vector<std::string> ShineFrames(TestMachine& tm, const std::string& text, int c, int r) {
  std::vector<std::string> frames;
  const int n = static_cast<int>(text.size());
  tm.keys.on_frame = [&frames, &text, c, r, n](const Machine& m) {
    if (CursorShown(m)) return;
    EXPECT_EQ(TestMachine::Text(c, r, n), text);
    frames.push_back(TestMachine::Colours(c, r, n));
  };
  MoveCursor(static_cast<uint8_t>(c), static_cast<uint8_t>(r));
  ShineText(PString(text));
  tm.keys.on_frame = nullptr;
  return frames;
}

TEST(ShineText, FourLettersMakeOneStepEachWay) {
  TestMachine tm;
  const std::vector<std::string> frames = ShineFrames(tm, "Abcd", 5, 2);
  const std::vector<std::string> expected = {
      "8888", "8788", "87F8", "87F8",  // right: 8, 7, 15, 8 over letters 1 to 4
      "87F8", "8FF8", "8F78", "8F78",  // left: 8, 15, 7, 8 over letters 1 to 4
  };
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(TestMachine::Colours(5, 2, 4), "8888");
}

TEST(ShineText, HighlightRunsRightThenBackLeft) {
  const std::string title = "A title line of thirty-six letters..";  // the title line's length
  ASSERT_EQ(title.size(), 36u);
  for (const std::string& text : {std::string("Abcde"), std::string("Shine it"), title}) {
    TestMachine tm;
    const int n = static_cast<int>(text.size());
    const std::vector<std::string> frames = ShineFrames(tm, text, 3, 1);
    SCOPED_TRACE(text);
    ASSERT_EQ(frames.size(), static_cast<size_t>(8 * (n - 3)));
    auto only = [n](int light_grey, int white) {  // 1-based letters
      std::string s(n, '8');
      s[light_grey - 1] = '7';
      s[white - 1] = 'F';
      return s;
    };
    // After each whole step of the right sweep: light grey on letter i, white on i + 1.
    for (int i = 2; i <= n - 2; ++i) EXPECT_EQ(frames[4 * (i - 2) + 3], only(i, i + 1)) << "right " << i;
    // After each whole step of the left sweep: white on letter i - 2, light grey on i - 1.
    const size_t left = 4 * static_cast<size_t>(n - 3);
    for (int i = n; i >= 4; --i) EXPECT_EQ(frames[left + 4 * (n - i) + 3], only(i - 1, i - 2)) << "left " << i;
    // The end letters never shine.
    for (const std::string& f : frames) {
      EXPECT_NE(f.front(), 'F');
      EXPECT_NE(f.back(), 'F');
    }
    EXPECT_EQ(TestMachine::Colours(3, 1, n), std::string(n, '8'));
  }
}

TEST(ShineText, LastsFourPausesPerStepEachWayAndLeavesTheCursorShown) {
  struct Case {
    const char* text;
    uint64_t ms;  // 120 x (n - 3) for four letters and more
  };
  const Case cases[] = {{"", 0}, {"A", 0}, {"Abc", 0}, {"Abcd", 120}, {"Peace Dude.", 960},
                        {"A title line of thirty-six letters..", 3960}};
  for (const Case& c : cases) {
    TestMachine tm;
    SetCursorVisible(false);
    BiosSetCursorShape(0, 15);  // a block cursor before: the shine leaves the normal one
    SetForeground(14);
    const std::vector<std::string> frames = ShineFrames(tm, c.text, 10, 12);
    const int n = static_cast<int>(std::string(c.text).size());
    SCOPED_TRACE(c.text);
    const uint64_t took = g_machine.now_micros;
    EXPECT_GE(took, c.ms * 1000);
    EXPECT_LT(took, c.ms * 1000 + 100) << "only the pauses take time";
    if (n < 4) {
      EXPECT_TRUE(frames.empty());
    }
    EXPECT_TRUE(CursorShown(g_machine));
    EXPECT_EQ(g_machine.cursor.start, 6);
    EXPECT_EQ(g_machine.cursor.end, 7);
    EXPECT_EQ(TestMachine::Text(10, 12, n), c.text);
    EXPECT_EQ(TestMachine::Colours(10, 12, n), std::string(n, '8'));
    EXPECT_EQ(CursorCol(), 10 + n);
    EXPECT_EQ(CursorRow(), 12);
    EXPECT_EQ(CurrentAttribute() & 0x0F, 8);
  }
}

}  // namespace
