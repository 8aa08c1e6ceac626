#include "bridge/registry.hpp"

#include <algorithm>

namespace ta::bridge {
namespace {

constexpr std::string_view missing_key = "missing required key";

}  // namespace

std::string type_name(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

bool is_channel_reference(const Json& value) {
  return value.is_object() && value.size() == 1 && value.contains("__channel") &&
         value["__channel"].is_number_unsigned();
}

const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> ArgKind<std::string>::check(const Json* value) {
  if (!value) return std::string(missing_key);
  if (!value->is_string()) return "expected a string, found " + type_name(*value);
  return std::nullopt;
}

std::optional<std::string> ArgKind<std::optional<std::string>>::check(const Json* value) {
  if (!value || value->is_null() || value->is_string()) return std::nullopt;
  return "expected a string or null, found " + type_name(*value);
}

std::optional<std::string> ArgKind<std::optional<std::string>>::read(const Json* value, const ChannelFactory&) {
  if (!value || value->is_null()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> ArgKind<plugins::InstalledPluginRecord>::check(const Json* value) {
  if (!value) return std::string(missing_key);
  if (auto record = plugins::record_from_json(*value); !record) return record.error().message;
  return std::nullopt;
}

plugins::InstalledPluginRecord ArgKind<plugins::InstalledPluginRecord>::read(const Json* value, const ChannelFactory&) {
  return plugins::record_from_json(*value).value();
}

std::optional<std::string> ArgKind<Channel>::check(const Json* value) {
  if (!value) return std::string(missing_key);
  if (!is_channel_reference(*value)) return "expected a progress channel, found " + type_name(*value);
  return std::nullopt;
}

std::optional<std::string> check_optional_channel(const Json* value) {
  if (!value || value->is_null() || is_channel_reference(*value)) return std::nullopt;
  return "expected a channel or null, found " + type_name(*value);
}

std::optional<std::string> ArgKind<bool>::check(const Json* value) {
  if (!value) return std::string(missing_key);
  if (!value->is_boolean()) return "expected a boolean, found " + type_name(*value);
  return std::nullopt;
}

std::string detail::argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::optional<std::string> serial_key_of(const Command& command, const Json& args) {
  if (!command.serial_key) return std::nullopt;
  const Json* value = find_arg(args, command.serial_key->arg);
  if (!value || !value->is_string()) return std::nullopt;
  return command.serial_key->from(value->get<std::string>());
}

const Command* find_command(const std::vector<Command>& table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

std::string page_command_types(const std::vector<Command>& table) {
  std::string text =
      "// Generated from the native command registry (src/bridge/commands/table.cpp) and\n"
      "// the records' fields() by `make command-types`; a native test fails when the\n"
      "// two differ. Do not edit.\n"
      "// Argument keys are camelCase; result records keep their owners' keys (snake_case\n"
      "// for the manifest, folders, install result and progress; camelCase for the\n"
      "// install-location facts and the manager release).\n"
      "import type { Channel } from \"./bridge\";\n";
  std::apply([&](auto... records) { ((text += "\n" + page_interface<decltype(records)>()), ...); }, PageRecords{});
  text += "\n";
  for (const PageText& answer : page_texts)
    text += "/** " + std::string(answer.doc) + " */\nexport const " + std::string(answer.name) + " = " +
            Json(std::string(answer.text)).dump() + ";\n";
  text += "\nexport interface CommandTable {\n";
  for (const Command& command : table) {
    text += "  " + std::string(command.name) + ": { args: ";
    if (command.args.empty()) text += "Record<string, never>";
    for (std::size_t i = 0; i < command.args.size(); ++i)
      text += std::string(i ? "; " : "{ ") + std::string(command.args[i].key) +
              (command.args[i].may_be_left_out ? "?: " : ": ") + std::string(command.args[i].page_type) +
              (i + 1 == command.args.size() ? " }" : "");
    text += "; result: " + std::string(command.result_page_type) + " };\n";
  }
  text += "}\n";
  return text;
}

}  // namespace ta::bridge
