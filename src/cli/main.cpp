#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "base/platform.hpp"
#include "cli/cli.hpp"

namespace {

// The terminal's own width, else $COLUMNS, else the classic 80.
int standard_error_columns() {
  if (const auto columns = ta::platform::terminal_columns(STDERR_FILENO)) return *columns;
  const char* set = std::getenv("COLUMNS");
  const int columns = set ? std::atoi(set) : 0;
  return columns > 0 ? columns : 80;
}

}  // namespace

int main(int argc, char** argv) {
  ta::cli::Console console{std::cout, std::cerr, std::cin};
  console.watch_signals = true;
  if (::isatty(STDERR_FILENO) == 1) console.terminal_columns = standard_error_columns;
  return ta::cli::run(std::vector<std::string>(argv + 1, argv + argc), console);
}
