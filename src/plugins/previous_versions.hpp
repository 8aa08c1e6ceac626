#pragma once
// The version an update replaced, kept for a way back without a download:
// {manager data folder}/previous/{slug}/{version}/ holds the replaced bundles
// under their own names and the receipt they were installed with
// ("receipt.json"). One version per plug-in is kept; it appears there only
// whole (it is gathered under a hidden name and renamed once complete).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_lock.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "plugins/install.hpp"
#include "plugins/receipts.hpp"

namespace ta::plugins {

struct PreviousVersion {
  std::string plugin_slug;
  std::string version;

  static constexpr auto fields() {
    return std::tuple{field("pluginSlug", &PreviousVersion::plugin_slug), field("version", &PreviousVersion::version)};
  }
};

// {manager data folder}/previous. Errors: those of manager_data_dir.
Result<std::filesystem::path> previous_versions_folder();

// The kept versions, complete ones only, by slug.
std::vector<PreviousVersion> previous_versions();

// The bytes the kept versions take, a version being gathered included.
std::uint64_t previous_versions_bytes();

// Removes the plug-in's kept version (only when it is `version`, when given),
// or every plug-in's; one that an update or a revert is working on at the
// moment stays.
void remove_previous_version(std::string_view plugin_slug, std::optional<std::string_view> version = std::nullopt);
void clear_previous_versions();

// Gathers the bundles an update replaces as the plug-in's previous version.
// Only bundles the old receipt lists, and as it lists them, are kept; the old
// receipt goes with them. If any of them cannot be kept, or the update fails,
// nothing is kept and an earlier kept version stays. What an update that
// failed or was killed gathered is used by the next update from the same
// version.
class PreviousVersionKeeper {
 public:
  // A keeper when `old_receipt`'s version can be kept (it has a version that
  // can name a folder); it holds the plug-in's kept versions until dropped.
  static std::optional<PreviousVersionKeeper> begin(const Receipt& old_receipt);

  // For PlacementHooks::set_aside: moves the replaced bundle in, by rename on
  // the same volume, else by a copy.
  void set_aside(const std::filesystem::path& final_path, const std::filesystem::path& old_version);

  // Once every bundle is placed: the gathered version replaces the kept one.
  void commit();

 private:
  PreviousVersionKeeper(Receipt old_receipt, std::filesystem::path folder, PathLock hold);
  std::filesystem::path gathered() const;

  Receipt old_receipt_;
  std::filesystem::path folder_;  // previous/{slug}
  PathLock hold_;
};

// Puts the plug-in's kept version back in place of the installed one, bundle
// by bundle through the same locked swap as an installation, makes its
// receipt the plug-in's receipt and removes the kept version. Answers what an
// installation answers: the restored paths, and the path of that version's
// package in the download cache (which may be gone). Errors:
// "no previous version of '{slug}' is kept", "the kept previous version of
// '{slug}' is incomplete", those of install_bundle_atomic and write_receipt.
Result<InstallResult> revert_to_previous_version(std::string_view plugin_slug);

}  // namespace ta::plugins
