// Whole runs of the program in-process: scripted keys on the virtual clock, from the DOS screen
// to the farewell, with the form file written into a fresh directory and decoded.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "assets.h"
#include "images.h"
#include "palette.h"
#include "record.h"
#include "role_forms.h"
#include "run.h"
#include "temp_folder.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

// A DOS screen to start from: a prompt and some lines of text, the cursor after the prompt.
void DrawDosScreen(int cursor_row) {
  for (int row = 1; row <= 25; ++row) {
    std::string line = "DOS line " + std::to_string(row);
    for (size_t i = 0; i < line.size(); ++i) {
      VideoCells[((row - 1) * 80 + static_cast<int>(i)) * 2] = static_cast<uint8_t>(line[i]);
      VideoCells[((row - 1) * 80 + static_cast<int>(i)) * 2 + 1] = 0x07;
    }
  }
  g_machine.cursor.col = 3;
  g_machine.cursor.row = static_cast<uint8_t>(cursor_row - 1);
}

// What each frame showed, for checking the course of the run afterwards.
struct FrameLog {
  int min_height = 16;
  std::vector<int> heights;
  bool saw_unfaded_picture = false;
  std::string unfaded;
};

// One whole run in a directory of its own.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "applyform-no-such-driver", 1);  // a PC without a sound card
    dir_.Enter();
    ResetRunState();
    SetTodayDateForTests({1996, 3, 5, 2});
  }
  void TearDown() override {
    SetTodayDateForTests({0, 0, 0, 0});
    ResetRunState();
  }

  // Runs the program to its end with the machine's script; gives the exit code.
  int Run(int dos_cursor_row = 10) {
    DrawDosScreen(dos_cursor_row);
    StartConsole();
    std::memcpy(dos_cells_, VideoCells, kScreenBytes);
    ReadPalette(dos_palette_);
    return RunUntilExit([] { RunApplyForm(); });
  }

  ApplyRecordBytes ReadForm() {
    ApplyRecordBytes r{};
    std::ifstream in("Apply.frm", std::ios::binary);
    in.read(reinterpret_cast<char*>(r.bytes), kApplyRecordBytes);
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(kApplyRecordBytes));
    ScrambleRecord(r);
    return r;
  }

  TestMachine m_;
  uint8_t dos_cells_[kScreenBytes];
  Palette dos_palette_;
  TempFolder dir_{"applyform-run"};
};

TEST_F(RunTest, EscInTheMenuKeepsTheEarlierFormAndLeavesTheDosScreen) {
  { std::ofstream("Apply.frm") << "an earlier form"; }
  int min_height = 16;
  m_.keys.on_frame = [&](const Machine& mm) { min_height = std::min(min_height, CellHeight(mm)); };
  m_.keys.Esc();
  EXPECT_EQ(Run(10), 0);
  std::ifstream in("Apply.frm", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "an earlier form");
  EXPECT_EQ(FormNotStoredReason(), nullptr) << "nothing to report after Esc";
  EXPECT_EQ(min_height, 16) << "no squash";
  EXPECT_EQ(g_machine.crtc.max_scan_line, 15);
  // The DOS screen is back, with the exit credit typed on the line under the old cursor.
  for (int row = 1; row <= 25; ++row) {
    if (row == 11) continue;
    EXPECT_EQ(std::memcmp(VideoCells + (row - 1) * 160, dos_cells_ + (row - 1) * 160, 160), 0) << row;
  }
  EXPECT_EQ(TestMachine::Text(1, 11, 30), kExitCredit.Str());
  EXPECT_EQ(CursorCol(), 31);
  EXPECT_EQ(CursorRow(), 11);
  EXPECT_TRUE(g_machine.dos_screen_restored);
  Palette now;
  ReadPalette(now);
  EXPECT_EQ(now, dos_palette_) << "the DOS palette is on the DAC";
  EXPECT_EQ(m_.keys.KeysLeft(), 0u);
}

TEST_F(RunTest, CreditOnTheLastRowScrollsTheRestoredScreen) {
  m_.keys.Esc();
  EXPECT_EQ(Run(25), 0);
  EXPECT_EQ(TestMachine::Text(1, 1, 10), "DOS line 2") << "the screen moved up one row";
  EXPECT_EQ(TestMachine::Text(1, 24, 11), "DOS line 25");
  EXPECT_EQ(TestMachine::Text(1, 25, 30), kExitCredit.Str());
}

