#pragma once
// The `tarnvale` command-line program: the manager's engine without a window,
// over the same settings, installed manifest, receipts, download cache,
// locks and vendor service as the window, so the two see each other's work
// and never work on one bundle at once.

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/report.hpp"
#include "trust/release_keys.hpp"

namespace ta::cli {

// Where the program reads and writes.
struct Console {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;  // a password when $TARNVALE_PASSWORD is not set
  // The width of the terminal `err` is, asked at each redraw: a progress
  // line is drawn in place there. Empty when `err` is not a terminal.
  std::function<int()> terminal_columns = {};
  // SIGINT and SIGTERM pause the installs (see Interruption) while it runs.
  bool watch_signals = false;
};

// Runs the program on `args` (without the program's name) and answers the
// exit code (ExitCode). Its installs are checked against `release_keys`:
// those the program was built with, unless a test gives its own.
int run(const std::vector<std::string>& args, const Console& console,
        const trust::ReleaseKeys& release_keys = trust::ReleaseKeys::built_in());

}  // namespace ta::cli
