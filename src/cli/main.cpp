/*
 * Runs the command line on the standard streams, passes on the arguments without the program's own
 * name, and returns the run's result as the exit status.
 */
#include <unistd.h>

#include <iostream>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "cli/cli.hpp"
#include "cli/progress_line.hpp"

namespace {

// The terminal's own width, else $COLUMNS, else the classic 80.
int standard_error_columns() {
  if (const auto columns = ta::platform::terminal_columns(STDERR_FILENO)) return *columns;
  return ta::cli::columns_from_text(ta::env_text("COLUMNS").value_or(""));
}

}  // namespace

int main(int argc, char** argv) {
  ta::cli::Console console{std::cout, std::cerr, std::cin};
  console.watch_signals = true;
  // Stores the function, not its result, so that the width can be asked for again after a resize.
  if (::isatty(STDERR_FILENO) == 1) console.terminal_columns = standard_error_columns;
  return ta::cli::run(std::vector<std::string>(argv + 1, argv + argc), console);
}
