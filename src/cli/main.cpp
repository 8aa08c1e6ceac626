#include <unistd.h>

#include <iostream>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  const ta::cli::Console console{std::cout, std::cerr, std::cin, ::isatty(STDOUT_FILENO) == 1, true};
  return ta::cli::run(std::vector<std::string>(argv + 1, argv + argc), console);
}
