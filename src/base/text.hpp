#pragma once
// Text helpers: UTF-8 for text that comes from outside (tool output, file
// names, environment values), and locale-independent ASCII case folding.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace ta {

bool is_valid_utf8(std::string_view bytes);

// `bytes` as text: every invalid UTF-8 sequence becomes one U+FFFD.
std::string to_display_text(std::string_view bytes);

// The length of the control character that starts at `at` of valid UTF-8
// `text`: one of ASCII's (C0 or DEL), or of Latin-1's supplement (C1, which
// some terminals act on as they do on an escape); 0 for any other character.
std::size_t control_character_at(std::string_view text, std::size_t at);

// `bytes` as a terminal may be given it: as to_display_text makes it, with
// each control character a blank, but for line feeds when `keep_line_feeds`.
std::string to_terminal_text(std::string_view bytes, bool keep_line_feeds);

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_whitespace(std::string_view text);

// Whether `c` is an ASCII letter or digit, whatever the process's locale.
bool is_ascii_alphanumeric(char c);

// `text` with A-Z turned into a-z and every other byte kept, whatever the
// process's locale.
std::string ascii_lower(std::string_view text);
char ascii_lower(char c);

// Whether the text after the last dot of `file_name` is `extension` (lower
// case) in any letter case. A name without a dot, or whose only dot is its
// first character, has no extension.
bool has_extension(std::string_view file_name, std::string_view extension);

// `size` bytes as lower-case hexadecimal digits, two per byte.
std::string hex_encode(const unsigned char* bytes, std::size_t size);

// ISO 8601 in UTC with milliseconds and a trailing Z, as the manifest's dates:
// of `when`, and of the time now.
std::string iso_utc(const timespec& when);
std::string now_iso_utc();

}  // namespace ta
