#pragma once
// SHA-256 digests, as hexadecimal text.

#include <string>
#include <string_view>

namespace ta {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string hex_sha256(std::string_view bytes);

// Whether the digest of `bytes` equals `expected_sha256`, ignoring letter case.
bool sha256_matches(std::string_view bytes, std::string_view expected_sha256);

}  // namespace ta
