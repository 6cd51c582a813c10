// applyform's entry point: chooses and opens the frontend the program runs in, connects it to
// the PC model on the real clock, runs the form and, on every way out, stops the music and puts
// the host back as it was.
#include <cstdio>
#include <string>

#include "app/run.h"
#include "platform/console.h"
#include "platform/frontends/choose_frontend.h"
#include "platform/frontends/frontends.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/music.h"

int main(int argc, char** argv) {
  FrontendChoice choice = ChooseFrontend(argc, argv, CurrentLaunchSetting());
  if (choice.kind == FrontendChoice::kMessage) {
    std::fputs(choice.message.c_str(), choice.exit_code == 0 ? stdout : stderr);
    return choice.exit_code;
  }
  ResetMachine();
  std::string error;
  Frontend* frontend = choice.kind == FrontendChoice::kTerminal ? OpenTerminalFrontend(&error)
                                                                : OpenWindowFrontend(&error);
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
  } catch (...) {
    // Not a way out the program knows: still put the terminal or window back before dying.
    MusicStop();
    frontend->Close();
    throw;
  }
  // The song never outlives the run, whichever way it ended.
  MusicStop();
  frontend->Close();
  return code;
}