TEST_F(RunTest, MenuKeysMoveTheHighlightWithoutWrapping) {
  const struct {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> keys;  // (code, scan): code 0 is extended
    const char* role;
  } cases[] = {
      {"Enter at once", {}, "Coder"},
      {"Up on Coder stays", {{0, 72}, {0, 72}}, "Coder"},
      {"Down twice", {{0, 80}, {0, 80}}, "Tracker"},
      {"Down past Distro Site stays", {{0, 80}, {0, 80}, {0, 80}, {0, 80}, {0, 80}, {0, 80}, {0, 80}}, "Distro Site"},
      {"Down, Down, Up", {{0, 80}, {0, 80}, {0, 72}}, "Artist"},
      {"letters, digits, plus and minus do nothing", {{'a', 0}, {'5', 0}, {'+', 0}, {'-', 0}, {8, 0}}, "Coder"},
      {"left and right only redraw", {{0, 80}, {0, 75}, {0, 77}}, "Artist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRunState();
    TestMachine m;
    for (auto [code, scan] : c.keys) {
      if (code == 0) m.keys.Extended(scan);
      else m.keys.Key(code);
    }
    m.keys.Enter();
    // Every question with Enter, then the closing key: more Enters than any form needs.
    for (int i = 0; i < 14; ++i) m.keys.Enter();
    DrawDosScreen(10);
    StartConsole();
    int code = RunUntilExit([] { RunApplyForm(); });
    EXPECT_EQ(code, 0);
    ApplyRecordBytes r = ReadForm();
    EXPECT_EQ(FieldText(r, Field::kRoleName).Str(), c.role);
  }
}

TEST_F(RunTest, MenuShowsThePromptNamesAndTheShadedHighlight) {
  // Watch the frame where the menu waits for its first key: the cursor is hidden there.
  bool seen = false;
  m_.keys.on_frame = [&](const Machine& mm) {
    if (seen || CursorShown(mm) || TestMachine::Text(30, 15, 5) != "Coder") return;
    if (TestMachine::Text(12, 13, 20) != "Choose Apply Form : ") return;
    seen = true;
    const int coder[5] = {15, 7, 8, 7, 15};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(TestMachine::Fg(30 + i, 15), coder[i]) << i;
    const char* names[] = {"Artist", "Tracker", "Courier", "Supplier", "Distro Site"};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(TestMachine::Text(30, 16 + i, static_cast<int>(std::strlen(names[i]))), names[i]);
      EXPECT_EQ(TestMachine::Fg(30, 16 + i), 8);
    }
  };
  m_.keys.KeyAt(20000000, 27);  // Esc, well after the menu has come up
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(seen);
}

TEST_F(RunTest, SquashShrinksTheCellsThenTheFormComesBackFullHeight) {
  std::vector<int> heights;
  m_.keys.on_frame = [&](const Machine& mm) {
    int h = CellHeight(mm);
    if (heights.empty() || heights.back() != h) heights.push_back(h);
  };
  for (int i = 0; i < 10; ++i) m_.keys.Enter();
  EXPECT_EQ(Run(), 0);
  ASSERT_GE(heights.size(), 3u);
  EXPECT_EQ(heights.front(), 16);
  EXPECT_EQ(heights.back(), 16);
  auto lowest = std::min_element(heights.begin(), heights.end());
  EXPECT_EQ(*lowest, 1);
  EXPECT_TRUE(std::is_sorted(heights.begin(), lowest, std::greater<int>())) << "shrinking only";
}

