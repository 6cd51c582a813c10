// The browser edition's entry point: connects the PC model to the page's frontend on the real
// clock, runs the form and, on every way out, stops the music and tells the page how the run
// ended. The page starts a fresh instance of the program for another run.
#include <emscripten.h>

#include "host.h"
#include "machine.h"
#include "music.h"
#include "run.h"
#include "start_machine.h"
#include "web_frontend.h"

EM_JS(void, page_ended, (int code), { Module.page.ended(code); });

int main() {
  Frontend* frontend = StartMachine(ClockKind::kReal, [](Machine& machine) { return OpenWebFrontend(machine); });
  int code = RunToExitCode();
  MusicStop();
  frontend->Close();
  page_ended(code);
  return code;
}
