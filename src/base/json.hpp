#pragma once
// One JSON type for the whole program, ordered so records keep their key order
// when written, and the one reader every JSON input goes through.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace ta {

using Json = nlohmann::ordered_json;

// Looks at one parse event (nlohmann's callback events; `depth` 0 is the top
// value) and returns the reason the document is refused, or nothing. At the
// start of an object or a list `parsed` is empty.
using JsonEventCheck =
    std::function<std::optional<std::string>(int depth, Json::parse_event_t event, const Json& parsed)>;

enum class DuplicateKeys {
  Refuse,    // the manager's own files: a doubled key is a damaged file
  LastWins,  // other programs' messages, read as their JSON libraries would
};

// Parses `text` as exactly one JSON value followed only by white space.
// Anything `check` refuses is an error, and so is a key that occurs twice in one
// object unless `duplicates` allows it. Errors are Corrupt and name the place:
// "... at line 3, column 14".
Result<Json> parse_json_text(std::string_view text, const JsonEventCheck& check = {},
                             DuplicateKeys duplicates = DuplicateKeys::Refuse);

// The member `key` of `object` when `object` is an object and the member a
// string, or a whole number 0 or more; nothing otherwise.
std::optional<std::string> string_member(const Json& object, std::string_view key);
std::optional<std::uint64_t> count_member(const Json& object, std::string_view key);

// A text member of a record read back from a file, whose fields are checked
// one by one: nothing when it is absent or null; the Corrupt error
// "`{key}` must be text" when it is something else.
Result<std::optional<std::string>> optional_text_member(const Json& object, std::string_view key);

// `value` indented by two blanks per level, without a final line feed.
Result<std::string> to_indented_text(const Json& value);

// `value` on one line, for messages to other programs. Texts may hold bytes
// that are not UTF-8 (file names): each such sequence becomes U+FFFD rather
// than failing.
std::string to_compact_text(const Json& value);

}  // namespace ta
