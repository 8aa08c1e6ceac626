#pragma once
// Release versions as numbers: how the manager and its plug-ins tell which of
// two releases is the newer.

#include <array>
#include <cstdint>
#include <string_view>

namespace ta {

using VersionTriple = std::array<std::uint32_t, 3>;

// "1.2.3" -> {1, 2, 3}. Parts that are not plain unsigned 32-bit numbers are
// dropped (they do not count as 0); missing numbers are 0, extra ones ignored.
VersionTriple parse_semver(std::string_view text);

}  // namespace ta
