#include "base/units.hpp"

#include <cmath>
#include <cstdio>

namespace ta {
namespace {

// The nearest whole number to `value` (0 or more), a half rounding up.
double round_half_up(double value) {
  const double whole = std::floor(value);
  return value - whole >= 0.5 ? whole + 1 : whole;
}

// `value` (0 or more) in its unit: whole for bytes and from 99.95 on, else
// with one decimal.
std::string shown(double value, int unit) {
  char text[64];
  if (unit == 0 || value >= 99.95) {
    std::snprintf(text, sizeof text, "%.0f", round_half_up(value));
    return text;
  }
  // printf rounds a half to even, and a double lies exactly halfway between
  // two tenths only when it is an odd number of quarters (0.25, 0.75, 1.25...).
  const double quarters = value * 4;
  if (std::floor(quarters) == quarters && std::fmod(quarters, 2) == 1) value += 0.05;
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::string format_bytes(double bytes) {
  static constexpr const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  constexpr int last_unit = 4;
  double value = bytes > 0 ? bytes : 0;
  int unit = 0;
  // Below 99.95 of a unit the number shown stays below a thousand.
  while (unit < last_unit && round_half_up(value) >= 1000) {
    value /= 1000;
    ++unit;
  }
  return shown(value, unit) + " " + units[unit];
}

std::string format_speed(double bytes_per_second) { return format_bytes(bytes_per_second) + "/s"; }

}  // namespace ta
