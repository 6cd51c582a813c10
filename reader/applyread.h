// applyread: reads the form files that applicants send ("Apply.frm") and prints them for a
// person, or as JSON or CSV for processing. The whole tool behind main(), callable in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

constexpr int kExitOk = 0;            // every input was a readable form
constexpr int kExitBadInput = 1;      // one or more inputs could not be read as forms
constexpr int kExitUsage = 2;         // the command line was wrong; nothing was read
constexpr int kExitOutputFailed = 3;  // standard output could not be written

// Runs the tool on its arguments (without the program's name): forms go to `out`, messages to
// `err`. Returns the exit code. Reads files only; never writes or changes one.
int RunApplyRead(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The --help text.
std::string ApplyReadUsage();
