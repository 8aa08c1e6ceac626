/*
 * Turns the stored settings into plug-in folders and writes changed settings back. Nothing is
 * cached: a call that needs the settings reads the file again, so a change made by another process
 * is seen on the next call. Reading is lenient, as load_config falls back to an empty record,
 * while writing is strict, as save_config checks the folders before it touches the disk.
 * update_settings wraps both in one lock; save_config takes none itself, so a caller that changes
 * only some settings has to come through update_settings.
 */
#include "plugins/settings.hpp"

#include <cstdint>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/path_lock.hpp"
#include "base/text.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr const char* vst3_key = "custom_vst3_path";
constexpr const char* au_key = "custom_au_path";
constexpr const char* keep_previous_key = "keep_previous_version";

constexpr std::string_view data_dir_failed = "failed to create manager data directory";
constexpr std::string_view serialize_failed = "failed to serialize config";
constexpr std::string_view write_failed = "failed to write config";
// Two folder names; far more is not a settings file.
constexpr std::uint64_t max_config_bytes = 1 << 20;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Both folder keys always, an absent folder as null; the keep setting once chosen.
Json config_to_json(const ManagerConfig& config) {
  Json json{{vst3_key, optional_text(config.custom_vst3_path)}, {au_key, optional_text(config.custom_au_path)}};
  if (config.keep_previous_version) json[keep_previous_key] = *config.keep_previous_version;
  return json;
}

// Missing keys and null mean "no custom folder" and other keys are ignored;
// anything else that is not quite right makes the whole text unusable.
std::optional<ManagerConfig> parse_config(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const Json& object = parsed.value();
  ManagerConfig config;
  // Each pair ties a key to the member it fills, so both folders follow one rule. With "/A" under
  // the first key and the number 5 under the second, the function returns nothing and "/A" is
  // dropped too.
  for (auto [key, field] : {std::pair{vst3_key, &config.custom_vst3_path}, std::pair{au_key, &config.custom_au_path}}) {
    auto value = object.find(key);
    if (value == object.end() || value->is_null()) continue;
    if (!value->is_string()) return std::nullopt;
    *field = value->get<std::string>();
  }
  // Unlike a folder of the wrong type, a wrong value here is passed over and the folders already
  // read are kept.
  if (auto keep = object.find(keep_previous_key); keep != object.end() && keep->is_boolean())
    config.keep_previous_version = keep->get<bool>();
  return config;
}

// Each folder is chosen on its own: with only a custom VST3 folder set, AU still goes to the
// default one. The home is asked for first, so without one this fails even when both folders are
// custom.
Result<PluginFolders> folders_for(const Places& places, const ManagerConfig& config) {
  auto home = places.home_folder();
  if (!home) return home.error();
  const fs::path standard = home.value() / "Library" / "Audio" / "Plug-Ins";
  return PluginFolders{
      config.custom_vst3_path ? fs::path(*config.custom_vst3_path) : standard / "VST3",
      config.custom_au_path ? fs::path(*config.custom_au_path) : standard / "Components",
  };
}

}  // namespace

Result<fs::path> manager_data_dir(const Places& places) {
  auto folder = places.data_folder_path();
  if (!folder) return folder;
  if (auto created = create_folders(folder.value()); !created) return created.error().within(data_dir_failed);
  return folder;
}

// Even a plain read creates the data folder, through manager_data_dir.
ManagerConfig load_config(const Places& places) {
  auto folder = manager_data_dir(places);
  if (!folder) return {};
  auto text = read_regular_file(folder.value() / config_file_name, max_config_bytes);
  if (!text) return {};
  return parse_config(text.value()).value_or(ManagerConfig{});
}

Result<void> check_custom_folders(const ManagerConfig& config) {
  for (auto [kind, folder] : {std::pair{"VST3", &config.custom_vst3_path}, std::pair{"AU", &config.custom_au_path}}) {
    if (*folder && !fs::path(**folder).is_absolute())
      return error(ErrorKind::InvalidInput,
                   std::string("custom ") + kind +
                       " folder must be an absolute path (starting with \"/\"): " + to_display_text(**folder));
  }
  return {};
}

Result<void> save_config(const Places& places, const ManagerConfig& config) {
  if (auto refused = check_custom_folders(config); !refused) return refused;
  auto text = to_indented_text(config_to_json(config));
  if (!text) return text.error().within(serialize_failed);
  auto folder = manager_data_dir(places);
  if (!folder) return folder.error();
  if (auto written = write_file_atomic(folder.value() / config_file_name, text.value()); !written)
    return written.error().within(write_failed);
  return {};
}

Result<void> update_settings(const Places& places, const std::function<void(ManagerConfig& config)>& change) {
  auto folder = manager_data_dir(places);
  if (!folder) return folder.error();
  // The window and the command-line program both change settings.
  auto held = PathLock::acquire(folder.value() / config_file_name);
  if (!held) return held.error().within(write_failed);
  // Read only once the lock is held, or a change saved in between would be overwritten. The lock
  // lasts until the return, so `change` runs under it.
  ManagerConfig config = load_config(places);
  change(config);
  return save_config(places, config);
}

Result<PluginFolders> plugin_folders(const Places& places) { return folders_for(places, load_config(places)); }

Result<PluginFolders> install_folders(const Places& places) {
  // Loaded once, so that the folders returned and the check below concern the same settings.
  const ManagerConfig config = load_config(places);
  auto folders = folders_for(places, config);
  if (!folders) return folders;
  // The default folders are absolute whenever HOME is; a stored custom folder need not be.
  if (auto refused = check_custom_folders(config); !refused) return refused.error();
  return folders;
}

std::vector<fs::path> known_plugin_folders(const Places& places) {
  std::vector<fs::path> known;
  // The empty record stands for the defaults. A folder that is not customised therefore appears
  // twice: with no custom folders the list has four entries, two of them repeats.
  for (const ManagerConfig& config : {load_config(places), ManagerConfig{}}) {
    auto folders = folders_for(places, config);
    if (!folders) break;
    for (const fs::path& folder : {folders.value().vst3, folders.value().au})
      if (folder.is_absolute()) known.push_back(folder);
  }
  return known;
}

}  // namespace ta::plugins
