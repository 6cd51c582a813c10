// The choice of frontend from the arguments and what the program was started from.
#include "choose_frontend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks ChooseFrontend and CurrentLaunchSetting with tables of cases, one loop to a test. The
// tests of ChooseFrontend build each LaunchSetting by hand, so their results do not depend on
// where they are run. Each row's arguments are put behind a program name and passed as argc and
// argv. The test of CurrentLaunchSetting has to change the SSH variables of the test process
// itself, so it saves them first and puts them back at the end.
TEST(ChooseFrontend, Table) {
  // The braces give, in order: standard input is a terminal, standard output is a terminal, TERM,
  // DISPLAY, WAYLAND_DISPLAY. The SSH flag is not named, so the SSH rule plays no part in this
  // table.
  const LaunchSetting terminal{true, true, "xterm-256color", "", ""};
  const LaunchSetting terminal_in_desktop{true, true, "xterm", ":0", ""};
  const LaunchSetting launcher{false, false, "", ":0", ""};
  const LaunchSetting launcher_wayland{false, false, "", "", "wayland-0"};
  const LaunchSetting nothing{false, false, "", "", ""};
  const LaunchSetting dumb{true, true, "dumb", "", ""};
  // Output into a pipe rules the terminal out, and the display then makes it a window. The setting
  // `piped` below has no display and ends in a message.
  const LaunchSetting piped_in_desktop{true, false, "xterm", ":0", ""};
  const LaunchSetting no_term{true, true, "", "", ""};
  const LaunchSetting piped{true, false, "xterm", "", ""};
  const LaunchSetting redirected_in{false, true, "xterm", "", ""};
  using K = FrontendChoice::Kind;
  // The refused volumes fail at different steps: "101" has three digits and is read in full, then
  // exceeds 100; "-1" stops at the minus sign and "5x" at the x. The row with --window and
  // --version shows that a version request still wins after a valid option.
  const struct {
    std::vector<const char*> args;
    LaunchSetting setting;
    K kind;
    int exit_code;
    const char* message_part;  // for messages: a piece the text must hold
  } kCases[] = {
      {{}, terminal, K::kTerminal, 0, ""},
      {{}, terminal_in_desktop, K::kTerminal, 0, ""},
      {{}, launcher, K::kWindow, 0, ""},
      {{}, launcher_wayland, K::kWindow, 0, ""},
      {{}, piped_in_desktop, K::kWindow, 0, ""},
      {{}, nothing, K::kMessage, 1, "standard input and output are not a terminal, and neither DISPLAY"},
      {{}, dumb, K::kMessage, 1, "TERM is dumb"},
      {{}, no_term, K::kMessage, 1, "TERM is not set"},
      {{}, piped, K::kMessage, 1, "standard output is not a terminal (it goes to a pipe"},
      {{}, redirected_in, K::kMessage, 1, "standard input is not a terminal"},
      {{"--window"}, terminal_in_desktop, K::kWindow, 0, ""},
      {{"-w"}, terminal_in_desktop, K::kWindow, 0, ""},
      {{"--window"}, terminal, K::kMessage, 1, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{"--terminal"}, terminal_in_desktop, K::kTerminal, 0, ""},
      {{"-t"}, terminal_in_desktop, K::kTerminal, 0, ""},
      {{"--terminal"}, launcher, K::kMessage, 1, "standard input and output are not a terminal"},
      {{"--terminal"}, dumb, K::kMessage, 1, "TERM is dumb"},
      {{"--terminal"}, piped, K::kMessage, 1, "standard output is not a terminal"},
      {{"--window", "--window"}, launcher, K::kWindow, 0, ""},
      {{"--window", "--terminal"}, terminal_in_desktop, K::kMessage, 2, "exclude each other"},
      {{"--help"}, nothing, K::kMessage, 0, "Usage: applyform"},
      {{"-h"}, terminal, K::kMessage, 0, "--window"},
      {{"--version"}, nothing, K::kMessage, 0, "applyform "},
      {{"-V"}, nothing, K::kMessage, 0, "applyform "},
      {{"--help"}, nothing, K::kMessage, 0, "--volume N"},
      {{"--volume"}, terminal, K::kMessage, 2, "--volume needs a number"},
      {{"--volume", "101"}, terminal, K::kMessage, 2, "from 0 to 100"},
      {{"--volume=-1"}, terminal, K::kMessage, 2, "from 0 to 100"},
      {{"--volume", "5x"}, terminal, K::kMessage, 2, "from 0 to 100"},
      {{"--ascii", "--utf8"}, terminal, K::kMessage, 2, "exclude each other"},
      {{"--window", "--version"}, launcher, K::kMessage, 0, "applyform "},
      {{"--fullscreen"}, terminal, K::kMessage, 2, "unknown option '--fullscreen'"},
      {{""}, terminal, K::kMessage, 2, "unknown option"},
  };
  for (const auto& k : kCases) {
    // ChooseFrontend starts reading at index 1, so without this entry a row's first argument would
    // be skipped. No closing null is needed, as argc bounds the reading: for a lone "--volume"
    // argc is 2, and i + 1 < argc is false at i = 1.
    std::vector<const char*> argv{"applyform"};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    FrontendChoice c = ChooseFrontend(static_cast<int>(argv.size()), argv.data(), k.setting);
    std::string where = k.args.empty() ? "(no args)" : k.args[0];
    EXPECT_EQ(c.kind, k.kind) << where;
    if (k.kind == K::kMessage) {
      EXPECT_EQ(c.exit_code, k.exit_code) << where;
      EXPECT_NE(c.message.find(k.message_part), std::string::npos) << where << ": " << c.message;
      // back() on an empty string is undefined, so the test must stop here rather than carry on.
      ASSERT_FALSE(c.message.empty());
      EXPECT_EQ(c.message.back(), '\n') << where;
      // Errors are one line.
      if (k.exit_code != 0) {
        // find gives the first line feed; when that is also the last character, there is no other.
        // Help, with exit code 0, is exempt because it runs over many lines.
        EXPECT_EQ(c.message.find('\n'), c.message.size() - 1) << c.message;
      }
    }
  }
}

