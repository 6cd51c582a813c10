// applyread's entry point: the arguments, standard output and standard error to the tool.
#include <iostream>

#include "reader/applyread.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunApplyRead(args, std::cout, std::cerr);
}
