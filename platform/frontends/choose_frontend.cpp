// The choice of frontend and the program's few options.
#include "platform/frontends/choose_frontend.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifndef APPLYFORM_VERSION
// Picks the frontend from the arguments and a LaunchSetting, and fills such a setting from the
// running process. CurrentLaunchSetting does the reading of the environment and the standard
// streams, while ChooseFrontend looks only at what it is handed. A help or version request, or a
// bad argument, returns a message as soon as it is met, before the setting is consulted. Otherwise
// a forced frontend must be able to run, and with none forced the terminal goes before the window.
#define APPLYFORM_VERSION "unknown"
#endif

namespace {

constexpr const char* kHelp =
    "Usage: applyform [--terminal | --window]\n"
    "Fills in an application form and writes it, scrambled, to Apply.frm in the current\n"
    "directory.\n"
    "\n"
    "  --terminal  run in the terminal it is started from\n"
    "  --window    run in a window of its own: the VGA text mode, dot for dot\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "With no option it runs in the terminal it is started from, or in a window when it is\n"
    "started without a terminal (from a desktop launcher).\n"
    "In the window: Alt+Enter switches full screen on and off, PrtSc saves a picture of the\n"
    "screen as applyform-NNN.png in the current directory, Ctrl+Break or Ctrl+C ends the run.\n";

// Both streams must be terminals, so a pipe on either side is enough to rule it out. TERM is
// compared whole: only exactly "dumb" is refused.
bool TerminalUsable(const LaunchSetting& s) {
  return s.stdin_is_tty && s.stdout_is_tty && !s.term.empty() && s.term != "dumb";
}

bool DisplayThere(const LaunchSetting& s) { return !s.display.empty() || !s.wayland_display.empty(); }

FrontendChoice Message(std::string text, int code) { return {FrontendChoice::kMessage, std::move(text), code}; }

// Building a std::string from a null pointer is undefined, so an unset variable becomes an empty
// text. Callers therefore cannot tell unset from empty.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

FrontendChoice ChooseFrontend(int argc, const char* const* argv, const LaunchSetting& setting) {
  enum { kAuto, kForceTerminal, kForceWindow } wanted = kAuto;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return Message(kHelp, 0);
    if (std::strcmp(a, "--version") == 0) return Message("applyform " APPLYFORM_VERSION "\n", 0);
    // kAuto means that neither option matched, which the next line reports as unknown.
    auto want = std::strcmp(a, "--terminal") == 0 ? kForceTerminal : std::strcmp(a, "--window") == 0 ? kForceWindow : kAuto;
    if (want == kAuto)
      return Message(std::string("applyform: unknown option '") + a + "' (try applyform --help)\n", 2);
    // Repeating the same option passes; only two different ones clash.
    if (wanted != kAuto && wanted != want) return Message("applyform: --terminal and --window exclude each other\n", 2);
    wanted = want;
  }
  // A forced frontend that cannot run ends with exit code 1 and does not fall back to the other.
  switch (wanted) {
    case kForceTerminal:
      if (!TerminalUsable(setting))
        return Message("applyform: --terminal needs a terminal on standard input and output\n", 1);
      return {FrontendChoice::kTerminal, "", 0};
    case kForceWindow:
      if (!DisplayThere(setting))
        return Message("applyform: --window needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", 1);
      return {FrontendChoice::kWindow, "", 0};
    case kAuto:
      break;
  }
  // In a terminal on a desktop both tests would hold, so this order is what keeps the program in
  // the terminal.
  if (TerminalUsable(setting)) return {FrontendChoice::kTerminal, "", 0};
  if (DisplayThere(setting)) return {FrontendChoice::kWindow, "", 0};
  return Message("applyform: no terminal and no display to run in; start it from a terminal or a desktop\n", 1);
}

LaunchSetting CurrentLaunchSetting() {
  LaunchSetting s;
  // isatty gives 1 for a terminal and 0 otherwise, a closed descriptor included.
  s.stdin_is_tty = isatty(STDIN_FILENO) == 1;
  s.stdout_is_tty = isatty(STDOUT_FILENO) == 1;
  s.term = Env("TERM");
  s.display = Env("DISPLAY");
  s.wayland_display = Env("WAYLAND_DISPLAY");
  return s;
}
