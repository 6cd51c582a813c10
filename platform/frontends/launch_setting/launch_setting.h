// What the process was started from (terminals, displays, SSH), read once from isatty and the
// environment: the command line chooses a frontend by it and the terminal checks it.
#pragma once

#include <string>

// What the process was started with, as far as the choice goes.
struct LaunchSetting {
  bool stdin_is_tty = false;
  bool stdout_is_tty = false;
  std::string term;             // TERM; empty when unset
  std::string display;          // DISPLAY; empty when unset
  std::string wayland_display;  // WAYLAND_DISPLAY; empty when unset
  bool over_ssh = false;        // SSH_CONNECTION or SSH_TTY set: the song would play on the far machine
};

// The setting of this process: isatty on descriptors 0 and 1, and the environment.
LaunchSetting CurrentLaunchSetting();
// Why the terminal cannot be run in, as a phrase ("standard output is not a terminal"), or
// empty when it can.
std::string TerminalMissing(const LaunchSetting& setting);
