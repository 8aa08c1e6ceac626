#pragma once
// The manager data folder, the settings file "config.json" in it, and the
// plug-in folders that follow from the settings.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace ta::plugins {

// The places' data folder, created with its missing parents on every call. Errors: "HOME is not set",
// "failed to create manager data directory: {error}".
Result<std::filesystem::path> manager_data_dir(const Places& places);

// Its file in the manager data folder.
inline constexpr std::string_view config_file_name = "config.json";

// The settings: custom plug-in folders, each used exactly as stored, and
// whether an update keeps the version it replaces (previous_versions.hpp).
struct ManagerConfig {
  std::optional<std::string> custom_vst3_path;
  std::optional<std::string> custom_au_path;
  // Absent means on. Written only once chosen, as a third key that versions
  // before it ignore; a value that is not true or false counts as absent.
  std::optional<bool> keep_previous_version = std::nullopt;

  bool keeps_previous_version() const { return keep_previous_version.value_or(true); }

  bool operator==(const ManagerConfig&) const = default;
};

// The stored settings. Never fails: a missing, unreadable or malformed file,
// one that is not a regular file of at most 1 MiB (or no HOME) gives the
// empty record.
ManagerConfig load_config(const Places& places);

// Refuses a custom folder that is not an absolute path: a relative one would
// land below whatever folder the process was started in, and "~" is not
// expanded. Error: "custom VST3 folder must be an absolute path (starting with
// \"/\"): {folder}", the same for "custom AU folder".
Result<void> check_custom_folders(const ManagerConfig& config);

// Replaces the stored settings whole; a change of some of them goes through
// update_settings. Errors: those of check_custom_folders (nothing
// is written then), "HOME is not set",
// "failed to create manager data directory: {error}",
// "failed to serialize config: {error}", "failed to write config: {error}".
Result<void> save_config(const Places& places, const ManagerConfig& config);

// Reads the settings, lets `change` alter them and writes them back, holding
// the settings file against every other process meanwhile, so that no change
// made at the same moment is lost. Errors: those of save_config.
Result<void> update_settings(const Places& places, const std::function<void(ManagerConfig& config)>& change);

// The folders plug-ins are installed to: the custom folder when set, else
// {home}/Library/Audio/Plug-Ins/VST3 and {home}/Library/Audio/Plug-Ins/Components
// below the places' home.
// Nothing is created here. Error: "HOME is not set".
struct PluginFolders {
  std::filesystem::path vst3;
  std::filesystem::path au;
};
// As stored, to show them.
Result<PluginFolders> plugin_folders(const Places& places);
// To install into: a relative custom folder (left by a version that stored
// one) is refused as check_custom_folders does. Errors: "HOME is not set",
// those of check_custom_folders.
Result<PluginFolders> install_folders(const Places& places);

// Every plug-in folder the manager knows of: the ones the settings name now
// and the default ones, each absolute (a relative custom folder is left out).
// None without a home.
std::vector<std::filesystem::path> known_plugin_folders(const Places& places);

// The plug-in folders that apply as the page shows them: each list holds one
// folder, as display text.
struct InstallPaths {
  std::vector<std::string> vst3;
  std::vector<std::string> au;

  static constexpr auto fields() {
    return std::tuple{field("vst3", &InstallPaths::vst3), field("au", &InstallPaths::au)};
  }
};

}  // namespace ta::plugins
