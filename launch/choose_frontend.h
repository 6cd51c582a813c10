// Which frontend the program runs in, from its arguments and what it was started from: the
// terminal when started from one, the window when started without one where a display is
// (a desktop launcher), or a message. A pure function, so that every case is tested.
#pragma once

#include <string>

#include "launch_setting.h"
#include "terminal_frontend.h"

// The run's options that reach past the choice of frontend.
struct RunOptions {
  bool mute = false;  // no song at all: no audio device is opened (also under SSH without --volume)
  int volume = 100;   // the song's volume, 0 to 100
  GlyphChoice glyphs = GlyphChoice::kFromLocale;
};

struct FrontendChoice {
  enum Kind { kTerminal, kWindow, kMessage };
  Kind kind;
  // For kMessage: the text to print (help, version, or one error line), ending with a line
  // feed; it goes to standard output when exit_code is 0 and to standard error otherwise.
  std::string message;
  int exit_code = 0;  // for kMessage: 0 for --help and --version, 1 when nothing can run, 2 for a bad option
  RunOptions options;
};

// argv[0] is the program's name and is not looked at.
FrontendChoice ChooseFrontend(int argc, const char* const* argv, const LaunchSetting& setting);
