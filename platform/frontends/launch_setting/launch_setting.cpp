// What the process was started from, and whether the terminal can be run in.
#include "launch_setting.h"

#include <unistd.h>

#include <cstdlib>

namespace {

// Turns getenv's null for an unset variable into "", because a std::string must not be built from
// null; unset and empty look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string TerminalMissing(const LaunchSetting& s) {
  // Must come before the single-stream checks, or with both redirected only standard input would
  // be named.
  if (!s.stdin_is_tty && !s.stdout_is_tty) return "standard input and output are not a terminal";
  if (!s.stdin_is_tty) return "standard input is not a terminal (it is redirected)";
  if (!s.stdout_is_tty) return "standard output is not a terminal (it goes to a pipe or a file)";
  if (s.term.empty()) return "TERM is not set, so the terminal's type is unknown";
  if (s.term == "dumb") return "TERM is dumb: that terminal cannot place text or show colours";
  return "";
}

LaunchSetting CurrentLaunchSetting() {
  LaunchSetting s;
  // isatty gives 0 on any error, so a closed descriptor also counts as no terminal.
  s.stdin_is_tty = isatty(STDIN_FILENO) == 1;
  s.stdout_is_tty = isatty(STDOUT_FILENO) == 1;
  s.term = Env("TERM");
  s.display = Env("DISPLAY");
  s.wayland_display = Env("WAYLAND_DISPLAY");
  // Either variable is enough, but one set to an empty value does not count.
  s.over_ssh = !Env("SSH_CONNECTION").empty() || !Env("SSH_TTY").empty();
  return s;
}