// Every picture appears only through the fade after it: at the first frame that shows it, the
// DAC is no further from black (or, for the menu, solid blue) than the passes since the frame
// before could have moved it.
TEST_F(RunTest, NoPictureIsSeenBeingDrawn) {
  struct Shown {
    ScreenImage image;
    const char* name;
    bool from_blue;
    bool seen;
  } pictures[] = {{TitleImage(), "title", false, false},  {MenuImage(), "menu", true, false},
                  {RoleImage(1), "coder", false, false},  {ClosingImage(), "closing", false, false}};
  uint64_t writes_before = 0;
  m_.keys.on_frame = [&](const Machine& mm) {
    for (Shown& p : pictures) {
      // Compare the rows the program writes no text on.
      bool shows = std::memcmp(mm.memory, p.image.bytes, 160 * 8) == 0;
      if (!shows || p.seen) continue;
      p.seen = true;
      int passes = static_cast<int>((mm.dac.entry_writes - writes_before) / 256 + 1);
      int worst = 0;
      for (int e = 0; e < 256; ++e)
        for (int c = 0; c < 3; ++c) {
          int base = (p.from_blue && c == 2) ? 63 : 0;
          worst = std::max(worst, std::abs(mm.dac.entries[e][c] - base));
        }
      EXPECT_LE(worst, passes) << p.name << " was drawn while the palette showed colours";
    }
    writes_before = mm.dac.entry_writes;
  };
  for (int i = 0; i < 10; ++i) m_.keys.Enter();
  EXPECT_EQ(Run(), 0);
  for (const Shown& p : pictures) EXPECT_TRUE(p.seen) << p.name;
  Palette end;
  ReadPalette(end);
  EXPECT_EQ(end, dos_palette_) << "the DOS palette at the end";
  EXPECT_EQ(CurrentRun.dos_palette, dos_palette_);
}

