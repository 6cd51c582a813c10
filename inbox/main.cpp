// applyinbox's entry point: the arguments, standard output and standard error to the tool.
#include <iostream>

#include "inbox_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunApplyInbox(args, std::cout, std::cerr);
}
