// applyform's entry point: opens the frontend the program runs in, connects it to the PC model
// on the real clock, runs the form and, on every way out, stops the music and puts the host back.
#include <cstdio>
#include <string>

#include "app/run.h"
#include "platform/console.h"
#include "platform/frontends/frontends.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/music.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  ResetMachine();
  std::string error;
  Frontend* frontend = OpenTerminalFrontend(&error);
  if (frontend == nullptr) {
    std::fprintf(stderr, "applyform: %s\n", error.c_str());
    return 1;
  }
  StartHost(frontend, ClockKind::kReal);
  StartConsole();
  int code = 0;
  try {
    RunApplyForm();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  MusicStop();
  frontend->Close();
  return code;
}
