// The field editor on the headless machine: its edge cases as a table of key scripts, and a
// property check against a plain model of the field over long random key streams, made after
// every single key.
#include "field_editor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_machine.h"

namespace {

constexpr int kEnter = 13, kEsc = 27, kBack = 8;
// An extended key is kExt plus its scan code, which keeps Delete (83) apart from the letter 'S',
// whose character code is also 83.
constexpr int kDel = kExt + 83, kHome = kExt + 71, kEnd = kExt + 79, kF1 = kExt + 59;
constexpr int kInsert = kExt + 82;

// Cells as text with '.' for the middle dot.
std::string FieldCells(int col, int row, int count) {
  // A typed full stop would look the same as a filler dot here, so no case in the table uses one.
  std::string s = TestMachine::Text(col, row, count);
  for (char& c : s)
    if (static_cast<uint8_t>(c) == kDot) c = '.';
  return s;
}

TEST(DrawFieldText, WordShading) {
  struct Case {
    const char* text;
    const char* colours;
  };
  // A space is shaded by the letters before it, like any other. In "ab  cd" the first space is a
  // third letter and gets 8, the second follows a space and gets F, and so does the c.
  const Case cases[] = {
      {"Distro Site", "F788888F788"}, {"Israel", "F78888"}, {"a b", "F7F"},
      {"  x", "FFF"},                  {"ab  cd", "F78FF7"}, {"", ""},
  };
  for (const Case& c : cases) {
    TestMachine tm;
    MoveCursor(4, 4);
    DrawFieldText(c.text);
    const int n = static_cast<int>(std::string(c.text).size());
    EXPECT_EQ(TestMachine::Text(4, 4, n), c.text);
    EXPECT_EQ(TestMachine::Colours(4, 4, n), std::string(c.colours).substr(0, n)) << c.text;
    EXPECT_EQ(CursorCol(), 4 + n);
  }
}

// One scripted edit and the state it must leave: the returned text, the field's cells and colours,
// the cursor and the foreground. The result and the cells differ where Esc returns a text longer
// than the field can show.
struct EditCase {
  const char* name;
  const char* initial;
  int width;
  int column;
  std::vector<int> keys;
  const char* result;
  // Its length also says how many cells are compared, which may be fewer than `width` when the
  // field is cut at the right edge.
  const char* cells;    // the field afterwards, '.' for a dot
  const char* colours;  // 'F' for 15
  // May equal the number of cells, since typing the last letter moves the cursor just past the
  // field.
  int cursor;           // offset from the field's first cell
  int foreground;
  int most_letters = 255;  // what the field's text may hold, when less than its cells
};

// A letter typed over another takes the shade of the text's end: after "Israel" that is letter 7,
// so the X is drawn in 8 and turns F only when Delete redraws. A width of 10 at column 75 leaves
// 80 - 75 = 5 cells, so the sixth letter is ignored. With room for 9, "Else" takes a to e and
// drops f and g.
const EditCase kEditCases[] = {
    {"empty field: keys with nothing to act on", "", 20, 10, {kLeft, kRight, kBack, kDel, kEnter}, "",
     "....................", "88888888888888888888", 0, 8},
    {"Israel: Enter at once", "Israel", 20, 10, {kEnter}, "Israel", "Israel..............",
     "F78888" "88888888888888", 6, 8},
    {"Else: Esc gives it back, and shows it again, whatever was typed", "Else", 9, 10, {'x', 'y', kEsc}, "Else",
     "Else.....", "F78888888", 6, 8},
    {"filling the field", "", 3, 10, {'a', 'b', 'c', 'd', 'e', kEnter}, "abc", "abc", "F78", 3, 8},
    {"Backspace on the full field frees its last cell", "", 3, 10, {'a', 'b', 'c', 'd', kBack, kEnter},
     "ab", "ab.", "F78", 2, 8},
    {"Left from past the full field", "", 3, 10, {'a', 'b', 'c', kLeft, kEnter}, "abc", "abc", "F78", 2, 8},
    {"typing over the first letter takes the end's colour", "Israel", 20, 10,
     {kLeft, kLeft, kLeft, kLeft, kLeft, kLeft, 'X', kEnter}, "Xsrael", "Xsrael..............",
     "878888" "88888888888888", 1, 8},
    {"... and its own colour at the next redraw", "Israel", 20, 10,
     {kLeft, kLeft, kLeft, kLeft, kLeft, kLeft, 'X', kDel, kEnter}, "Xrael", "Xrael...............",
     "F7888" "888888888888888", 1, 8},
    {"Backspace on the first letter", "Israel", 20, 10,
     {kLeft, kLeft, kLeft, kLeft, kLeft, kLeft, kBack, kEnter}, "Israel", "Israel..............",
     "F78888" "88888888888888", 0, 8},
    {"Backspace in the middle", "Israel", 20, 10, {kLeft, kLeft, kBack, kEnter}, "Isrel",
     "Isrel...............", "F7888" "888888888888888", 3, 8},
    {"Delete in the middle", "Israel", 20, 10, {kLeft, kLeft, kDel, kEnter}, "Isral", "Isral...............",
     "F7888" "888888888888888", 4, 8},
    {"Delete after the last letter only redraws", "Israel", 20, 10, {kDel, kDel, kEnter}, "Israel",
     "Israel..............", "F78888" "88888888888888", 6, 8},
    {"Right stops after the last letter", "Israel", 20, 10, {kLeft, kLeft, kLeft, kRight, kRight, kRight, kRight, kEnter},
     "Israel", "Israel..............", "F78888" "88888888888888", 6, 8},
    {"Right stops on the last cell of a full field", "abc", 3, 10, {kLeft, kLeft, kLeft, kRight, kRight, kRight, kEnter},
     "abc", "abc", "F78", 2, 8},
    {"Esc after edits shows the first text again, the cursor where it was", "Israel", 20, 10,
     {kBack, kBack, 'x', kEsc}, "Israel", "Israel..............", "F78888" "88888888888888", 5, 8},
    {"a word's first letter leaves colour 15 set, also past Esc's redraw", "ab", 5, 10, {' ', 'c', kEsc}, "ab",
     "ab...", "F7888", 4, 15},
    {"Esc with the cursor past the first text's end leaves it on a dot", "", 8, 10, {'Z', 'e', 'd', kEsc}, "",
     "........", "88888888", 3, 8},
    {"other extended keys do nothing and never end; Insert gives no insert mode", "Else", 9, 10,
     {kUp, kDown, kHome, kEnd, kF1, kExt + 13, kExt + 27, kExt + 8, kLeft, kInsert, 'X', kEnter}, "ElsX", "ElsX.....",
     "F78888888", 4, 8},
    {"bell and line feed are not letters", "", 5, 10, {'a', 7, 10, 'b', kEnter}, "ab", "ab...", "F7888", 2, 7},
    {"other control codes are letters", "", 5, 10, {'a', 9, 3, kEnter}, "a\t\x03", "a\t\x03..", "F7888", 3, 8},
    {"a longer initial text is cut to the field, Esc gives it whole", "Israel", 3, 10, {kEsc}, "Israel", "Isr",
     "F78", 3, 8},
    {"... and Enter the part that fits", "Israel", 3, 10, {kBack, kEnter}, "Is", "Is.", "F78", 2, 8},
    {"a field reaching column 80 keeps the cell after it", "", 10, 75, {'a', 'b', 'c', 'd', 'e', 'f', kEnter},
     "abcde", "abcde", "F7888", 5, 8},
    {"a field holding fewer letters than its cells stops there, its dots stay", "", 6, 10,
     {'a', 'b', 'c', 'd', 'e', 'f', kEnter}, "abcd", "abcd..", "F78888", 4, 8, 4},
    {"... Right stops after its last letter", "abcd", 6, 10, {kLeft, kLeft, kRight, kRight, kRight, kEnter}, "abcd",
     "abcd..", "F78888", 4, 8, 4},
    {"... Backspace there frees room for one letter", "", 6, 10, {'a', 'b', 'c', 'd', 'e', kBack, 'x', 'y', kEnter},
     "abcx", "abcx..", "F78888", 4, 8, 4},
    {"... and, full, takes no letter, not even over another", "abcd", 6, 10, {kLeft, 'X', kEnter}, "abcd",
     "abcd..", "F78888", 3, 8, 4},
    {"... a longer first text is shown cut there, and Esc gives it whole", "Israel", 6, 10, {'x', kEsc}, "Israel",
     "Isra..", "F78888", 4, 8, 4},
    {"... the Else editor over a choice: Esc shows Else again", "Else", 10, 10,
     {'a', 'b', 'c', 'd', 'e', 'f', 'g', kEsc}, "Else", "Else......", "F788888888", 9, 8, 9},
};

TEST(EditField, EdgeCases) {
  constexpr int kRow = 7;
  for (const EditCase& c : kEditCases) {
    TestMachine tm;
    Script(tm.keys, c.keys);
    PString result;
    EXPECT_EQ(RunUntilExit([&] { result = EditField(c.initial, static_cast<uint8_t>(c.column), kRow,
                                                    static_cast<uint8_t>(c.width),
                                                    static_cast<uint8_t>(c.most_letters)); }),
              -1)
        << c.name;
    SCOPED_TRACE(c.name);
    // Counted from the expected cells, not from `width`, so that a field cut at column 80 is
    // compared over the cells it really has.
    const int cells = static_cast<int>(std::string(c.cells).size());
    EXPECT_EQ(result.Str(), c.result);
    EXPECT_EQ(FieldCells(c.column, kRow, cells), c.cells);
    EXPECT_EQ(TestMachine::Colours(c.column, kRow, cells), c.colours);
    EXPECT_EQ(CursorCol(), c.column + c.cursor);
    EXPECT_EQ(CursorRow(), kRow);
    EXPECT_EQ(CurrentAttribute() & 0x0F, c.foreground);
    EXPECT_EQ(tm.keys.KeysLeft(), 0u) << "the editor ended early";
    // Code 7 sent to the console would ring the bell instead of drawing, so a count of 0 shows
    // that the editor kept it back.
    EXPECT_EQ(g_machine.bells, 0u);
    // Nothing outside the field is touched, on its row or the next.
    for (int col = 1; col <= 80; ++col) {
      if (col < c.column || col >= c.column + cells) {
        EXPECT_EQ(TestMachine::Char(col, kRow), ' ') << col;
      }
    }
    // A cursor wrapped past column 80 would write its next character on this row.
    EXPECT_EQ(TestMachine::Text(1, kRow + 1, 80), std::string(80, ' '));
  }
}

// What the field should hold and show: the plain semantics of the editor's keys.
struct FieldModel {
  std::string text;
  std::string start;  // the first text as the field shows it, for Esc
  // Counted from 0, so text[p] is the letter under the cursor and text[p - 1] the one that
  // Backspace removes.
  int p = 0;
  int width = 0;
  int room = 0;  // the most letters the text may hold
  bool escaped = false;
  std::vector<uint8_t> colours;  // of the field's cells
  uint8_t foreground = 8;

