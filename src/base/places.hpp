#pragma once
// Where the manager keeps its files. Each front end's composition root reads
// them from the environment once, at start, and hands them to whatever reads
// or writes there; tests name their own folders.

#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace ta {

struct Places {
  // HOME as set. Settings, plug-in folders and the manifest take it as it is,
  // since whoever sets it for the process means it, and have no folder
  // without it: none when HOME is unset or not text.
  std::optional<std::filesystem::path> home;
  // {home}/Library/Application Support/TarnvaleAudio/Manager: the settings,
  // the manifest, receipts, kept versions and the saved sign-in; none without home.
  std::optional<std::filesystem::path> data_folder;
  // The log must find its folder even without HOME, so for it the system's
  // account record stands in for an unset or empty HOME; empty when neither
  // names one.
  // (The crash hook reads HOME alone, inside a signal handler.)
  std::filesystem::path log_home;
  // manager.log and panic.log, below log_home.
  std::filesystem::path log_folder;
  // history.log beside the log: the changes to plug-ins (plugins/history.hpp).
  std::filesystem::path history_file;
  // TMPDIR when set (and not empty), else the per-user temporary folder the
  // system reports, else /tmp. The folders of the download cache and the
  // update below it must be the user's own up to here.
  std::filesystem::path temp_folder;
  // {temp_folder}/tarnvale-manager/downloads: one folder per plug-in.
  std::filesystem::path download_cache_root;
  // {temp_folder}/tarnvale-manager/update: the manager's own update images.
  std::filesystem::path update_folder;

  // The places the environment names.
  static Places from_environment();
  // The places below `home` (none: as without HOME) and the temporary folder `temp`.
  static Places below(std::optional<std::filesystem::path> home, std::filesystem::path temp);

  // home, else the error "HOME is not set".
  Result<std::filesystem::path> home_folder() const;
  // data_folder, else the error "HOME is not set".
  Result<std::filesystem::path> data_folder_path() const;

 private:
  // log_home, and the log folder and history file below it.
  void set_log_home(std::filesystem::path home);
};

}  // namespace ta
