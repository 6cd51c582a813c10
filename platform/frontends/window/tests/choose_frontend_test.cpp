// The choice of frontend from the arguments and what the program was started from.
#include "platform/frontends/choose_frontend.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs ChooseFrontend over tables of argument lists and launch settings, and compares the outcome:
// a terminal run, a window run, or a message with an exit code. The first test covers the choice
// itself, the second the options that travel with it. Both put a program name ahead of the row's
// arguments, since the count and array passed in are laid out as main receives them. Without
// arguments, a usable terminal is expected to win over a desktop, and a desktop to serve where the
// terminal cannot.
TEST(ChooseFrontend, Table) {
  // The fields run: input is a terminal, output is a terminal, TERM, DISPLAY, WAYLAND_DISPLAY.
  const LaunchSetting terminal{true, true, "xterm-256color", "", ""};
  const LaunchSetting terminal_in_desktop{true, true, "xterm", ":0", ""};
  const LaunchSetting launcher{false, false, "", ":0", ""};
  const LaunchSetting launcher_wayland{false, false, "", "", "wayland-0"};
  const LaunchSetting nothing{false, false, "", "", ""};
  const LaunchSetting dumb{true, true, "dumb", "", ""};
  // Only the output is redirected, which rules out the terminal, but ":0" still allows a window;
  // `piped` is the same without a display and must end in a message.
  const LaunchSetting piped_in_desktop{true, false, "xterm", ":0", ""};
  const LaunchSetting no_term{true, true, "", "", ""};
  const LaunchSetting piped{true, false, "xterm", "", ""};
  const LaunchSetting redirected_in{false, true, "xterm", "", ""};
  using K = FrontendChoice::Kind;
  const struct {
    std::vector<const char*> args;
    LaunchSetting setting;
    K kind;
    // For messages: 0 for help and version, 1 when the launch setting cannot serve the request, 2
    // when the arguments themselves are wrong.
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
    std::vector<const char*> argv{"applyform"};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    FrontendChoice c = ChooseFrontend(static_cast<int>(argv.size()), argv.data(), k.setting);
    std::string where = k.args.empty() ? "(no args)" : k.args[0];
    EXPECT_EQ(c.kind, k.kind) << where;
    // Rows that start a frontend carry 0 and "" as fillers, which are not compared.
    if (k.kind == K::kMessage) {
      EXPECT_EQ(c.exit_code, k.exit_code) << where;
      EXPECT_NE(c.message.find(k.message_part), std::string::npos) << where << ": " << c.message;
      // Must stop the test, not just record a failure: back() below is undefined on an empty
      // string.
      ASSERT_FALSE(c.message.empty());
      EXPECT_EQ(c.message.back(), '\n') << where;
      // Errors are one line.
      if (k.exit_code != 0) {
        // The first newline must also be the last character: "a\nb\n" has size 4 but its first
        // newline at 1, not 3, and fails.
        EXPECT_EQ(c.message.find('\n'), c.message.size() - 1) << c.message;
      }
    }
  }
}

TEST(ChooseFrontend, CarriesTheRunOptions) {
  const LaunchSetting terminal{true, true, "xterm-256color", "", ""};
  // The first row pins the defaults: not muted, volume 100, glyphs from the locale. The others
  // change some of these and expect the rest to stay.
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
    // Options matter only for a run that starts, so a refused row ends the test here and shows its
    // message.
    ASSERT_EQ(c.kind, FrontendChoice::kTerminal) << c.message;
    EXPECT_EQ(c.options.mute, k.mute);
    // Muting does not alter the volume: "-m --volume 0" expects both values as given.
    EXPECT_EQ(c.options.volume, k.volume);
    EXPECT_EQ(c.options.glyphs, k.glyphs);
  }
}

}  // namespace
