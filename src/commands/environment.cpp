/*
 * Reads environment variables as optional UTF-8 text; home_dir builds on env_text and accepts an
 * empty HOME, which gives an empty path.
 */
#include "commands/environment.hpp"

#include <cstdlib>

#include "commands/text.hpp"

namespace ta::commands {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> home_dir() {
  auto home = env_text("HOME");
  if (!home) return err("HOME is not set");
  return std::filesystem::path(*home);
}

}  // namespace ta::commands
