#pragma once
// Records declared once: a struct whose static `fields()` lists its members
// with their JSON keys, in order. Requests are read by that list, and records
// are written by it: `to_json(record)` gives an object with the keys in field
// order, an empty optional as null, a list of records as an array and a named
// enum as its name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.hpp"

namespace ta {

// One member of a record and its key. `page_type` names a narrower type for
// the page than the member's own, e.g. the values a text can take.
template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  std::string_view page_type = {};
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member, std::string_view page_type = {}) {
  return {key, member, page_type};
}

template <class T>
concept FieldRecord = requires {
  T::fields();
};

// An enum whose values are written by name: beside it, in its namespace,
//   constexpr std::array<std::string_view, N> enum_names(TheEnum) { return {...}; }
// names its values in order, the first value 0 and no gaps.
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T value) {
  enum_names(value);
};

template <NamedEnum E>
constexpr std::string_view name_of(E value) {
  return enum_names(value)[static_cast<std::size_t>(value)];
}

template <NamedEnum E>
Json to_json(E value) {
  return Json(std::string(name_of(value)));
}

// A value that is not a record, a named enum, an optional or a list is written as is.
template <class T>
requires(!FieldRecord<T> && !NamedEnum<T>) Json to_json(const T& value) { return Json(value); }
template <class T>
Json to_json(const std::optional<T>& value);
template <class T>
Json to_json(const std::vector<T>& values);

template <FieldRecord Record>
Json to_json(const Record& record) {
  Json json = Json::object();
  std::apply([&](const auto&... fields) { ((json[std::string(fields.key)] = to_json(record.*fields.member)), ...); },
             Record::fields());
  return json;
}

template <class T>
Json to_json(const std::optional<T>& value) {
  return value ? to_json(*value) : Json(nullptr);
}

template <class T>
Json to_json(const std::vector<T>& values) {
  Json list = Json::array();
  for (const T& value : values) list.push_back(to_json(value));
  return list;
}

}  // namespace ta