// Follows the options into the chosen frontend. The setting is a plain terminal without SSH, so
// mute can come only from the arguments.
TEST(ChooseFrontend, CarriesTheRunOptions) {
  const LaunchSetting terminal{true, true, "xterm-256color", "", ""};
  // The row with "-m", "--volume", "0" shows that the volume is still recorded when the music is
  // muted, and that 0 is a valid volume that does not itself set mute.
  const struct {
    std::vector<const char*> args;
    bool mute;
    int volume;
    GlyphChoice glyphs;
  } kCases[] = {
      {{}, false, 100, GlyphChoice::kFromLocale},
      {{"--mute"}, true, 100, GlyphChoice::kFromLocale},
      {{"-m", "--volume", "0"}, true, 0, GlyphChoice::kFromLocale},
      {{"--volume=35"}, false, 35, GlyphChoice::kFromLocale},
      {{"--volume", "100", "--ascii"}, false, 100, GlyphChoice::kAscii},
      {{"--utf8", "--terminal"}, false, 100, GlyphChoice::kUtf8},
  };
  for (const auto& k : kCases) {
    std::vector<const char*> argv{"applyform"};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    FrontendChoice c = ChooseFrontend(static_cast<int>(argv.size()), argv.data(), terminal);
    // A message carries default options, so comparing them after a wrong kind would tell nothing;
    // the failure prints the message instead.
    ASSERT_EQ(c.kind, FrontendChoice::kTerminal) << c.message;
    EXPECT_EQ(c.options.mute, k.mute);
    EXPECT_EQ(c.options.volume, k.volume);
    EXPECT_EQ(c.options.glyphs, k.glyphs);
  }
}

