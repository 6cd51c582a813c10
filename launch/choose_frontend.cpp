// The choice of frontend and the program's few options.
#include "choose_frontend.h"

#include <cstring>

#ifndef APPLYFORM_VERSION
// Turns the command line and the launch setting into one FrontendChoice. Arguments are read from
// left to right, and the first help, version or bad option returns a message at once, so whatever
// follows it is not looked at. Options that pass are gathered in a RunOptions, which is copied
// into the result only after the loop, when the SSH rule has settled the mute. A forced frontend
// is then checked against the setting; without one the terminal is tried before the window.
// Nothing is printed here: text and exit code go back to the caller.
#define APPLYFORM_VERSION "unknown"
#endif

namespace {

// Kept by hand, apart from the comparisons in ChooseFrontend: an option added there shows up here
// only when it is written in as well.
constexpr const char* kHelp =
    "Usage: applyform [OPTION]...\n"
    "Fills in an application form and writes it, scrambled, to Apply.frm in the current\n"
    "directory.\n"
    "\n"
    "  -t, --terminal  run in the terminal it is started from\n"
    "  -w, --window    run in a window of its own: the VGA text mode, dot for dot\n"
    "  -m, --mute      play no music (no audio device is opened); the default when\n"
    "                  started over SSH, unless --volume is given\n"
    "      --volume N  the music's volume, 0 to 100 (default 100)\n"
    "      --ascii     in the terminal, draw boxes and blocks with ASCII and the\n"
    "                  terminal's line-drawing set instead of UTF-8\n"
    "      --utf8      in the terminal, draw them in UTF-8 whatever the locale says\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "With no option it runs in the terminal it is started from, or in a window when it is\n"
    "started without a terminal (from a desktop launcher). The terminal needs 80 x 24 cells.\n"
    "In the window: Alt+Enter or F11 switches full screen on and off, PrtSc or F12 saves a\n"
    "picture of the screen as applyform-NNN.png in the current directory, Ctrl+Break or\n"
    "Ctrl+C ends the run.\n";

// Closes the one-line error of a bad option, line feed included. It is a plain pointer, so the
// text before it has to be a std::string for + to join them.
constexpr const char* kTryHelp = " (try applyform --help)\n";

// A variable that is set but empty counts as unset; either one is enough.
bool DisplayThere(const LaunchSetting& s) { return !s.display.empty() || !s.wayland_display.empty(); }

constexpr const char* kNoDisplay = "neither DISPLAY nor WAYLAND_DISPLAY is set";

// The empty braces leave the options at their defaults: a mute or volume read before the message
// does not travel with it.
FrontendChoice Message(std::string text, int code) { return {FrontendChoice::kMessage, std::move(text), code, {}}; }

// A volume as given: whole numbers 0 to 100 only.
bool ParseVolume(const char* text, int* volume) {
  // Three characters at most keep v at 999 or below, so it cannot overflow. This also refuses
  // "0100", while "007" passes as 7.
  if (text == nullptr || *text == '\0' || std::strlen(text) > 3) return false;
  int v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  // *volume is written only past this point, so a refused text leaves the caller's value as it
  // was.
  if (v > 100) return false;
  *volume = v;
  return true;
}

}  // namespace

FrontendChoice ChooseFrontend(int argc, const char* const* argv, const LaunchSetting& setting) {
  enum { kAuto, kForceTerminal, kForceWindow } wanted = kAuto;
  RunOptions options;
  bool ascii = false, utf8 = false, volume_given = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return Message(kHelp, 0);
    if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-V") == 0)
      return Message("applyform " APPLYFORM_VERSION "\n", 0);
    if (std::strcmp(a, "--mute") == 0 || std::strcmp(a, "-m") == 0) {
      options.mute = true;
      continue;
    }
    if (std::strcmp(a, "--volume") == 0 || std::strncmp(a, "--volume=", 9) == 0) {
      // "--volume" is 8 characters long, so a[8] is either '=' or the closing null. The next
      // argument is taken as the value even if it looks like an option: "--volume --mute" fails on
      // "--mute". "--volume=" gives an empty text, which ParseVolume refuses.
      const char* value = a[8] == '=' ? a + 9 : (i + 1 < argc ? argv[++i] : nullptr);
      if (value == nullptr) return Message(std::string("applyform: --volume needs a number, 0 to 100") + kTryHelp, 2);
      if (!ParseVolume(value, &options.volume))
        return Message(std::string("applyform: --volume '") + value + "': give a whole number from 0 to 100" +
                           kTryHelp,
                       2);
      volume_given = true;
      continue;
    }
    if (std::strcmp(a, "--ascii") == 0 || std::strcmp(a, "--utf8") == 0) {
      (a[2] == 'a' ? ascii : utf8) = true;
      // Both flags outlive the loop's turn, so the pair is caught in either order, while the same
      // option twice passes.
      if (ascii && utf8) return Message(std::string("applyform: --ascii and --utf8 exclude each other") + kTryHelp, 2);
      options.glyphs = ascii ? GlyphChoice::kAscii : GlyphChoice::kUtf8;
      continue;
    }
    // kAuto stands for "neither of these" here, so this test has to come after those for the other
    // options.
    auto want = std::strcmp(a, "--terminal") == 0 || std::strcmp(a, "-t") == 0 ? kForceTerminal
                : std::strcmp(a, "--window") == 0 || std::strcmp(a, "-w") == 0 ? kForceWindow
                                                                                 : kAuto;
    if (want == kAuto) return Message(std::string("applyform: unknown option '") + a + "'" + kTryHelp, 2);
    if (wanted != kAuto && wanted != want)
      return Message(std::string("applyform: --terminal and --window exclude each other") + kTryHelp, 2);
    wanted = want;
  }
  // Started over SSH, the audio device is the server's, where no one listens: the song plays
  // only when a volume asks for it.
  if (setting.over_ssh && !volume_given) options.mute = true;
  const std::string no_terminal = TerminalMissing(setting);
  // Both results copy options, so they must be built after the last change to it.
  FrontendChoice terminal{FrontendChoice::kTerminal, "", 0, options};
  FrontendChoice window{FrontendChoice::kWindow, "", 0, options};
  switch (wanted) {
    case kForceTerminal:
      // A forced frontend that cannot run is an error; the other one is not tried in its place.
      if (!no_terminal.empty())
        return Message("applyform: cannot run in the terminal: " + no_terminal +
                           "; start it in a terminal, with its input and output left there\n",
                       1);
      return terminal;
    case kForceWindow:
      if (!DisplayThere(setting))
        return Message(std::string("applyform: cannot open a window: ") + kNoDisplay +
                           "; start it on a desktop, or set DISPLAY\n",
                       1);
      return window;
    case kAuto:
      break;
  }
  if (no_terminal.empty()) return terminal;
  if (DisplayThere(setting)) return window;
  return Message("applyform: nowhere to run: " + no_terminal + ", and " + kNoDisplay +
                     "; start it in a terminal, with its input and output left there, or on a desktop\n",
                 1);
}
