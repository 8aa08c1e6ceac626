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

using EventCallback = std::function<void(int depth, Json::parse_event_t event, const Json& parsed)>;

// Builds the value as the library's reader does and hands each event to
// `on_event` as its parse callback would (nothing at the start of an object or
// a list). The library's own callback reader looks through the whole
// enclosing list or object each time an object ends, so a list of a million
// objects, well within an answer's size, would take hours to read.
class CheckingBuilder {
 public:
  using Event = Json::parse_event_t;

  CheckingBuilder(Json& result, EventCallback on_event) : result_(result), on_event_(std::move(on_event)) {}

  bool null() { return value(nullptr); }
  bool boolean(bool flag) { return value(flag); }
  bool number_integer(Json::number_integer_t number) { return value(number); }
  bool number_unsigned(Json::number_unsigned_t number) { return value(number); }
  bool number_float(Json::number_float_t number, const Json::string_t&) { return value(number); }
  bool string(Json::string_t& text) { return value(std::move(text)); }
  bool binary(Json::binary_t& bytes) { return value(Json::binary(std::move(bytes))); }

  bool start_object(std::size_t) { return opened(Event::object_start, Json::object()); }
  bool key(Json::string_t& text) {
    on_event_(depth(), Event::key, Json(text));
    member_ = &(*open_.back())[text];
    return true;
  }
  bool end_object() { return closed(Event::object_end); }
  bool start_array(std::size_t) { return opened(Event::array_start, Json::array()); }
  bool end_array() { return closed(Event::array_end); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& failure) {
    throw failure;
  }

 private:
  int depth() const { return static_cast<int>(open_.size()); }

  // Puts `parsed` where the text has it: the top value, the next item of the
  // open list, or the member whose key was just read.
  Json* place(Json parsed) {
    if (open_.empty()) {
      result_ = std::move(parsed);
      return &result_;
    }
    if (open_.back()->is_array()) {
      open_.back()->push_back(std::move(parsed));
      return &open_.back()->back();
    }
    *member_ = std::move(parsed);
    return member_;
  }
  bool value(Json parsed) {
    on_event_(depth(), Event::value, parsed);
    place(std::move(parsed));
    return true;
  }
  bool opened(Event event, Json empty) {
    on_event_(depth(), event, Json());
    open_.push_back(place(std::move(empty)));
    return true;
  }
  bool closed(Event event) {
    on_event_(depth() - 1, event, *open_.back());
    open_.pop_back();
    return true;
  }

  Json& result_;
  EventCallback on_event_;
  std::vector<Json*> open_;  // the objects and lists not yet closed, innermost last
  Json* member_ = nullptr;   // where the value of the key just read goes
};

}  // namespace

Result<Json> parse_json_text(std::string_view text, const JsonEventCheck& check, DuplicateKeys duplicates) {
  const char* read_up_to = text.data();
  std::vector<std::set<std::string>> open_objects;  // the keys seen so far in each enclosing object

  auto on_event = [&](int depth, Json::parse_event_t event, const Json& parsed) {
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
  };

  try {
    Json result;
    CheckingBuilder builder(result, on_event);
    Json::sax_parse(TrackingIterator(text.data(), &read_up_to),
                    TrackingIterator(text.data() + text.size(), &read_up_to), &builder);
    return result;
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
