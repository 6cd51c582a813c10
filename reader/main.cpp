// applyread's entry point: the arguments, standard output and standard error to the tool.
#include <csignal>
#include <iostream>

#include "applyread.h"

int main(int argc, char** argv) {
  // An output that cannot be written ends the run with its own exit code and a message, a
  // pipe whose reader has gone too: the write fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunApplyRead(args, std::cout, std::cerr);
}
