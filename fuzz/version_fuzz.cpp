// Arbitrary text as a version: each of the three numbers is a dot-separated
// part made only of digits (after at most one "+") that fits 32 bits, in order;
// the rest are 0. Two versions (split at the first line break) compare as
// their triples, and a triple written out reads back as itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/update_check.hpp"

using ta::update::parse_semver;
using ta::update::VersionTriple;

namespace {

// A reading written apart from the product's, digit by digit.
VersionTriple expected_triple(std::string_view text) {
  VersionTriple triple{0, 0, 0};
  std::size_t filled = 0;
  std::string part;
  const auto take = [&] {
    std::string_view digits = part;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    bool number = !digits.empty();
    for (char c : digits) {
      number = number && c >= '0' && c <= '9';
      if (number) value = value * 10 + static_cast<unsigned>(c - '0');
      number = number && value <= UINT32_MAX;
    }
    if (number && filled < triple.size()) triple[filled++] = static_cast<std::uint32_t>(value);
    part.clear();
  };
  for (char c : text) c == '.' ? take() : part.push_back(c);
  take();
  return triple;
}

std::string written(const VersionTriple& triple) {
  return std::to_string(triple[0]) + "." + std::to_string(triple[1]) + "." + std::to_string(triple[2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_break = input.find('\n');
  const std::string_view first = input.substr(0, line_break);
  const std::string_view second = line_break == std::string_view::npos ? "" : input.substr(line_break + 1);

  const VersionTriple a = parse_semver(first);
  const VersionTriple b = parse_semver(second);
  if (a != expected_triple(first) || b != expected_triple(second)) std::abort();
  if (parse_semver(written(a)) != a) std::abort();
  // Newer is the lexicographic order of the triples, and exactly one of
  // older, equal and newer holds.
  if ((a > b) + (a == b) + (a < b) != 1) std::abort();
  return 0;
}
