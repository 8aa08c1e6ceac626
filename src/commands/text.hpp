#pragma once
// UTF-8 helpers for text that comes from outside: tool output, file names,
// environment values.

#include <string>
#include <string_view>

namespace ta::commands {

bool is_valid_utf8(std::string_view bytes);

// `bytes` as text: every invalid UTF-8 sequence becomes one U+FFFD.
std::string to_display_text(std::string_view bytes);

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_whitespace(std::string_view text);

}  // namespace ta::commands
