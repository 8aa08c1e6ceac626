#pragma once

#include <string>
#include <string_view>

namespace ta::commands {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string hex_sha256(std::string_view bytes);

}  // namespace ta::commands
