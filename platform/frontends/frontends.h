// The frontends the program can run in, and how each is opened. Each returns nullptr and an
// error line when it cannot run here (no terminal, no display), touching nothing.
#pragma once

#include <string>

#include "platform/frontends/choose_frontend.h"

class Frontend;
struct Machine;

// Each frontend shows `machine` and types into it, and touches no other. `glyphs`: how box and
// block characters are written to the terminal (see GlyphChoice).
Frontend* OpenTerminalFrontend(Machine& machine, GlyphChoice glyphs, std::string* error);
Frontend* OpenWindowFrontend(Machine& machine, std::string* error);
