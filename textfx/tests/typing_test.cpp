// The typing effect on the headless machine: the typo and its correction over many seeds, the
// pace on the machine's clock, the spinner, short texts, the row end, and the bulleted lines.
#include "typing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_machine.h"

namespace {

constexpr uint64_t kMs = 1000;  // machine time is in microseconds
constexpr const char* kLongLine = "Now send \"Apply.Frm\" File to the apply Hq .....";  // 47

// What the generator will give TypeText for a text of n letters from a seed: the typo's
// position (0 for none), the wrong letter, and the number that follows the typing's draws.
struct Plan {
  int typo;
  uint8_t wrong;
  uint16_t after;
};
Plan PlanFor(uint32_t seed, int n) {
  SeedRandom(seed);
  int position = RandomBelow(static_cast<uint16_t>(n - 7)) + 1;
  bool typo = RandomBelow(5) == 2;
  Plan plan{0, 0, 0};
  if (typo) {
    plan.typo = position;
    plan.wrong = static_cast<uint8_t>('a' + RandomBelow(25));
  }
  plan.after = RandomBelow(60000);
  SeedRandom(seed);
  return plan;
}

// One display frame as the headless frontend saw it: the time and a stretch of one row.
struct Frame {
  uint64_t micros;
  std::string cells;
  int cursor_col;
};

void WatchRow(TestMachine& tm, std::vector<Frame>& frames, int col, int row, int count) {
  tm.keys.on_frame = [&frames, col, row, count](const Machine& m) {
    frames.push_back({m.now_micros, TestMachine::Text(col, row, count), CursorCol()});
  };
}

TEST(TypeText, EveryTextEndsCorrectWithItsTypoCorrectedInPlace) {
  const std::string base = kLongLine;
  ASSERT_EQ(base.size(), 47u);
  int typos = 0;
  std::vector<bool> seen_at(48, false);
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    const int n = 8 + static_cast<int>(seed % 40);
    const std::string text = base.substr(0, n);
    TestMachine tm;
    const Plan plan = PlanFor(seed, n);
    std::vector<Frame> frames;
    WatchRow(tm, frames, 1, 19, n);
    MoveCursor(1, 19);
    const uint64_t start = g_machine.now_micros;
    TypeText(5, PString(text));
    const uint64_t took = g_machine.now_micros - start;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", n " + std::to_string(n));

    ASSERT_EQ(TestMachine::Text(1, 19, n), text);
    ASSERT_EQ(TestMachine::Char(n + 1, 19), ' ');
    ASSERT_EQ(CursorCol(), n + 1);
    ASSERT_EQ(RandomBelow(60000), plan.after) << "the typing drew a different count of numbers";
    if (plan.typo == 0) {
      ASSERT_EQ(took, static_cast<uint64_t>(n) * 30 * kMs);
      continue;
    }
    ++typos;
    const int p = plan.typo;
    ASSERT_GE(p, 1);
    ASSERT_LE(p, n - 7);
    seen_at[p] = true;
    // Five rub-out pauses and four letters typed again.
    ASSERT_EQ(took, static_cast<uint64_t>(n + 4) * 30 * kMs + 1250 * kMs);
    // The typist notices after letter p + 4; in the last pause the four letters are gone and
    // the cursor rests on the wrong letter.
    const uint64_t noticed = start + static_cast<uint64_t>(p + 4) * 30 * kMs;
    std::string resting = base.substr(0, p - 1) + static_cast<char>(plan.wrong) + "    ";
    resting += std::string(n - resting.size(), ' ');
    int checked = 0;
    for (const Frame& f : frames) {
      if (f.micros <= noticed + 1000 * kMs || f.micros > noticed + 1250 * kMs) continue;
      ASSERT_EQ(f.cells, resting);
      ASSERT_EQ(f.cursor_col, p);
      ++checked;
    }
    ASSERT_GT(checked, 0);
    // In the first pause only the fourth letter after the typo has gone.
    checked = 0;
    for (const Frame& f : frames) {
      if (f.micros <= noticed || f.micros > noticed + 250 * kMs) continue;
      ASSERT_EQ(f.cells.substr(0, p + 4), base.substr(0, p - 1) + static_cast<char>(plan.wrong) +
                                              base.substr(p, 3) + " ");
      ++checked;
    }
    ASSERT_GT(checked, 0);
  }
  // About one text in five, and every position the shortest texts allow.
  EXPECT_GT(typos, 300);
  EXPECT_LT(typos, 500);
  for (int p = 1; p <= 20; ++p) EXPECT_TRUE(seen_at[p]) << "no typo seen at letter " << p;
}