TEST_F(RunTest, ClosingLinesAreTypedUnderThePicture) {
  bool checked = false;
  for (int i = 0; i < 9; ++i) m_.keys.Enter();
  m_.keys.KeyAt(60000000, 0, 59);  // F1, long after the lines are typed: it goes on as any key
  m_.keys.on_frame = [&](const Machine& mm) {
    if (checked || mm.keyboard.count != 0 || m_.keys.KeysLeft() != 1) return;
    if (TestMachine::Text(1, 22, 11) != "Peace Dude.") return;
    checked = true;
    EXPECT_EQ(TestMachine::Text(1, 19, 46), kClosingCredit.Str());
    EXPECT_EQ(TestMachine::Text(1, 20, 47), "Now send \"Apply.Frm\" File to the apply Hq .....");
    EXPECT_EQ(TestMachine::Fg(1, 19), 15);
    EXPECT_EQ(TestMachine::Fg(2, 19), 7);
    EXPECT_EQ(TestMachine::Fg(3, 19), 8);
    EXPECT_EQ(CursorCol(), 1);
    EXPECT_EQ(CursorRow(), 24);
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(fs::file_size("Apply.frm"), 418u);
}

TEST_F(RunTest, CtrlBreakInTheFormEndsWith255AndAnEmptyFile) {
  m_.keys.Enter().Type("Dana").CtrlBreak();
  EXPECT_EQ(Run(), 255);
  EXPECT_EQ(fs::file_size("Apply.frm"), 0u);
  EXPECT_FALSE(g_machine.dos_screen_restored) << "no farewell on a break";
}

// A break in the waits that write no text (the squash, the form's fade-in, the closing fade)
// ends the run at once through the break path, as it does while typing or waiting for a key.
TEST_F(RunTest, CtrlBreakInTheSquashAndTheFadesEndsTheRunAtOnce) {
  auto shows = [](const Machine& mm, const ScreenImage& image) {
    return std::memcmp(mm.memory, image.bytes, 160 * 8) == 0;  // rows no text is written on
  };
  const struct {
    const char* name;
    std::function<bool(const Machine&)> now;  // whether the break is pressed at this frame
    uintmax_t form_bytes;                     // Apply.frm afterwards
  } cases[] = {
      {"squash", [](const Machine& mm) { return CellHeight(mm) < 12; }, 0},
      {"form fading in",
       [&](const Machine& mm) {
         return CellHeight(mm) == 16 && shows(mm, RoleImage(1)) && mm.dac.entries[7][0] > 3 &&
                mm.dac.entries[7][0] < 20;
       },
       0},
      {"closing fade",
       [&](const Machine& mm) {
         // The closing lines stand and the picture fades out: the closing key has been read.
         return shows(mm, ClosingImage()) && TestMachine::Text(1, 22, 11) == "Peace Dude." &&
                mm.dac.entries[7][0] < 40;
       },
       418},
  };
  for (const auto& c : cases) {
    fs::remove("Apply.frm");
    ResetRunState();
    TestMachine m;
    uint64_t pressed_at = 0;
    m.keys.on_frame = [&](const Machine& mm) {
      if (pressed_at != 0 || !c.now(mm)) return;
      pressed_at = mm.now_micros;
      PressCtrlBreak(g_machine);
    };
    for (int i = 0; i < 10; ++i) m.keys.Enter();  // the Coder's whole form and the closing key
    DrawDosScreen(10);
    StartConsole();
    int code = RunUntilExit([] { RunApplyForm(); });
    ASSERT_NE(pressed_at, 0u) << c.name << ": the run never got there";
    EXPECT_EQ(code, 255) << c.name;
    EXPECT_LT(g_machine.now_micros - pressed_at, 100000u) << c.name << ": machine microseconds to the end";
    EXPECT_FALSE(g_machine.dos_screen_restored) << c.name << ": no farewell on a break";
    EXPECT_EQ(fs::file_size("Apply.frm"), c.form_bytes) << c.name;
  }
}

TEST(ShowImage, CopiesThePictureAndClearsTheRestOfTheScreenOnly) {
  static uint8_t full[kScreenBytes];
  for (int i = 0; i < kScreenBytes; ++i) full[i] = static_cast<uint8_t>(i % 251 + 1);
  const struct {
    uint16_t size;
  } cases[] = {{4000}, {0}, {3032}, {2}};
  for (auto c : cases) {
    TestMachine m;
    std::memset(VideoCells, 0xCC, kDisplayMemoryBytes);
    MoveCursor(7, 7);
    SetForeground(14);
    uint8_t attribute = CurrentAttribute();
    ShowImage(full, c.size);
    EXPECT_EQ(std::memcmp(VideoCells, full, c.size), 0) << c.size;
    for (int i = c.size; i < kScreenBytes; ++i) ASSERT_EQ(VideoCells[i], 0) << c.size << " at " << i;
    EXPECT_EQ(VideoCells[kScreenBytes], 0xCC) << "nothing past the 4000th byte";
    EXPECT_EQ(CursorCol(), 7);
    EXPECT_EQ(CurrentAttribute(), attribute);
  }
}

TEST_F(RunTest, TheCreditsHaveTheirLengths) {
  EXPECT_EQ(kTitleLine.length, 36);
  EXPECT_EQ(kClosingCredit.length, 46);
  EXPECT_EQ(kExitCredit.length, 30);
}

// --- A form file that cannot be written changes nothing else ------------------------------

// One number for everything the frames of a run showed: cells, colours, cursor, cell height
// and when each frame came.
uint64_t DigestOfRun(const std::function<void()>& prepare, int* exit_code) {
  ResetRunState();
  TestMachine m;
  uint64_t digest = 1469598103934665603ull;
  auto mix = [&digest](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) digest = (digest ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  };
  m.keys.on_frame = [&](const Machine& mm) {
    mix(mm.memory, kScreenBytes);
    mix(mm.dac.rgb24, sizeof mm.dac.rgb24);
    mix(&mm.dac.pixel_mask, 1);
    mix(&mm.crtc.max_scan_line, 1);
    mix(&mm.cursor, sizeof mm.cursor);
    mix(&mm.now_micros, sizeof mm.now_micros);
  };
  m.keys.Down().Enter().Type("Kim\r\r\r\r\r\r<\r\r");
  m.keys.Key(' ');
  prepare();
  DrawDosScreen(10);
  StartConsole();
  *exit_code = RunUntilExit([] { RunApplyForm(); });
  return digest;
}

// The same in a child process, for a run under a limit or another user; `reason` is what the
// run gave as the reason the form was not stored ("" when it was).
uint64_t DigestInChild(const std::function<void()>& prepare, int* exit_code, std::string* reason) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    struct {
      uint64_t digest, code;
      char reason[128];
    } out{};
    int code = 0;
    out.digest = DigestOfRun(prepare, &code);
    out.code = static_cast<uint64_t>(code);
    if (const char* r = FormNotStoredReason()) std::snprintf(out.reason, sizeof out.reason, "%s", r);
    if (write(fds[1], &out, sizeof out) != sizeof out) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  struct {
    uint64_t digest, code;
    char reason[128];
  } in{0, 999, {}};
  EXPECT_EQ(read(fds[0], &in, sizeof in), static_cast<ssize_t>(sizeof in));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *exit_code = static_cast<int>(in.code);
  *reason = std::string(in.reason, strnlen(in.reason, sizeof in.reason));
  return in.digest;
}

