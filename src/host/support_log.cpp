#include "host/support_log.hpp"

#include <regex>

#include "base/files.hpp"

namespace ta::host {
namespace {

// A token's characters: URL-safe base64, hexadecimal and the like.
constexpr const char* token_value = R"([A-Za-z0-9._~+/=-]+)";

const std::regex& keyed_token() {
  static const std::regex pattern(
      std::string(
          R"(((?:access|refresh|id)[_-]?token"?\s*[:=]\s*"?|Authorization"?\s*[:=]\s*"?(?:Bearer\s+|Basic\s+)?|Bearer\s+))") +
          token_value,
      std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

const std::regex& web_token() {
  static const std::regex pattern(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)");
  return pattern;
}

}  // namespace

std::string mask_private_text(std::string_view text, std::string_view home) {
  std::string masked = std::regex_replace(std::string(text), keyed_token(), "$1***");
  masked = std::regex_replace(masked, web_token(), "***");
  // A home folder of "/" or none would mask every path.
  if (home.size() > 1) {
    for (std::size_t at = masked.find(home); at != std::string::npos; at = masked.find(home, at + 1))
      masked.replace(at, home.size(), "~");
  }
  return masked;
}

std::string support_log(const std::filesystem::path& log_file, std::string_view home, std::size_t line_count) {
  auto text = read_file(log_file);
  if (!text) return {};
  const std::string& all = text.value();
  // Back from the end over the line feeds before the last `line_count` lines;
  // the whole log when it has no more.
  std::size_t start = 0;
  std::size_t search = all.ends_with('\n') ? all.size() - 1 : all.size();
  for (std::size_t kept = 1; kept <= line_count && search > 0; ++kept) {
    const std::size_t feed = all.rfind('\n', search - 1);
    if (feed == std::string::npos) break;
    if (kept == line_count) start = feed + 1;
    search = feed;
  }
  return mask_private_text(std::string_view(all).substr(start), home);
}

}  // namespace ta::host
