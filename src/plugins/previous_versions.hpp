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
#include "base/places.hpp"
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

// {manager data folder}/previous. The manager's own folder is never used
// through a link. Errors: those of manager_data_dir, "{folder} is a link".
Result<std::filesystem::path> previous_versions_folder(const Places& places);

// {previous versions folder}/{slug}, checked the same way. Errors: those of
// previous_versions_folder, the path-component refusal of the slug,
// "{folder} is a link".
Result<std::filesystem::path> previous_plugin_folder(const Places& places, std::string_view plugin_slug);

// A kept version: previous/{slug}/{version} and the receipt it was installed with.
struct KeptVersion {
  std::filesystem::path folder;
  Receipt receipt;
};

// The plug-in's kept version, read back: the folder in previous/{slug} that
// holds a receipt, which is read as read_receipt_file does and must name the
// folder's version. Nothing when none is kept. Errors: "failed to read the
// kept previous version of '{slug}': {error}", the error being one of
// previous_plugin_folder, one of read_receipt_file, or
// "{file} is damaged: version is not \"{folder name}\"".
Result<std::optional<KeptVersion>> read_kept_version(const Places& places, std::string_view plugin_slug);

// The kept versions, by slug; a damaged one is left out and logged.
std::vector<PreviousVersion> previous_versions(const Places& places);

// The bytes the kept versions take, a version being gathered included.
std::uint64_t previous_versions_bytes(const Places& places);

// Removes the plug-in's kept version (only when it is `version`, when given),
// or every plug-in's; one that an update or a revert is working on at the
// moment stays.
void remove_previous_version(const Places& places, std::string_view plugin_slug,
                             std::optional<std::string_view> version = std::nullopt);
void clear_previous_versions(const Places& places);

// At start: what a kill left in the kept versions. Hidden leftovers of a
// removal go; a version an update gathered in full but had not yet renamed
// into place takes its name, and one gathered only in part goes, once the
// installed version is no longer the one gathered (until then the next try of
// that update goes on with it). A plug-in that an update or a revert holds
// is left alone.
void tidy_previous_versions(const Places& places);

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
  static std::optional<PreviousVersionKeeper> begin(const Places& places, const Receipt& old_receipt);

  // For PlacementHooks::set_aside: moves the replaced bundle in, by rename on
  // the same volume, else by a copy.
  void set_aside(const std::filesystem::path& final_path, const std::filesystem::path& old_version);

  // Once every bundle is placed: the gathered version replaces the kept one,
  // or goes when it is not whole.
  void commit();

 private:
  PreviousVersionKeeper(Receipt old_receipt, std::filesystem::path folder, PathLock hold);
  std::filesystem::path gathered() const;

  Receipt old_receipt_;
  std::filesystem::path folder_;  // previous/{slug}
  PathLock hold_;
};

// Puts the plug-in's kept version back in place of the installed one, bundle
// by bundle through the same locked swap as an installation, removes the
// installed bundles it does not have (listed by the plug-in's receipt or its
// records in the manifest) as remove_installed_bundle does, makes its receipt
// the plug-in's receipt and removes the kept version. Meanwhile it holds the
// plug-in's cache folder (CacheFolder), then its kept versions, as an
// installation does, so that the two take turns. Answers what an
// installation answers: the restored paths, and the path of that version's
// package in the download cache (which may be gone). A kept version whose
// receipt names anything but bundles (RecordedBundle::check) changes nothing.
// Cut short, it leaves each bundle whole in its old or its kept version, the
// installed version's receipt and the kept version, so it can be made again.
// Errors: "no previous version of '{slug}' is kept", "the kept previous
// version of '{slug}' is incomplete", those of CacheFolder::of_plugin
// ("installation stopped" when quitting), read_kept_version, read_receipt,
// load_manifest, install_bundle_atomic and write_receipt,
// "failed removing {path}: {error}".
Result<InstallResult> revert_to_previous_version(const Places& places, std::string_view plugin_slug);

}  // namespace ta::plugins
