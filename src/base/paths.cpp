#include "base/paths.hpp"

#include <cstdlib>

#include "base/platform.hpp"
#include "base/text.hpp"

namespace ta {
namespace fs = std::filesystem;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Result<fs::path> home_dir() {
  auto home = env_text("HOME");
  if (!home) return error(ErrorKind::NotFound, "HOME is not set");
  return fs::path(*home);
}

fs::path system_temp_dir() {
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return tmpdir;
  if (auto own = platform::user_temp_folder()) return *own;
  return "/tmp";
}

fs::path manager_temp_dir() { return system_temp_dir() / "tarnvale-manager"; }

Result<void> check_path_component(std::string_view key, std::string_view value) {
  if (value.empty() || value == "." || value == ".." || value.find_first_of(std::string_view("/\0", 2)) != value.npos)
    return error(ErrorKind::InvalidInput, std::string(key) + " must be a single path component without \"/\", not \"" +
                                              std::string(value) + "\"");
  return {};
}

}  // namespace ta