TEST(TypeText, ABreakDuringTheCorrectionEndsTheRunAtOnce) {
  const std::string text = kLongLine;
  uint32_t seed = 1;
  while (PlanFor(seed, static_cast<int>(text.size())).typo == 0) ++seed;
  const Plan plan = PlanFor(seed, static_cast<int>(text.size()));
  TestMachine tm;
  SeedRandom(seed);
  MoveCursor(1, 19);
  // The break comes with the frame that shows the cursor moved back onto the typo, 1000 ms into
  // the correction: its last pause, which no write ends, follows.
  const uint64_t last_pause = g_machine.now_micros + static_cast<uint64_t>(plan.typo + 4) * 30 * kMs + 1000 * kMs;
  uint64_t pressed_at = 0;
  tm.keys.on_frame = [&](const Machine& m) {
    if (pressed_at == 0 && m.now_micros >= last_pause - 240 * kMs) {
      pressed_at = m.now_micros;
      PressCtrlBreak(g_machine);
    }
  };
  int code = RunUntilExit([&] { TypeText(5, PString(text)); });
  ASSERT_NE(pressed_at, 0u);
  EXPECT_EQ(code, 255);
  EXPECT_LT(g_machine.now_micros - pressed_at, 20 * kMs) << "machine microseconds to the end";
}

TEST(TypeText, EachLetterTakesSixPauses) {
  struct Case {
    uint16_t pause;
    const char* text;
  };
  // Texts under eight letters never get a typo, so the pace is the spinner's alone.
  const Case cases[] = {{0, "Peace"}, {1, "Peace"}, {5, "Dude."}, {20, "Dude. P"}, {250, "ab"}};
  for (const Case& c : cases) {
    TestMachine tm;
    MoveCursor(5, 5);
    const uint64_t start = g_machine.now_micros;
    TypeText(c.pause, c.text);
    const int n = static_cast<int>(std::string(c.text).size());
    EXPECT_EQ(g_machine.now_micros - start, static_cast<uint64_t>(n) * 6 * c.pause * kMs) << c.text;
    EXPECT_EQ(TestMachine::Text(5, 5, n), c.text);
  }
}

TEST(TypeText, SpinnerTurnsInTheLettersCellBeforeTheLetter) {
  TestMachine tm;
  std::string seen;
  tm.keys.on_frame = [&seen](const Machine&) {
    char c = static_cast<char>(TestMachine::Char(10, 5));
    if (seen.empty() || seen.back() != c) seen += c;
  };
  MoveCursor(10, 5);
  TypeText(100, "Q");
  DelayMs(100);  // one more frame, to see the letter
  EXPECT_EQ(seen, "\\|/-\\|Q");
}

TEST(TypeText, SpinnerFramesAreWrittenEvenWithoutPause) {
  // In the bottom-right cell every write scrolls the screen, which counts the writes.
  TestMachine tm;
  MoveCursor(80, 25);
  const uint64_t scrolls = g_machine.scroll_count;
  TypeText(0, "x");
  EXPECT_EQ(g_machine.scroll_count - scrolls, 7u);
  EXPECT_EQ(g_machine.now_micros, 0u);
}

TEST(TypeText, ShortTextsAreTypedWithoutTypoAndStillDrawTwoNumbers) {
  for (int n = 0; n <= 7; ++n) {
    for (uint32_t seed = 1; seed <= 50; ++seed) {
      TestMachine tm;
      SeedRandom(seed);
      RandomBelow(1);
      RandomBelow(1);
      const uint16_t after = RandomBelow(60000);
      SeedRandom(seed);
      const std::string text = std::string(kLongLine).substr(0, n);
      MoveCursor(3, 7);
      const uint64_t start = g_machine.now_micros;
      TypeText(5, PString(text));
      ASSERT_EQ(TestMachine::Text(3, 7, n + 1), text + " ") << n;
      ASSERT_EQ(CursorCol(), 3 + n);
      ASSERT_EQ(g_machine.now_micros - start, static_cast<uint64_t>(n) * 30 * kMs);
      ASSERT_EQ(RandomBelow(60000), after) << n;
    }
  }
}

// A typo that the row end would split from the four letters after it is not made: the text is
// typed plain and no wrong letter is drawn.
TEST(TypeText, TypoIsMadeOnlyWhereItsCorrectionStaysOnTheRow) {
  const std::string text = "Peace Dude. Peace Dude.";  // 23 letters
  const int n = static_cast<int>(text.size());
  uint32_t seed = 1;
  while (PlanFor(seed, n).typo != 3) ++seed;
  struct Case {
    int start_col;  // the typo lands at start_col + 2
    bool typo_made;
  };
  const Case cases[] = {{73, true}, {74, false}, {78, false}, {10, true}};
  for (const Case& c : cases) {
    TestMachine tm;
    const Plan plan = PlanFor(seed, n);
    MoveCursor(static_cast<uint8_t>(c.start_col), 10);
    const uint64_t start = g_machine.now_micros;
    TypeText(5, PString(text));
    const uint64_t took = g_machine.now_micros - start;
    SCOPED_TRACE(c.start_col);
    const int first_row = std::min(81 - c.start_col, n);
    EXPECT_EQ(TestMachine::Text(c.start_col, 10, first_row), text.substr(0, first_row));
    if (first_row < n) {
      EXPECT_EQ(TestMachine::Text(1, 11, n - first_row), text.substr(first_row));
    }
    const uint16_t next = RandomBelow(60000);
    if (c.typo_made) {
      EXPECT_EQ(took, static_cast<uint64_t>(n + 4) * 30 * kMs + 1250 * kMs);
      EXPECT_EQ(next, plan.after);
    } else {
      EXPECT_EQ(took, static_cast<uint64_t>(n) * 30 * kMs);
      SeedRandom(seed);
      RandomBelow(static_cast<uint16_t>(n - 7));
      RandomBelow(5);
      EXPECT_EQ(next, RandomBelow(60000)) << "no wrong letter should have been drawn";
    }
  }
}

