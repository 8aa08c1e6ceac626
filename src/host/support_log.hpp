#pragma once
// The end of the manager's log as a support message may carry it: what the
// user is shown before sending, and exactly what is sent.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ta::host {

inline constexpr std::size_t support_log_lines = 500;
// The most of the log's end that is read for them: well beyond what a support
// message carries (200,000 characters).
inline constexpr std::size_t support_log_read_bytes = 1 << 20;

// `text` with what must not leave the machine masked: the values of access and
// refresh tokens (after such a key, "Bearer" or "Authorization", and anything
// shaped as a signed web token) become "***", and the home folder `home`
// becomes "~".
std::string mask_private_text(std::string_view text, std::string_view home);

// The last `line_count` lines of the log file at `log_file`, masked; empty
// when there is no log.
std::string support_log(const std::filesystem::path& log_file, std::string_view home,
                        std::size_t line_count = support_log_lines);

}  // namespace ta::host
