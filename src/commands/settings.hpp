#pragma once
// The manager data folder, the settings file "config.json" in it, and the
// plug-in folders that follow from the settings.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace ta::commands {

// {HOME}/Library/Application Support/TarnvaleAudio/Manager, created with its
// missing parents on every call. Errors: "HOME is not set",
// "failed to create manager data directory: {error}".
Result<std::filesystem::path> manager_data_dir();

// The settings: custom plug-in folders, each used exactly as stored.
struct ManagerConfig {
  std::optional<std::string> custom_vst3_path;
  std::optional<std::string> custom_au_path;

  bool operator==(const ManagerConfig&) const = default;
};

// The stored settings. Never fails: a missing, unreadable or malformed file
// (or no HOME) gives the empty record.
ManagerConfig read_config();

// Replaces the stored settings with the two folders (nothing: no custom
// folder). Errors: "HOME is not set",
// "failed to create manager data directory: {error}",
// "failed to serialize config: {error}", "failed to write config: {error}".
Result<void> set_custom_install_paths(const std::optional<std::string>& vst3_path,
                                      const std::optional<std::string>& au_path);

// The folders plug-ins are installed to: the custom folder when set, else
// {HOME}/Library/Audio/Plug-Ins/VST3 and {HOME}/Library/Audio/Plug-Ins/Components.
// Nothing is created here. Error: "HOME is not set".
struct PluginFolders {
  std::filesystem::path vst3;
  std::filesystem::path au;
};
Result<PluginFolders> resolve_plugin_folders();

// The plug-in folders as reported to the page: one folder in each list.
struct InstallPaths {
  std::vector<std::string> vst3;
  std::vector<std::string> au;
};
Json to_json(const InstallPaths& paths);

// resolve_plugin_folders() as display text. Error: "HOME is not set".
Result<InstallPaths> get_default_install_paths();

}  // namespace ta::commands
