#pragma once
// Application identity, fixed at build time.

#include <string_view>

namespace ta::app_info {

inline constexpr std::string_view product_name = "Tarnvale Audio Download Manager";
inline constexpr std::string_view version = "0.3.0";
inline constexpr std::string_view identifier = "com.tarnvaleaudio.manager";
// The product ships for macOS on Apple silicon; the platform string stays that
// on every build host.
inline constexpr std::string_view platform = "macos-arm64";

// The build target's short operating-system name, used by the start line.
#if defined(__APPLE__)
inline constexpr std::string_view os_name = "macos";
#elif defined(__linux__)
inline constexpr std::string_view os_name = "linux";
#else
#error "unsupported build target"
#endif

}  // namespace ta::app_info
