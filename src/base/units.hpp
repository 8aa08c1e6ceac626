#pragma once
// Sizes and speeds as both front ends write them: decimal units, as disks and
// download pages count them (1.2 GB is 1.2e9 bytes).

#include <string>

namespace ta {

// "512 B", "1.2 GB", "245 MB": one decimal below 100 of a unit, whole numbers
// from there; a rounding that reaches a thousand moves to the next unit, and
// a half rounds up. Less than nothing is "0 B".
std::string format_bytes(double bytes);

// "12.3 MB/s": a transfer rate in the units of `format_bytes`.
std::string format_speed(double bytes_per_second);

}  // namespace ta
