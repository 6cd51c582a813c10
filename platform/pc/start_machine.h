// The PC model's start-up, the same for the program, the page, the benches and the tests: the
// machine powered on, a frontend made for it, the clock and the console started on it.
#pragma once

#include <functional>

#include "console.h"
#include "host.h"
#include "machine.h"

// Puts the machine in its power-on state, has `open` make the frontend that shows it (a
// frontend may place the cursor as it opens), connects that frontend on `clock` and brings
// the console up on the machine as it then stands. Gives the frontend, or nullptr, with
// nothing started, when `open` gives none.
inline Frontend* StartMachine(ClockKind clock, const std::function<Frontend*(Machine&)>& open) {
  ResetMachine();
  Frontend* frontend = open(g_machine);
  if (frontend == nullptr) return nullptr;
  StartHost(frontend, clock);
  StartConsole();
  return frontend;
}