// The run looks the same whether or not the form can be stored; afterwards the run tells why
// it was not (main prints it and ends with exit status 1), and Apply.frm holds what it held.
TEST_F(RunTest, AFormFileThatCannotBeWrittenChangesNothingElse) {
  PinClockSeedForTests(4242);
  int normal_code = -9;
  uint64_t normal = DigestOfRun([] {}, &normal_code);
  ASSERT_EQ(normal_code, 0);
  ASSERT_EQ(fs::file_size("Apply.frm"), 418u);
  fs::remove("Apply.frm");

  const struct {
    const char* name;
    bool in_child;
    std::function<void()> prepare;
    const char* reason;  // "" when the form is stored
    std::function<void()> check;
  } cases[] = {
      {"a directory named Apply.frm", false, [] { fs::create_directory("Apply.frm"); }, "Is a directory",
       [] { EXPECT_TRUE(fs::is_directory("Apply.frm")); }},
      {"a link named Apply.frm", false,
       [] {
         std::ofstream("other") << "kept";
         fs::create_symlink("other", "Apply.frm");
       },
       "",
       [] {
         EXPECT_EQ(fs::file_size("other"), 4u);
         EXPECT_EQ(fs::file_size("Apply.frm"), 418u) << "the link replaced by the form";
       }},
      {"a read-only directory", true,
       [] {
         fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
         if (geteuid() == 0 && setuid(65534) != 0) _exit(3);  // root writes anywhere
       },
       "Permission denied", [] { EXPECT_FALSE(fs::exists("Apply.frm")); }},
      {"a disk that fills up after 100 bytes", true,
       [] {
         signal(SIGXFSZ, SIG_IGN);
         rlimit limit{100, 100};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       "File too large", [] { EXPECT_EQ(fs::file_size("Apply.frm"), 0u) << "the empty file made at the menu"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int code = -9;
    std::string reason;
    uint64_t digest;
    if (c.in_child) {
      digest = DigestInChild(c.prepare, &code, &reason);
    } else {
      digest = DigestOfRun(c.prepare, &code);
      reason = FormNotStoredReason() ? FormNotStoredReason() : "";
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(digest, normal) << "the run looked different";
    EXPECT_EQ(reason, c.reason);
    c.check();
    fs::permissions(".", fs::perms::owner_all, fs::perm_options::add);
    for (const char* f : {"Apply.frm", "other"}) fs::remove_all(f);
    EXPECT_TRUE(fs::is_empty(".")) << "no temporary file left";
  }
  PinClockSeedForTests(0);
}

// --- The six forms, filled in and read back from the file --------------------------------

struct Answer {
  Field field;
  const char* want;
};

struct FormCase {
  const char* name;
  int menu_downs;                    // Down presses in the menu
  std::vector<std::string> script;   // one entry a question: typed text, then its end key
  std::vector<Answer> answers;
};

// Script notation: text is typed; "\r" Enter, "\x1b" Esc, "<+>" plus, "<D>" Down, "<U>" Up.
void Script(HeadlessFrontend& keys, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "<D>") == 0) {
      keys.Down();
      i += 2;
    } else if (s.compare(i, 3, "<U>") == 0) {
      keys.Up();
      i += 2;
    } else {
      keys.Key(static_cast<uint8_t>(s[i]));
    }
  }
}

// Forms of every role, typed in full, with the fields they must leave in the record.
std::vector<FormCase> EveryRolesForms() {
  const std::string name26 = "Abcdefghijklmnopqrstuvwxyz";  // the field holds 25; the editor takes no more
  return {
      {"Coder all Enter", 0, {"\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r"},
       {{Field::kFirstName, ""}, {Field::kCountry, "Israel"}, {Field::kSpeciality, "Pascal"}, {Field::kGroups, ""}}},
      {"Coder typed, Else with a language", 0,
       {name26 + "\r", "555-1234\r", "Zed\r", "Haifa\r", "\x1b", "17\r", "<D><D><D><D><D><D><D><D><D>\r",
        "Forth\r", "None yet\r"},
       {{Field::kFirstName, "Abcdefghijklmnopqrstuvwxy"}, {Field::kVoiceNumber, "555-1234"}, {Field::kHandle, "Zed"},
        {Field::kCity, "Haifa"}, {Field::kCountry, "Israel"}, {Field::kAge, "17"},
        {Field::kSpeciality, "ElseForth"}, {Field::kGroups, "None yet"}}},
      {"Coder Else then Esc keeps Else", 0,
       {"\r", "\r", "\r", "\r", "\r", "\r", "<D><D><D><D><D><D><D><D>\x1b", "abc\x1b", "\r"},
       {{Field::kSpeciality, "Else"}}},
      {"Artist chooses with plus", 1, {"Ann\r", "\r", "\r", "\r", "\r", "99\r", "++\x1b", "Pixies\r"},
       {{Field::kFirstName, "Ann"}, {Field::kAge, "99"}, {Field::kSpeciality, "Gif"}, {Field::kGroups, "Pixies"}}},
      {"Artist Else is cut to nine", 1,
       {"\r", "\r", "\r", "\r", "\r", "\r", "++++\r", "\b\b\b\bAbcdefghij\r", "\r"},
       {{Field::kSpeciality, "Abcdefghi"}}},
      {"Tracker Hsc", 2, {"\r", "\r", "\r", "\r", "\r", "\r", "<D><D>\r", "\r"}, {{Field::kSpeciality, "Hsc"}}},
      {"Courier sources", 3, {"\r", "\r", "\r", "\r", "\r", "\r", "Many boards far and wide!\r", "\r"},
       {{Field::kSources, "Many boards far and"}}},
      {"Supplier sources", 4, {"\r", "\r", "\r", "\r", "Norway\r", "\r", "Shops\r", "Lone\r"},
       {{Field::kCountry, "IsraelNorway"}, {Field::kSources, "Shops"}, {Field::kGroups, "Lone"}}},
      {"Distro Site everything", 5,
       {"Dee\r", "\r", "\r", "\r", "\r", "24h\r", "The Vault\r", "03-5551234\r", "1.2GB!\r", "28800\r", "14\r",
        "<D>\r", "\r"},
       {{Field::kFirstName, "Dee"}, {Field::kSpeciality, "24h"}, {Field::kBoardName, "The Vault"},
        {Field::kBoardNumbers, "03-5551234"}, {Field::kHdSize, "1.2GB!"}, {Field::kModemSpeeds, "28800"},
        {Field::kWarezDays, "14"}, {Field::kBoardProgram, "Remote Access"}, {Field::kAge, ""}}},
      {"Distro Site Else typed and Esc", 5,
       {"\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "<D><D><D><D><D><D>\r", "\x1b", "\r"},
       {{Field::kBoardProgram, "Else"}}},
  };
}

// The keys of a whole run of the form: the role chosen, the answers, the closing picture's key.
void ScriptForm(HeadlessFrontend& keys, const FormCase& c) {
  for (int i = 0; i < c.menu_downs; ++i) keys.Down();
  keys.Enter();
  for (const std::string& s : c.script) Script(keys, s);
  keys.Key(' ');
}

// Whether row 25 shows nothing: blank characters on black, and the cursor not on it.
bool LastRowEmpty(const Machine& mm, std::string* what) {
  const uint8_t* row = mm.memory + (kScreenRows - 1) * kScreenCols * 2;
  for (int col = 0; col < kScreenCols; ++col) {
    uint8_t ch = row[col * 2], attr = row[col * 2 + 1];
    if ((ch != 0 && ch != ' ' && ch != 0xFF) || (attr & 0x70) != 0) {
      *what = "cell " + std::to_string(col + 1) + " holds " + std::to_string(ch) + " in " + std::to_string(attr);
      return false;
    }
  }
  if (CursorShown(mm) && mm.cursor.row == kScreenRows - 1) {
    *what = "the cursor is on it";
    return false;
  }
  return true;
}

// A terminal of 24 rows shows the run whole only while nothing is drawn on row 25.
TEST(Pictures, NoneUsesTheLastRow) {
  for (size_t i = 0; i < kPictureCount; ++i) {
    const PictureAsset& p = kPictures[i];
    const uint8_t* bytes = PictureBytes(static_cast<PictureId>(i));
    for (size_t at = (kScreenRows - 1) * kScreenCols * 2; at + 1 < p.bytes; at += 2) {
      uint8_t ch = bytes[at], attr = bytes[at + 1];
      EXPECT_TRUE((ch == 0 || ch == ' ' || ch == 0xFF) && (attr & 0x70) == 0)
          << "picture " << i << ", column " << (at / 2) % kScreenCols + 1 << " of row 25";
    }
  }
}

TEST_F(RunTest, NoScreenOfARunUsesTheLastRow) {
  for (const FormCase& c : EveryRolesForms()) {
    SCOPED_TRACE(c.name);
    ResetRunState();
    TestMachine m;
    ScriptForm(m.keys, c);
    int frames_checked = 0;
    std::string first_fault;
    m.keys.on_frame = [&](const Machine& mm) {
      if (mm.dos_screen_restored || !first_fault.empty()) return;  // the user's own screen again
      ++frames_checked;
      std::string what;
      if (!LastRowEmpty(mm, &what)) first_fault = "frame " + std::to_string(mm.frames) + ": " + what;
    };
    DrawDosScreen(10);
    // The DOS screen is the user's; the run starts below it (a terminal's model starts blank).
    for (int col = 0; col < kScreenCols; ++col) VideoCells[((kScreenRows - 1) * kScreenCols + col) * 2] = ' ';
    StartConsole();
    ASSERT_EQ(RunUntilExit([] { RunApplyForm(); }), 0);
    EXPECT_EQ(first_fault, "");
    EXPECT_GT(frames_checked, 500);
  }
}

TEST_F(RunTest, EveryRoleFillsItsFieldsAndNoOthers) {
  const char* roles[] = {"Coder", "Artist", "Tracker", "Courier", "Supplier", "Distro Site"};
  for (const FormCase& c : EveryRolesForms()) {
    SCOPED_TRACE(c.name);
    ResetRunState();
    TestMachine m;
    ScriptForm(m.keys, c);
    DrawDosScreen(10);
    StartConsole();
    ASSERT_EQ(RunUntilExit([] { RunApplyForm(); }), 0);
    EXPECT_EQ(m.keys.KeysLeft(), 0u) << "every scripted key was asked for";
    ApplyRecordBytes r = ReadForm();
    int role = c.menu_downs + 1;
    EXPECT_EQ(FieldText(r, Field::kRoleName).Str(), roles[role - 1]);
    EXPECT_EQ(FieldText(r, Field::kDateStamp).Str(), "050396");
    // The fields this role's form asks, and nothing else, may be non-zero.
    bool asked[kFieldCount] = {};
    asked[static_cast<int>(Field::kRoleName)] = asked[static_cast<int>(Field::kDateStamp)] = true;
    for (const Question* q : AskedQuestions(role)) asked[static_cast<int>(q->field)] = true;
    for (int f = 0; f < kFieldCount; ++f) {
      const RecordSpan& span = FieldSpan(static_cast<Field>(f));
      int used = asked[f] ? 1 + r.bytes[span.offset] : 0;
      for (int b = used; b < span.bytes; ++b)
        EXPECT_EQ(r.bytes[span.offset + b], 0) << span.name << " byte " << b;
    }
    for (const RecordSpan& span : kRecordLayout) {
      if (span.name != nullptr) continue;
      for (int b = 0; b < span.bytes; ++b) EXPECT_EQ(r.bytes[span.offset + b], 0) << "reserved at " << span.offset;
    }
    for (const Answer& a : c.answers) EXPECT_EQ(FieldText(r, a.field).Str(), a.want) << FieldSpan(a.field).name;
  }
}

}  // namespace