// Covers the SSH rule: mute is on by default, a given volume lifts it, and an explicit --mute
// holds even beside a volume.
TEST(ChooseFrontend, UnderSshTheSongStaysOffUnlessAVolumeIsGiven) {
  LaunchSetting ssh{true, true, "xterm-256color", "", ""};
  // Set by name because the braces above stop at the display variables.
  ssh.over_ssh = true;
  LaunchSetting ssh_in_desktop{true, true, "xterm", ":0", ""};
  ssh_in_desktop.over_ssh = true;
  // "--volume=100" gives the default number and yet lifts the mute: what counts is that the option
  // was given, not that its value differs. A check of the volume against 100 would fail this row.
  const struct {
    std::vector<const char*> args;
    LaunchSetting setting;
    bool mute;
    int volume;
  } kCases[] = {
      {{}, ssh, true, 100},
      {{"--terminal"}, ssh, true, 100},
      {{"--window"}, ssh_in_desktop, true, 100},  // ssh -X: the window shows here, the song would not
      {{"--mute"}, ssh, true, 100},
      {{"--volume", "40"}, ssh, false, 40},
      {{"--volume=100"}, ssh, false, 100},
      {{"--volume", "30", "--mute"}, ssh, true, 30},
  };
  for (const auto& k : kCases) {
    std::vector<const char*> argv{"applyform"};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    FrontendChoice c = ChooseFrontend(static_cast<int>(argv.size()), argv.data(), k.setting);
    std::string where = k.args.empty() ? "(no args)" : k.args[0];
    ASSERT_NE(c.kind, FrontendChoice::kMessage) << c.message;
    EXPECT_EQ(c.options.mute, k.mute) << where;
    EXPECT_EQ(c.options.volume, k.volume) << where;
  }
}

// Sets each pairing of the two variables and reads the setting anew. An empty variable must count
// the same as an unset one.
TEST(CurrentLaunchSetting, OverSshWhenEitherSshVariableIsSet) {
  const char* kept_connection = std::getenv("SSH_CONNECTION");
  const char* kept_tty = std::getenv("SSH_TTY");
  // The text is copied before the loop because setenv and unsetenv may invalidate what getenv
  // returned.
  std::string connection = kept_connection ? kept_connection : "", tty = kept_tty ? kept_tty : "";
  const struct {
    const char *connection, *tty;  // nullptr: unset
    bool over_ssh;
  } kCases[] = {
      {nullptr, nullptr, false},
      {"192.0.2.7 50000 192.0.2.1 22", nullptr, true},
      {nullptr, "/dev/pts/3", true},
      {"", "", false},  // set but empty, as a cleared variable is
      {"192.0.2.7 50000 192.0.2.1 22", "/dev/pts/3", true},
  };
  for (const auto& k : kCases) {
    // nullptr removes the variable and "" sets it empty, which are different states of the
    // environment. The final 1 lets setenv replace the value left by the row before.
    k.connection ? setenv("SSH_CONNECTION", k.connection, 1) : unsetenv("SSH_CONNECTION");
    k.tty ? setenv("SSH_TTY", k.tty, 1) : unsetenv("SSH_TTY");
    // EXPECT rather than ASSERT, so that a failed row does not leave the test before the variables
    // are put back.
    EXPECT_EQ(CurrentLaunchSetting().over_ssh, k.over_ssh)
        << (k.connection ? k.connection : "(unset)") << " / " << (k.tty ? k.tty : "(unset)");
  }
  // The old pointers are only tested for null here, to tell unset from empty; the text comes from
  // the copies.
  kept_connection ? setenv("SSH_CONNECTION", connection.c_str(), 1) : unsetenv("SSH_CONNECTION");
  kept_tty ? setenv("SSH_TTY", tty.c_str(), 1) : unsetenv("SSH_TTY");
}

}  // namespace
