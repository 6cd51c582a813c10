// The frontends the program can run in, and how each is opened. Each returns nullptr and an
// error line when it cannot run here (no terminal, no display), touching nothing.
#pragma once

#include <string>

class Frontend;
struct Machine;

// Each frontend shows `machine` and types into it, and touches no other.
Frontend* OpenTerminalFrontend(Machine& machine, std::string* error);
Frontend* OpenWindowFrontend(Machine& machine, std::string* error);