  // Letter i is t[i - 1], so the two letters before it are t[i - 2] and t[i - 3]; testing i
  // against 1 and 2 first keeps both indexes from going below 0. Letter i itself is never read.
  static uint8_t ShadeAt(const std::string& t, int i) {  // i from 1
    if (i == 1 || t[i - 2] == ' ') return 15;
    if (i == 2 || t[i - 3] == ' ') return 7;
    return 8;
  }
  // Needs a text no longer than the width. The foreground ends at 8 even when the text fills the
  // field, because the editor sets the dots' colour before it counts how many to draw.
  void Redraw() {
    colours.assign(width, 8);
    for (int i = 1; i <= static_cast<int>(text.size()); ++i) colours[i - 1] = ShadeAt(text, i);
    foreground = 8;
  }
  // Applies one key; true when it ends the editor.
  bool Apply(Keystroke k) {
    const int length = static_cast<int>(text.size());
    if (k.ch == 13) return true;
    if (k.ch == 27) {  // the first text drawn again; the cursor and the colour stay
      const uint8_t kept = foreground;
      text = start;
      Redraw();
      foreground = kept;
      escaped = true;
      return true;
    }
    if (k.ch == 8) {
      // At offset 0 Backspace does not even redraw, so a letter typed over earlier keeps the
      // colour it was typed in.
      if (p >= 1) {
        text.erase(p - 1, 1);
        Redraw();
        --p;
      }
    } else if (k.ch == 0) {
      if (k.scan == 75 && p > 0) --p;
      // Right stops on the last cell although typing can go one further: in a full field of 3
      // cells the offset reaches 3 by typing, but only 2 by Right.
      if (k.scan == 77 && p + 1 < width && p < length) ++p;
      // Delete redraws even with nothing to remove, which gives typed-over letters their own
      // colours and sets the foreground back to 8.
      if (k.scan == 83) {
        if (p < length) text.erase(p, 1);
        Redraw();
      }
    } else if (k.ch != 7 && k.ch != 10 && length < room) {
      // The 'x' only stands in the place of the letter to come; the shade depends on the letters
      // before it. The room test above also keeps p below the width, so colours[p] exists.
      foreground = ShadeAt(text + 'x', length + 1);
      colours[p] = foreground;
      if (p < length)
        text[p] = static_cast<char>(k.ch);
      else
        text += static_cast<char>(k.ch);
      ++p;
    }
    return false;
  }
};

TEST(EditField, MatchesTheModelAfterEveryKeyOfRandomStreams) {
  // The fixed seed makes each run type the same keys, so a failing session can be repeated.
  std::mt19937 rng(20240611);
  auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  constexpr int kRow = 12;
  // The backdrop's foreground 14 is none of the editor's colours (15, 7 and 8), so a field cell
  // that was never drawn fails the attribute check.
  constexpr uint8_t kBackdrop = 'z', kBackdropAttr = 0x1E;
  int keys_given = 0, checks = 0, sessions = 0;
  while (keys_given < 40000) {
    TestMachine tm;
    KeyByKey feed;
    StartHost(&feed, ClockKind::kVirtual);
    for (int i = 0; i < kScreenBytes; i += 2) {
      VideoCells[i] = kBackdrop;
      VideoCells[i + 1] = kBackdropAttr;
    }
    // Any column: a field that would reach column 80 or beyond keeps to the cells before it.
    FieldModel model;
    const int width = 1 + below(30);
    const int column = 1 + below(80);
    // The same cut the editor makes. Column 80 leaves a width of 0: the field then has no cells,
    // takes no letter, and the cursor must stay where it is.
    model.width = std::min(width, 80 - column);
    // Now and then a field that holds fewer letters than it has cells.
    const int most_letters = below(3) == 0 ? 1 + below(width) : 255;
    model.room = std::min(model.width, most_letters);
    std::string initial;
    // The length is drawn once, from 0 to `width`, so the text may be longer than the field can
    // hold. A third of the letters are spaces, which makes many word starts and double spaces.
    for (int i = below(width + 1); i > 0; --i) initial += static_cast<char>(below(3) == 0 ? ' ' : 'a' + below(26));
    model.start = initial.substr(0, model.room);
    model.text = model.start;
    model.p = static_cast<int>(model.text.size());
    model.Redraw();
    const int session_keys = 1 + below(400);
    int given = 0;
    bool ended = false;
    uint8_t last_code = 0;

    // A failed ASSERT in here leaves only this lambda, not the test, so whoever calls it has to
    // look at HasFatalFailure before going on.
    auto check = [&] {
      const int length = static_cast<int>(model.text.size());
      ASSERT_LE(0, model.p);
      if (!model.escaped) {
        ASSERT_LE(model.p, length);  // past Esc the field may show a shorter text than was typed
      }
      ASSERT_LE(model.p, model.width);
      ASSERT_LE(length, model.room);
      ASSERT_EQ(CursorRow(), kRow);
      ASSERT_EQ(CursorCol(), column + model.p) << "the cursor left its place";
      for (int i = 0; i < model.width; ++i) {
        const uint8_t want = i < length ? static_cast<uint8_t>(model.text[i]) : kDot;
        ASSERT_EQ(TestMachine::Char(column + i, kRow), want) << "cell " << i;
        // The whole attribute byte is compared: 0x10 is background 1, set before the editor
        // starts, so this also shows that the editor changes only the foreground.
        ASSERT_EQ(TestMachine::Attr(column + i, kRow), 0x10 | model.colours[i]) << "cell " << i;
      }
      for (int col = 1; col <= 80; ++col) {
        if (col < column || col >= column + model.width) {
          ASSERT_EQ(TestMachine::Char(col, kRow), kBackdrop) << col;
        }
      }
      ASSERT_EQ(TestMachine::Char(1, kRow + 1), kBackdrop);
      ASSERT_EQ(CurrentAttribute() & 0x0F, model.foreground);
      ++checks;
    };

    // The editor asks for a key once it has finished the one before, so the check on entry
    // compares the screen with the model after each key. The first call checks the opening draw.
    feed.next = [&]() -> Keystroke {
      check();
      // Ends the run if the editor still asks after Enter or Esc, or once a check has failed;
      // otherwise it would go on reading keys.
      if (ended || ::testing::Test::HasFatalFailure()) throw ScriptExhausted{};
      Keystroke k{0, 0};
      const int kind = below(100);
      if (given + 1 >= session_keys) {
        k.ch = below(2) ? 13 : 27;
      } else if (kind < 40) {
        // Codes 32 to 255 include 250, the filler's own code, which counts as a letter when it is
        // typed.
        k.ch = static_cast<uint8_t>(32 + below(224));  // printable, and code page 437's upper half
      } else if (kind < 50) {
        // Backspace, Enter and Esc are drawn again: Backspace has its own share below, and the
        // other two would end the session early.
        do k.ch = static_cast<uint8_t>(1 + below(31));
        while (k.ch == 8 || k.ch == 13 || k.ch == 27);  // control codes, bell and line feed among them
      } else if (kind < 62) {
        k.ch = 8;
      } else {
        // 13, 27 and 8 here are scan codes, which must not act as Enter, Esc or Backspace. The
        // editor reads the scan code apart from the character code, unlike the list chooser, where
        // an extended 13 or 27 does end the choice.
        static constexpr uint8_t kScans[] = {75, 77, 83, 75, 77, 83, 72, 80, 71, 79, 59, 13, 27, 8, 255};
        k.scan = kScans[below(sizeof kScans)];
      }
      // The model takes the key before the editor sees it, so by the next call both have applied
      // the same keys.
      ended = model.Apply(k);
      last_code = k.ch;
      ++given;
      return k;
    };

    SetBackground(1);
    SetForeground(14);
    PString result;
    const int exit = RunUntilExit([&] {
      // The width, the limit and the text go in uncut, so that the editor's own cutting is
      // compared with the model's.
      result = EditField(PString(initial), static_cast<uint8_t>(column), kRow, static_cast<uint8_t>(width),
                         static_cast<uint8_t>(most_letters));
    });
    SCOPED_TRACE("session " + std::to_string(sessions));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(exit, -1);
    // No key is asked for after the last one, so the state it leaves has to be checked here.
    check();  // Enter touches nothing, Esc shows the first text again
    ASSERT_TRUE(ended);
    // After Esc the model's text is the first text as cut to the field, while the editor must
    // return the uncut one, hence the choice by the last key.
    ASSERT_EQ(result.Str(), last_code == 13 ? model.text : initial);
    keys_given += given;
    ++sessions;
  }
  // Each key has one check before it and each session one after it, so the checks should come to
  // the keys plus the sessions.
  EXPECT_GE(checks, keys_given);
  std::printf("%d sessions, %d keys, %d checks\n", sessions, keys_given, checks);
}

}  // namespace