TEST(TypeLine, BulletsAndShadesByKind) {
  struct Case {
    Bullet kind;
    int bullet_colour;  // -1: no bullet
    uint8_t mark;
  };
  // Values outside the enum draw no bullet either.
  auto other = [](int16_t v) { return static_cast<Bullet>(v); };
  const Case cases[] = {{Bullet::kRedDot, 4, 0xFA}, {Bullet::kBlueSquare, 1, 0xFE}, {Bullet::kNone, -1, 0},
                        {other(3), -1, 0},          {other(5), -1, 0},            {other(9), -1, 0},
                        {other(-1), -1, 0}};
  const std::string text = "Peace Dude.";
  for (const Case& c : cases) {
    for (bool line_end : {false, true}) {
      TestMachine tm;
      SetBackground(1);
      SetForeground(14);
      MoveCursor(12, 13);
      if (line_end)
        TypeLine(PString(text), c.kind);
      else
        TypeLineNoEnd(PString(text), c.kind);
      SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + (line_end ? " TypeLine" : " TypeLineNoEnd"));
      int col = 12;
      if (c.bullet_colour >= 0) {
        EXPECT_EQ(TestMachine::Char(12, 13), c.mark);
        EXPECT_EQ(TestMachine::Fg(12, 13), c.bullet_colour);
        EXPECT_EQ(TestMachine::Char(13, 13), ' ');
        EXPECT_EQ(TestMachine::Fg(13, 13), c.bullet_colour);
        col = 14;
      }
      EXPECT_EQ(TestMachine::Text(col, 13, 11), text);
      for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(TestMachine::Fg(col + i, 13), i == 0 ? 15 : i == 1 ? 7 : 8) << i;
        EXPECT_EQ(TestMachine::Attr(col + i, 13) >> 4, 1) << "background kept";
      }
      EXPECT_EQ(CurrentAttribute(), 0x18);
      if (line_end) {
        EXPECT_EQ(CursorCol(), 1);
        EXPECT_EQ(CursorRow(), 14);
      } else {
        EXPECT_EQ(CursorCol(), col + 11);
        EXPECT_EQ(CursorRow(), 13);
      }
    }
  }
}

TEST(TypeLine, FirstTwoLettersAppearAtOnceAndTheRestIsTyped) {
  TestMachine tm;
  uint32_t seed = 1;
  while (PlanFor(seed, 9).typo != 0) ++seed;  // leaves the generator seeded with it
  std::vector<Frame> frames;
  WatchRow(tm, frames, 1, 1, 11);
  TypeLineNoEnd("Peace Dude.", Bullet::kNone);
  EXPECT_EQ(g_machine.now_micros, 9u * 30 * kMs);
  ASSERT_FALSE(frames.empty());
  // The first frame, 14 ms in, shows both first letters and the spinner after them.
  EXPECT_EQ(frames.front().cells.substr(0, 2), "Pe");
  EXPECT_NE(std::string("\\|/-").find(frames.front().cells[2]), std::string::npos);
}

TEST(TypeLine, TextsUnderTwoLetters) {
  struct Case {
    const char* text;
    Bullet kind;
    const char* cells;  // from column 1
    const char* colours;
  };
  const Case cases[] = {
      {"", Bullet::kNone, "  ", "77"},         {"A", Bullet::kNone, "A ", "F7"},
      {"AB", Bullet::kNone, "AB ", "F77"},     {"", Bullet::kRedDot, "\xFA  ", "447"},
      {"A", Bullet::kBlueSquare, "\xFE A ", "11F7"}, {"ABC", Bullet::kNone, "ABC", "F78"},
  };
  for (const Case& c : cases) {
    TestMachine tm;
    SeedRandom(9);
    RandomBelow(1);
    RandomBelow(1);
    const uint16_t after = RandomBelow(60000);
    SeedRandom(9);
    TypeLineNoEnd(c.text, c.kind);
    const std::string cells = c.cells;
    EXPECT_EQ(TestMachine::Text(1, 1, static_cast<int>(cells.size())), cells) << c.text;
    for (size_t i = 0; i < cells.size(); ++i) {
      int want = c.colours[i] == 'F' ? 15 : c.colours[i] - '0';
      EXPECT_EQ(TestMachine::Fg(static_cast<int>(i) + 1, 1), want) << c.text << " cell " << i;
    }
    EXPECT_EQ(CurrentAttribute() & 0x0F, 8);
    EXPECT_EQ(RandomBelow(60000), after) << "two numbers drawn for the empty rest";
  }
}

}  // namespace
