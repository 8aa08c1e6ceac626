#pragma once
// Plug-in bundles: finding them in an extracted package and swapping new
// versions into a plug-in folder through a staging copy.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/swap.hpp"
#include "plugins/recorded_bundle.hpp"

namespace ta::plugins {

inline constexpr std::string_view vst3_suffix = ".vst3";
inline constexpr std::string_view au_suffix = ".component";

// Appends to `found` every folder below `folder` whose name ends with `suffix`
// (letter case counts), depth-first in listing order, without looking inside a
// bundle it found. Folders whose names begin with "__" are skipped with all
// they hold; a symbolic link to a folder counts as a folder. A missing `folder`
// finds nothing. Errors: "failed to scan extraction tree: {error}",
// "failed to parse extraction entry: {error}".
Result<void> find_plugin_bundles(const std::filesystem::path& folder, std::string_view suffix,
                                 std::vector<std::filesystem::path>& found);

// Copies the folder `source` into `destination` (created with its missing
// parents): content and permission bits, replacing files of the same name; a
// symbolic link is copied as the file it points to. The first failure ends the
// copy. Errors: "failed to create target directory: {error}",
// "failed to read source directory: {error}", "failed to read directory entry: {error}",
// "failed to read entry file type: {error}", "failed to copy file {path}: {error}".
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// Installs the bundle folder `bundle` as {target}/{name}: copies it to the
// hidden staging name .{name}.ta-install-tmp, removes its quarantine mark and
// swaps it into place (swap_into_place), which drops the old version. What an
// earlier installation cut short left is mended first (finish_interrupted_swap).
// The final path is held (a PathLock) from then until the old version is gone,
// so placements of bundles of one name into one folder, from any plug-in or
// process, take turns. Answers the final path as display text. Errors:
// "invalid plugin bundle filename", "failed locking bundle: {error}",
// "failed restoring previous bundle: {error}",
// "failed clearing stale backup bundle: {error}",
// "failed clearing stale staging bundle: {error}", those of copy_dir_recursive,
// "failed moving existing bundle aside: {error}",
// "failed installing bundle into place: {error}".
Result<std::string> install_bundle_atomic(const std::filesystem::path& bundle, const std::filesystem::path& target,
                                          const SwapOptions& swap = {});

// Removes the installed bundle `bundle` while no placement of a bundle of its
// name runs (its PathLock holds them off): it is renamed to the staging name in
// one step and removed there, so its name never holds half a bundle, and what a
// kill leaves under the staging name goes with the next placement of that
// name. A link is removed as the link. Answers whether there was anything to
// remove: nothing at the path (or a file where a folder above it was) is no
// error. The error is the system's text.
Result<bool> remove_installed_bundle(const RecordedBundle& bundle);

// Removes from the plug-in folder `folder` the staging copies
// (.{name}.ta-install-tmp folders, not links) that a killed placement or
// uninstall left, each only while no placement of its bundle's name runs.
// The staging copy is never the only copy of an installed version: the old
// one keeps its name, or the backup name that the next placement restores.
void remove_staging_leftovers(const std::filesystem::path& folder);

}  // namespace ta::plugins
