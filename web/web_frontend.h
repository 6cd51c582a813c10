// The web page frontend: the PC model's text mode drawn by the VGA renderer into the page's
// 720 x 400 canvas, the page's keys fed into the machine's keyboard, and every wait of the
// program spent yielding to the browser (Asyncify), so the page stays live and idle while the
// program waits for a key. The stored form record is handed to the page for its download.
#pragma once

#include "host.h"

struct Machine;

// The page's frontend, showing `machine` and typing into it; never fails (the page that loaded
// the program is there).
Frontend* OpenWebFrontend(Machine& machine);
