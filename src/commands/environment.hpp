#pragma once
// Environment values as the manager reads them.

#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace ta::commands {

// The value of the environment variable `name`, or nothing when it is unset or
// not valid UTF-8 text.
std::optional<std::string> env_text(const char* name);

// HOME, unaltered. Fails with "HOME is not set" when it is unset or not text.
Result<std::filesystem::path> home_dir();

}  // namespace ta::commands
