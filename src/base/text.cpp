/*
 * Decodes UTF-8 one sequence at a time and builds validation, repair, terminal clean-up and
 * trimming on that one decoder, beside ASCII, hexadecimal and date helpers. The loops advance by
 * the length the decoder reports, which is at least one even for invalid input, so they end.
 * Nothing here keeps state between calls.
 */
#include "base/text.hpp"

namespace ta {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes taken: the sequence, or the invalid prefix to replace
  bool valid;
};

// Decodes the sequence at the start of `bytes` (not empty). An invalid one
// takes its longest prefix that could still have begun a valid sequence, as
// Unicode recommends, so it is replaced by a single U+FFFD.
Decoded decode(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t continuation_count = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
    // The lead byte's low bits start the code point and each later byte adds six: C3 A9 gives 3,
    // then 3 << 6 | 29 = E9 (hexadecimal).
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_count = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_count = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF begin no valid sequence, so the byte is taken
    // alone.
    return {0xFFFD, 1, false};
  }

  for (std::size_t i = 1; i <= continuation_count; ++i) {
    // The text ends inside the sequence: E2 82 at the end is one invalid prefix of length 2.
    if (i >= bytes.size()) return {0xFFFD, i, false};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The offending byte is not taken, so decoding resumes at it: E2 41 gives one replacement and
    // then the letter A.
    if (byte < low || byte > high) return {0xFFFD, i, false};
    // Only the first continuation byte can have a narrowed range; later ones take the full 80 to
    // BF.
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, continuation_count + 1, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Decoded next = decode(bytes);
    if (!next.valid) return false;
    bytes.remove_prefix(next.length);
  }
  return true;
}

std::string to_display_text(std::string_view bytes) {
  std::string text;
  // Only a first guess: an invalid byte grows to the three bytes of U+FFFD.
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded next = decode(bytes);
    text += next.valid ? bytes.substr(0, next.length) : "\xEF\xBF\xBD";
    bytes.remove_prefix(next.length);
  }
  return text;
}

// `at` must be below the text's size, as the byte there is read unchecked.
std::size_t control_character_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7f) return 1;
  // U+0080 to U+009F are encoded as C2 80 to C2 9F; from C2 A0 on the characters are no controls.
  if (byte == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xa0) return 2;
  return 0;
}

std::string to_terminal_text(std::string_view bytes, bool keep_line_feeds) {
  // Repaired first, because control_character_at expects valid UTF-8.
  const std::string valid = to_display_text(bytes);
  std::string text;
  text.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    const std::size_t control = control_character_at(valid, at);
    if (control == 0 || (keep_line_feeds && valid[at] == '\n')) {
      // Longer characters are copied byte by byte; their continuation bytes, 80 to BF, match none
      // of the control tests.
      text.push_back(valid[at++]);
    } else {
      text.push_back(' ');
      at += control;
    }
  }
  return text;
}

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    const Decoded first = decode(text);
    if (!first.valid || !is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to where the last character should begin.
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    const Decoded last = decode(text.substr(start));
    // The length check stops at stray bytes: for a blank followed by 80, decoding takes 1 byte of
    // 2, so nothing is trimmed.
    if (!last.valid || start + last.length != text.size() || !is_white_space(last.code_point)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_extension(std::string_view file_name, std::string_view extension) {
  const auto dot = file_name.rfind('.');
  if (dot == file_name.npos || dot == 0) return false;
  return ascii_lower(file_name.substr(dot + 1)) == extension;
}

std::string hex_encode(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0x0F];
  }
  return hex;
}

std::string iso_utc(const timespec& when) {
  std::tm parts{};
  ::gmtime_r(&when.tv_sec, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // Cut off, not rounded, so the time never runs ahead into the next second.
  const long millis = when.tv_nsec / 1000000 % 1000;
  // Adding 1000 and dropping the first digit keeps leading zeros: 7 becomes 1007, then "007".
  return std::string(text, length) + "." + std::to_string(1000 + millis).substr(1) + "Z";
}

std::string now_iso_utc() {
  timespec now{};
  ::timespec_get(&now, TIME_UTC);
  return iso_utc(now);
}

}  // namespace ta
