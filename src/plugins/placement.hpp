#pragma once
// Placement: the unpacked bundles swapped into the plug-in folders, and the
// receipt of what was placed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/places.hpp"
#include "base/result.hpp"
#include "plugins/install_status.hpp"
#include "plugins/package_download.hpp"
#include "plugins/receipts.hpp"

namespace ta::plugins {

// Installs every ".vst3" bundle below `extraction_folder` into the VST3 folder and
// every ".component" bundle into the AU folder (both created even when no
// bundle needs them) and answers the installed paths, VST3 first. The first
// failure ends it; bundles installed before it stay. Errors: "HOME is not set",
// "failed creating VST3 target directory: {error}",
// "failed creating AU target directory: {error}", those of find_plugin_bundles
// and install_bundle_atomic.
struct PlacementHooks {
  // Given every bundle's final path before the first is placed; a failure ends
  // it with nothing placed.
  std::function<Result<void>(const std::vector<std::filesystem::path>& final_paths)> planned;
  // Told each bundle's folder name before it is placed.
  std::function<void(const std::string& name)> placing;
  // Given the version a bundle replaced, at `old_version`, once the new one is
  // in place at `final_path`; what it leaves at `old_version` is removed.
  std::function<void(const std::filesystem::path& final_path, const std::filesystem::path& old_version)> set_aside;
  // Told each bundle placed: the bundle below the extraction folder and its final path.
  std::function<void(const std::filesystem::path& bundle, const std::filesystem::path& final_path)> placed;
};
Result<std::vector<std::string>> install_bundles(const Places& places, const std::filesystem::path& extraction_folder,
                                                 const PlacementHooks& hooks = {});

// Places the unpacked bundles below `extraction_folder` for `request` and
// writes the plug-in's receipt of them, with the `digests` the unpacking took
// and the statement that vouched for the package (`release`), if one did;
// one that cannot be written takes the old receipt away rather than leave it
// wrong. What it is about to place is recorded first (placing_record.hpp), and
// once it is complete the bundles an earlier one cut short placed besides its
// own set go. When the settings keep previous versions and the old receipt
// names another version than `request.version`, the bundles it replaces are
// kept (previous_versions.hpp). The caller holds the plug-in's cache folder.
Result<std::vector<std::string>> place_with_receipt(const Places& places, const PackageDownload& request,
                                                    const std::optional<trust::SignedStatement>& release,
                                                    const std::filesystem::path& extraction_folder,
                                                    const FileDigests& digests, StatusLine& status);

}  // namespace ta::plugins
