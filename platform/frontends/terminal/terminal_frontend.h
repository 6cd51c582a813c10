// How the terminal frontend is opened: the program's run shown as ANSI text in the terminal it
// was started from, with the terminal's keys typed into the PC model.
#pragma once

#include <string>

class Frontend;
struct Machine;

// How the terminal draws the box and block glyphs: as the locale says (UTF-8 unless the
// locale names another character set), always UTF-8, or ASCII and the line-drawing set.
enum class GlyphChoice { kFromLocale, kUtf8, kAscii };

// Shows `machine` and types into it, and touches no other; nullptr and an error line when
// there is no terminal to run in, touching nothing.
Frontend* OpenTerminalFrontend(Machine& machine, GlyphChoice glyphs, std::string* error);
