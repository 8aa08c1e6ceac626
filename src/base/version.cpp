/*
 * Reads dotted version text into three numbers, keeping those parts that parse and closing the
 * gaps left by the others.
 */
#include "base/version.hpp"

#include <charconv>
#include <optional>

namespace ta {
namespace {

std::optional<std::uint32_t> to_number(std::string_view part) {
  // from_chars accepts no leading plus, so one is removed here.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A number too large for 32 bits, such as 4294967296, ends here.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

VersionTriple parse_semver(std::string_view text) {
  VersionTriple triple{0, 0, 0};
  std::size_t filled = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // A dropped part does not advance `filled`: "1.x.3" gives {1, 3, 0}.
    if (auto number = to_number(part); number && filled < triple.size()) triple[filled++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return triple;
}

}  // namespace ta
