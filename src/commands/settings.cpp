/*
 * Keeps the two custom plug-in folders in a small JSON file and derives the install folders from
 * them. Reading falls back to an empty record on any trouble, while writing reports its errors.
 * Nothing is cached: resolve_plugin_folders reads the file on every call, so a change made by
 * set_custom_install_paths counts from the next call on.
 */
#include "commands/settings.hpp"

#include "commands/environment.hpp"
#include "commands/file_io.hpp"
#include "commands/json_text.hpp"
#include "commands/text.hpp"
#include "lib/os_error.hpp"

namespace ta::commands {
namespace fs = std::filesystem;
namespace {

constexpr const char* config_file_name = "config.json";
constexpr const char* vst3_key = "custom_vst3_path";
constexpr const char* au_key = "custom_au_path";

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Both keys always, an absent folder as null.
Json config_to_json(const ManagerConfig& config) {
  // A list whose elements are all pairs starting with a string becomes a JSON object, not an
  // array.
  return Json{{vst3_key, optional_text(config.custom_vst3_path)}, {au_key, optional_text(config.custom_au_path)}};
}

// Missing keys and null mean "no custom folder" and other keys are ignored;
// anything else that is not quite right makes the whole text unusable.
std::optional<ManagerConfig> parse_config(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const Json& object = parsed.value();
  ManagerConfig config;
  // Each key is paired with the address of the field it fills, so both go through the same checks.
  // One bad value discards both: a good custom_vst3_path beside a custom_au_path of 5 gives
  // nothing at all.
  for (auto [key, field] : {std::pair{vst3_key, &config.custom_vst3_path}, std::pair{au_key, &config.custom_au_path}}) {
    auto value = object.find(key);
    if (value == object.end() || value->is_null()) continue;
    if (!value->is_string()) return std::nullopt;
    *field = value->get<std::string>();
  }
  return config;
}

}  // namespace

Result<fs::path> manager_data_dir() {
  auto home = home_dir();
  if (!home) return err(home.error());
  fs::path folder = home.value() / "Library" / "Application Support" / "TarnvaleAudio" / "Manager";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return err("failed to create manager data directory: " + os_error_text(error));
  return folder;
}

ManagerConfig read_config() {
  // Even a read creates the data folder when it is absent, since manager_data_dir does so.
  auto folder = manager_data_dir();
  if (!folder) return {};
  auto text = read_file(folder.value() / config_file_name);
  if (!text) return {};
  return parse_config(text.value()).value_or(ManagerConfig{});
}

Result<void> set_custom_install_paths(const std::optional<std::string>& vst3_path,
                                      const std::optional<std::string>& au_path) {
  // The text is built before the folder or file is touched. It holds just these two keys, so
  // passing nothing for one clears it, and unknown keys in the old file are lost.
  auto text = to_indented_text(config_to_json(ManagerConfig{vst3_path, au_path}));
  if (!text) return err("failed to serialize config: " + text.error());
  auto folder = manager_data_dir();
  if (!folder) return err(folder.error());
  if (auto written = write_file_atomic(folder.value() / config_file_name, text.value()); !written)
    return err("failed to write config: " + written.error());
  return {};
}

Result<PluginFolders> resolve_plugin_folders() {
  const ManagerConfig config = read_config();
  // Needed even when both folders are custom. Without HOME, read_config has already answered with
  // the empty record, and the error surfaces here.
  auto home = home_dir();
  if (!home) return err(home.error());
  const fs::path standard = home.value() / "Library" / "Audio" / "Plug-Ins";
  return PluginFolders{
      config.custom_vst3_path ? fs::path(*config.custom_vst3_path) : standard / "VST3",
      config.custom_au_path ? fs::path(*config.custom_au_path) : standard / "Components",
  };
}

Json to_json(const InstallPaths& paths) { return Json{{"vst3", paths.vst3}, {"au", paths.au}}; }

Result<InstallPaths> get_default_install_paths() {
  auto folders = resolve_plugin_folders();
  if (!folders) return err(folders.error());
  return InstallPaths{{to_display_text(folders.value().vst3.string())}, {to_display_text(folders.value().au.string())}};
}

}  // namespace ta::commands
