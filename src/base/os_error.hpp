#pragma once
// System failure texts in the product's format: "No such file or directory (os error 2)".

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace ta {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

inline std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

inline std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace ta
