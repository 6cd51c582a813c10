// The frontends the program can run in, and how each is opened. Each returns nullptr and an
// error line when it cannot run here (no terminal, no display), touching nothing.
#pragma once

#include <string>

class Frontend;

Frontend* OpenTerminalFrontend(std::string* error);
Frontend* OpenWindowFrontend(std::string* error);
