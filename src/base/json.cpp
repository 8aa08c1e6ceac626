#include "base/json.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

namespace ta {
namespace {

// Walks the text for the parser and remembers how far it has read, so that
// problems found in parse events can be placed by line and column.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** read_up_to) : at_(at), read_up_to_(read_up_to) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    *read_up_to_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** read_up_to_;
};

// " at line L, column C" for the last character read, counted as the parser
// counts in its own messages.
std::string place(std::string_view text, const char* read_up_to) {
  const auto offset = static_cast<std::size_t>(read_up_to - text.data());
  const std::string_view read = text.substr(0, offset);
  const auto line = 1 + std::count(read.begin(), read.end(), '\n');
  const auto line_start = read.rfind('\n');
  const auto column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The library's message without its "[json.exception.kind.N] " prefix.
std::string library_message(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

struct Refused {
  std::string reason;
};

}  // namespace

Result<Json> parse_json_text(std::string_view text, const JsonEventCheck& check, DuplicateKeys duplicates) {
  const char* read_up_to = text.data();
  std::vector<std::set<std::string>> open_objects;  // the keys seen so far in each enclosing object

  auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    std::optional<std::string> reason;
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && duplicates == DuplicateKeys::Refuse)
          reason = "duplicate key `" + parsed.get<std::string>() + "`";
        break;
      default: break;
    }
    if (!reason && check) reason = check(depth, event, parsed);
    if (reason) throw Refused{*reason + place(text, read_up_to)};
    return true;
  };

  try {
    return Json::parse(TrackingIterator(text.data(), &read_up_to),
                       TrackingIterator(text.data() + text.size(), &read_up_to), on_event);
  } catch (const Refused& refused) {
    return error(ErrorKind::Corrupt, refused.reason);
  } catch (const Json::exception& error) {
    return ta::error(ErrorKind::Corrupt, library_message(error));
  }
}

Result<std::string> to_indented_text(const Json& value) {
  try {
    return value.dump(2);
  } catch (const Json::exception& error) {
    return ta::error(ErrorKind::Corrupt, library_message(error));
  }
}

std::string to_compact_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> count_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

Result<std::optional<std::string>> optional_text_member(const Json& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end() || member->is_null()) return std::optional<std::string>();
  if (!member->is_string()) return error(ErrorKind::Corrupt, "`" + std::string(key) + "` must be text");
  return std::optional(member->get<std::string>());
}

}  // namespace ta
