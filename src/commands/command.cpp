/*
 * Decides whether a page's arguments fit a command and reads them out afterwards. check_args looks
 * up each spec's key and stops at the first check that gives a reason. The string, json and
 * channel readers dereference the lookup without a null test, so check_args must have passed for
 * that key beforehand.
 */
#include "commands/command.hpp"

#include <algorithm>

namespace ta::commands {
namespace {

// Arguments that are not an object act as if the key were missing, so required checks refuse them
// and optional ones pass.
const Json* lookup(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string type_name(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

std::optional<std::string> check_string(const Json* value) {
  if (!value) return "missing required key";
  if (!value->is_string()) return "expected a string, found " + type_name(*value);
  return std::nullopt;
}

std::optional<std::string> check_optional_string(const Json* value) {
  if (!value || value->is_null() || value->is_string()) return std::nullopt;
  return "expected a string or null, found " + type_name(*value);
}

std::optional<std::string> check_channel(const Json* value) {
  if (!value) return "missing required key";
  if (!is_channel_reference(*value)) return "expected a progress channel, found " + type_name(*value);
  return std::nullopt;
}

}  // namespace

// The id must be held as an unsigned number: {"__channel": 3} passes, while -1, 1.5 or a second
// key is refused.
bool is_channel_reference(const Json& value) {
  return value.is_object() && value.size() == 1 && value.contains("__channel") &&
         value["__channel"].is_number_unsigned();
}

ArgSpec string_arg(std::string_view key) { return {key, &check_string}; }
ArgSpec optional_string_arg(std::string_view key) { return {key, &check_optional_string}; }
ArgSpec channel_arg(std::string_view key) { return {key, &check_channel}; }

std::string Args::string(std::string_view key) const { return lookup(raw_, key)->get<std::string>(); }

// check_optional_string lets both a missing key and null through, so both become nullopt before
// get is asked for a string.
std::optional<std::string> Args::optional_string(std::string_view key) const {
  const Json* value = lookup(raw_, key);
  if (!value || value->is_null()) return std::nullopt;
  return value->get<std::string>();
}

const Json& Args::json(std::string_view key) const { return *lookup(raw_, key); }

Channel Args::channel(std::string_view key) const { return channels_(*lookup(raw_, key)); }

// The answer points into `table`, so it is good only while that vector lives and is not changed.
const Command* find_command(const std::vector<Command>& table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

std::optional<std::string> check_args(const Command& command, const Json& args) {
  for (const ArgSpec& spec : command.args) {
    // A number under the key `url` gives: invalid args `url` for command `name`: expected a
    // string, found a number.
    if (auto reason = spec.check(lookup(args, spec.key))) {
      return "invalid args `" + std::string(spec.key) + "` for command `" + std::string(command.name) +
             "`: " + *reason;
    }
  }
  return std::nullopt;
}

}  // namespace ta::commands
