/*
 * Reads environment text and checks or compares path text. The checks on names look at characters
 * alone; resolved_path_text asks the file system, and is_at_or_below then compares such results as
 * plain text.
 */
#include "base/paths.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace ta {
namespace fs = std::filesystem;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Result<void> check_path_component(std::string_view key, std::string_view value) {
  // The explicit length 2 keeps the NUL in the searched set; a plain literal would end before it.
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
    // "a//b" and "a/" both fail here, as each yields an empty step.
    if (step.empty() || step == "." || step == "..") return false;
    if (end == steps.npos) return true;
    start = end + 1;
  }
}

std::optional<std::string> resolved_path_text(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical resolves the part that exists and keeps the rest, so the path need not exist
  // yet.
  std::string text = fs::weakly_canonical(fs::absolute(path, ec), ec).native();
  if (ec || text.empty()) return std::nullopt;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool is_at_or_below(std::string_view path, std::string_view folder) {
  // Below "/a/b", "/a/b/c" passes but "/a/bc" does not.
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace ta
