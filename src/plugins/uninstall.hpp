#pragma once
// Removing an installed plug-in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace ta::plugins {

// Removes the installed bundles the manifest records for `plugin_slug`, then
// its package file and every record of it, and answers the paths removed.
// Only what an installation puts there is removed: a recorded bundle path that
// passes RecordedBundle::check (recorded_bundle.hpp), removed as
// remove_installed_bundle does, and a package inside the download cache. Any
// other recorded bundle path that exists is left on disk, logged and reported
// as "not removing {path}: {reason}", e.g. "not a plug-in bundle (.vst3 or
// .component)". Paths that
// no longer exist are skipped; any other failure to look at one is reported. If
// anything is reported, the record and the package stay and the error lists
// each path, joined with "; ", together with the paths that could not be
// removed: "could not remove {path}: {error}". The package's removal is best
// effort: one outside the download cache is left and logged, and one that an
// installation of the plug-in is replacing at that moment is left to it.
// Other errors: those of load_manifest and save_manifest,
// "plugin '{slug}' is not in the installed manifest", those of
// CacheFolder::of_plugin ("installation stopped" when quitting).
// From start to end it holds the download cache folder of the record's base
// slug (CacheFolder), as an installation does: one of the plug-in, in this
// process or another, waits for it, and it for one.
// Once it succeeds, the plug-in's receipt and kept previous version go too,
// unless a record of another slug keeps its files under the same base slug.
Result<std::vector<std::string>> uninstall(const Places& places, const std::string& plugin_slug);

// A path and the bytes of the files at or below it.
struct PathSize {
  std::string path;
  std::uint64_t bytes = 0;

  static constexpr auto fields() {
    return std::tuple{field("path", &PathSize::path), field("bytes", &PathSize::bytes)};
  }
};

// What uninstall would remove for `plugin_slug` now, each thing only when it
// is there and would go.
struct UninstallPreview {
  std::vector<PathSize> bundles;
  std::optional<PathSize> package;
  std::optional<PathSize> receipt;
  std::optional<PathSize> previous_version;

  static constexpr auto fields() {
    return std::tuple{field("bundles", &UninstallPreview::bundles), field("package", &UninstallPreview::package),
                      field("receipt", &UninstallPreview::receipt),
                      field("previousVersion", &UninstallPreview::previous_version)};
  }
};

// Errors: those of load_manifest, "plugin '{slug}' is not in the installed manifest".
Result<UninstallPreview> uninstall_preview(const Places& places, const std::string& plugin_slug);

}  // namespace ta::plugins
