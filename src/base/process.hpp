#pragma once
// Starts programs by name from PATH with an argument list, never through a shell.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ta::process {

struct Output {
  std::optional<int> exit_code;  // nothing when a signal ended the program
  std::string standard_output;
  std::string standard_error;

  bool success() const { return exit_code == 0; }
};

enum class Capture { Output, Discard };

// Runs `program` with `args` and waits for it. With Capture::Output both
// streams are collected; with Capture::Discard they go to /dev/null. The error
// is the system's reason when the program could not be started.
Result<Output> run(const std::string& program, const std::vector<std::string>& args, Capture capture = Capture::Output);

// Starts `program` with `args` without waiting; its output goes where ours does.
// The error is the system's reason when it could not be started.
Result<void> start(const std::string& program, const std::vector<std::string>& args);

}  // namespace ta::process
