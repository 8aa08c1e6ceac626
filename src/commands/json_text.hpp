#pragma once
// Reading and writing the manager's JSON files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace ta::commands {

// Looks at one parse event (nlohmann's callback events; `depth` 0 is the top
// value) and returns the reason the document is refused, or nothing.
using JsonEventCheck =
    std::function<std::optional<std::string>(int depth, Json::parse_event_t event, const Json& parsed)>;

// Parses `text` as exactly one JSON value followed only by white space. A key
// that occurs twice in one object, and anything `check` refuses, is an error.
// Every error names the place: "... at line 3, column 14".
Result<Json> parse_json_text(std::string_view text, const JsonEventCheck& check = {});

// `value` indented by two blanks per level, without a final line feed.
Result<std::string> to_indented_text(const Json& value);

}  // namespace ta::commands
