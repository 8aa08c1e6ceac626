#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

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

Result<fs::path> home_folder(HomeRule rule) {
  if (rule == HomeRule::Environment) {
    if (auto home = env_text("HOME")) return fs::path(*home);
  } else {
    if (const char* home = std::getenv("HOME")) return fs::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return fs::path(entry->pw_dir);
  }
  return error(ErrorKind::NotFound, "HOME is not set");
}

fs::path system_temp_folder() {
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return tmpdir;
  if (auto own = platform::user_temp_folder()) return *own;
  return "/tmp";
}

fs::path manager_temp_folder() { return system_temp_folder() / "tarnvale-manager"; }

Result<void> check_path_component(std::string_view key, std::string_view value) {
  if (value.empty() || value == "." || value == ".." || value.find_first_of(std::string_view("/\0", 2)) != value.npos)
    return error(ErrorKind::InvalidInput, std::string(key) + " must be a single path component without \"/\", not \"" +
                                              std::string(value) + "\"");
  return {};
}

bool is_plain_steps(std::string_view steps) {
  if (steps.find('\0') != steps.npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = steps.find('/', start);
    const std::string_view step = steps.substr(start, end == steps.npos ? steps.npos : end - start);
    if (step.empty() || step == "." || step == "..") return false;
    if (end == steps.npos) return true;
    start = end + 1;
  }
}

}  // namespace ta
