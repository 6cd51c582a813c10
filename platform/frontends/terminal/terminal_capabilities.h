// What the terminal the program runs in can do, as the environment (TERM, COLORTERM, tmux,
// screen, the locale) and the terminal's compiled terminfo entry say. The only part of the
// terminal frontend that reads the environment or files; the terminfo and locale parsers are
// pure, so tests give them built entries and names.
#pragma once

#include <string>
#include <string_view>

// What the environment and the terminal's description say about its colours.
struct ColourEnvironment {
  std::string term;        // TERM
  std::string colorterm;   // COLORTERM
  bool in_tmux = false;    // TMUX set
  bool terminfo_rgb = false;  // the terminfo entry has the RGB or Tc flag
  int terminfo_colours = -1;  // its "colors" number, -1 when unknown
};

// The colour facts of a compiled terminfo entry.
struct TerminfoColours {
  bool found = false;
  bool rgb = false;    // RGB or Tc extended flag
  int colours = -1;    // the "colors" number
};
// Reads a compiled terminfo entry (legacy 16-bit or extended 32-bit number format).
TerminfoColours ParseTerminfo(std::string_view file);
// Looks the entry of `term` up where ncurses looks: $TERMINFO, ~/.terminfo, $TERMINFO_DIRS,
// then the system directories.
TerminfoColours ReadTerminfo(const std::string& term);

// Whether the locale (the first set of LC_ALL, LC_CTYPE and LANG; null or empty for unset)
// names a character set other than UTF-8, as "en_US.ISO-8859-1" does. An unset locale, C,
// POSIX or one without a character set says nothing about the terminal: false.
bool LocaleNamesOtherCharset(const char* lc_all, const char* lc_ctype, const char* lang);

// Everything the frontend needs to know about the terminal before it takes it.
struct TerminalCapabilities {
  ColourEnvironment colours;    // for DetectColourDepth
  bool palette_changes = false;  // palette fades may be tried: not inside tmux or screen
  bool other_charset = false;    // the locale names a character set other than UTF-8
};
// Reads them from the environment and the terminfo entry of $TERM.
TerminalCapabilities ReadTerminalCapabilities();

// Whether APPLYFORM_DIAGNOSTICS (set, and neither empty nor "0") asks for what was written to
// standard error while the program owned the terminal.
bool DiagnosticsAsked();
