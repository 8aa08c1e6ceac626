#pragma once
// The installed manifest "installed.json": which plug-ins the manager has
// installed, in the order they were first recorded.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace ta::plugins {

// Its file in the manager data folder.
inline constexpr std::string_view manifest_file_name = "installed.json";

// The slug a record's plug-in keeps its files under (download cache folder,
// receipt, kept previous version): a beta build's record slug ends in "-beta"
// and shares them with the release, so one trailing "-beta" is dropped.
std::string base_slug(std::string_view record_slug);

struct InstalledPluginRecord {
  std::string plugin_slug;  // the record's key, matched byte for byte
  std::string version;
  std::string installed_at;
  std::vector<std::string> install_paths;
  std::string package_path;
  bool beta_only = false;  // optional when read

  bool operator==(const InstalledPluginRecord&) const = default;

  // The keys in the order the manifest file holds them.
  static constexpr auto fields() {
    return std::tuple{field("plugin_slug", &InstalledPluginRecord::plugin_slug),
                      field("version", &InstalledPluginRecord::version),
                      field("installed_at", &InstalledPluginRecord::installed_at),
                      field("install_paths", &InstalledPluginRecord::install_paths),
                      field("package_path", &InstalledPluginRecord::package_path),
                      field("beta_only", &InstalledPluginRecord::beta_only)};
  }
};

// The record as JSON, keys in field order; a list of them as the manifest file holds it.
using ta::to_json;

// Reads a record: the five text/list fields are required with their types,
// `beta_only` defaults to false, other keys are ignored. The error names the
// field, e.g. "missing field `version`", and is Corrupt.
Result<InstalledPluginRecord> record_from_json(const Json& value);

// The manifest's records; a missing or blank file is the empty list. It is
// read as read_regular_file reads (at most 16 MiB, no link, pipe or device).
// Errors: those of manager_data_dir(), "failed to read installed manifest: {error}",
// "failed to parse installed manifest: {description naming line and column}".
Result<std::vector<InstalledPluginRecord>> load_manifest(const Places& places);

// Replaces the manifest with `records`. Errors: those of manager_data_dir(),
// "failed to serialize installed manifest: {error}",
// "failed to write installed manifest: {error}".
Result<void> save_manifest(const Places& places, const std::vector<InstalledPluginRecord>& records);

// Reads the manifest, lets `change` alter its records and writes them back,
// holding the manifest against every other process meanwhile, so that no
// change made at the same moment is lost. Errors: those of load_manifest and
// save_manifest.
Result<void> update_manifest(const Places& places,
                             const std::function<void(std::vector<InstalledPluginRecord>& records)>& change);

// "plugin '{slug}' is not in the installed manifest" (NotFound).
Error not_in_manifest(const std::string& plugin_slug);

// Records an installation: replaces the first record with the entry's slug in
// place, or appends the entry.
Result<void> record_install(const Places& places, const InstalledPluginRecord& entry);

}  // namespace ta::plugins
