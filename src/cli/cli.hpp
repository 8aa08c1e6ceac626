#pragma once
// The `tarnvale` command-line program: the manager's engine without a window,
// over the same settings, installed manifest, receipts, download cache and
// locks as the window, so the two see each other's work and never work on one
// bundle at once.

#include <ostream>
#include <string>
#include <vector>

namespace ta::cli {

// The documented exit codes.
enum ExitCode : int {
  all_done = 0,
  some_failed = 1,
  usage_error = 2,
  sign_in_needed = 3,
  no_connection = 4,
};

// Runs the program on `args` (without the program's name), writing what it
// reports to `out` and its errors to `err`, and answers the exit code.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ta::cli
