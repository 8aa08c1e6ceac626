#include "host/support_log.hpp"

#include <optional>

#include "base/files.hpp"
#include "base/text.hpp"

namespace ta::host {
namespace {

// Every step below reads forward only, in time linear in the text: a log line
// can be any length.

// A token's characters: URL-safe base64, hexadecimal and the like.
bool is_token_char(char c) {
  return is_ascii_alphanumeric(c) || std::string_view("._~+/=-").find(c) != std::string_view::npos;
}

// The characters of one part of a signed web token (URL-safe base64).
bool is_web_token_char(char c) { return is_ascii_alphanumeric(c) || c == '_' || c == '-'; }

bool is_blank(char c) { return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos; }

// A position in the text that steps over what is expected there, or stays.
struct Cursor {
  std::string_view text;
  std::size_t at;

  char next() const { return at < text.size() ? text[at] : '\0'; }
  // `word` (in lower case) in any letter case.
  bool take(std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (ascii_lower(text[at + i]) != word[i]) return false;
    at += word.size();
    return true;
  }
  bool take_one_of(std::string_view chars) {
    if (at == text.size() || chars.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  }
  // The length of the run taken.
  std::size_t take_all(bool (*in_run)(char)) {
    const std::size_t from = at;
    while (at < text.size() && in_run(text[at])) ++at;
    return at - from;
  }
};

// `"? blanks [:=] blanks "?` after a key's name.
bool take_separator(Cursor& cursor) {
  cursor.take_one_of("\"");
  cursor.take_all(is_blank);
  if (!cursor.take_one_of(":=")) return false;
  cursor.take_all(is_blank);
  cursor.take_one_of("\"");
  return true;
}

// The key before a token and the token, as offsets into the text.
struct KeyedToken {
  std::size_t key_end;
  std::size_t token_end;
};

// A key and its token starting at `at`: "access", "refresh" or "id", then
// "token" with an optional "_" or "-" between, then the separator; or
// "Authorization", the separator and an optional "Bearer " or "Basic "; or
// "Bearer" and blanks. Keys are matched in any letter case.
std::optional<KeyedToken> keyed_token_at(std::string_view text, std::size_t at) {
  Cursor cursor{text, at};
  if (cursor.take("access") || cursor.take("refresh") || cursor.take("id")) {
    cursor.take_one_of("_-");
    if (!cursor.take("token") || !take_separator(cursor)) return std::nullopt;
  } else if (cursor.take("authorization")) {
    if (!take_separator(cursor)) return std::nullopt;
    // A scheme belongs to the key only when a token follows it; otherwise
    // the scheme's name is taken for the token.
    for (const std::string_view scheme : {"bearer", "basic"}) {
      Cursor after_scheme = cursor;
      if (after_scheme.take(scheme) && after_scheme.take_all(is_blank) > 0 && is_token_char(after_scheme.next())) {
        cursor = after_scheme;
        break;
      }
    }
  } else if (!cursor.take("bearer") || cursor.take_all(is_blank) == 0) {
    return std::nullopt;
  }
  const std::size_t key_end = cursor.at;
  if (cursor.take_all(is_token_char) == 0) return std::nullopt;
  return KeyedToken{key_end, cursor.at};
}

// Each keyed token's value, from the left, becomes "***"; the key stays.
std::string mask_keyed_tokens(std::string_view text) {
  std::string masked;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto found = keyed_token_at(text, at);
    if (!found) {
      ++at;
      continue;
    }
    masked.append(text.substr(copied, found->key_end - copied)).append("***");
    copied = at = found->token_end;
  }
  return masked.append(text.substr(copied));
}

// Where a scan for a signed web token ended: after the token when one was
// found, else where the scan stopped.
struct WebTokenScan {
  bool found;
  std::size_t end;
};

// A signed web token at `at`, where "eyJ" starts: that, a part, a dot, a part,
// a dot and an optional last part, each part taking every web-token character
// there is. When there is none, none starts before the scan's end either: one
// starting inside a part would end where this one failed.
WebTokenScan web_token_at(std::string_view text, std::size_t at) {
  Cursor cursor{text, at + 3};
  for (int part = 0; part < 2; ++part) {
    if (cursor.take_all(is_web_token_char) == 0 || !cursor.take_one_of(".")) return {false, cursor.at};
  }
  cursor.take_all(is_web_token_char);
  return {true, cursor.at};
}

// Each signed web token, from the left, becomes "***".
std::string mask_web_tokens(std::string_view text) {
  std::string masked;
  std::size_t copied = 0;
  for (std::size_t at = text.find("eyJ"); at != std::string_view::npos;) {
    const WebTokenScan scan = web_token_at(text, at);
    if (scan.found) {
      masked.append(text.substr(copied, at - copied)).append("***");
      copied = scan.end;
    }
    at = text.find("eyJ", scan.end);
  }
  return masked.append(text.substr(copied));
}

}  // namespace

std::string mask_private_text(std::string_view text, std::string_view home) {
  std::string masked = mask_web_tokens(mask_keyed_tokens(text));
  // A home folder of "/" or none would mask every path.
  if (home.size() > 1) {
    for (std::size_t at = masked.find(home); at != std::string::npos; at = masked.find(home, at + 1))
      masked.replace(at, home.size(), "~");
  }
  return masked;
}

std::string support_log(const std::filesystem::path& log_file, std::string_view home, std::size_t line_count) {
  const auto tail = read_file_tail(log_file, support_log_read_bytes);
  if (!tail) return {};
  std::string_view all = tail.value().bytes;
  // A line the read cut is left out whole: without its start, what in it is
  // private cannot be told.
  if (!tail.value().from_start) {
    const std::size_t feed = all.find('\n');
    all.remove_prefix(feed == std::string_view::npos ? all.size() : feed + 1);
  }
  // Back from the end over the line feeds before the last `line_count` lines;
  // the whole log when it has no more.
  std::size_t start = 0;
  std::size_t search = all.ends_with('\n') ? all.size() - 1 : all.size();
  for (std::size_t kept = 1; kept <= line_count && search > 0; ++kept) {
    const std::size_t feed = all.rfind('\n', search - 1);
    if (feed == std::string_view::npos) break;
    if (kept == line_count) start = feed + 1;
    search = feed;
  }
  return mask_private_text(all.substr(start), home);
}

}  // namespace ta::host
