#pragma once
// Plug-in bundles in the plug-in folders: swapping new versions in through a
// staging copy, removing what the installed manifest records, showing a folder.

#include <filesystem>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace ta::commands {

// Copies the folder `source` into `destination` (created with its missing
// parents): content and permission bits, replacing files of the same name; a
// symbolic link is copied as the file it points to. The first failure ends the
// copy. Errors: "failed to create target directory: {error}",
// "failed to read source directory: {error}", "failed to read directory entry: {error}",
// "failed to read entry file type: {error}", "failed to copy file {path}: {error}".
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// Installs the bundle folder `bundle` as {target}/{name}: copies it to the
// hidden staging name .{name}.ta-install-tmp, removes its quarantine mark, moves
// an installed version aside to .{name}.ta-install-old, renames the copy into
// place and drops the old version. The final path holds a whole bundle at all
// times except between the two renames; if the second rename fails the old
// version is put back. Answers the final path as display text. Errors:
// "invalid plugin bundle filename", "failed clearing stale staging bundle: {error}",
// "failed clearing stale backup bundle: {error}", those of copy_dir_recursive,
// "failed moving existing bundle aside: {error}",
// "failed installing bundle into place: {error}".
Result<std::string> install_bundle_atomic(const std::filesystem::path& bundle, const std::filesystem::path& target);

// Installs every ".vst3" bundle below `extraction_dir` into the VST3 folder and
// every ".component" bundle into the AU folder (both created even when no
// bundle needs them) and answers the installed paths, VST3 first. The first
// failure ends it; bundles installed before it stay. Errors: "HOME is not set",
// "failed creating VST3 target directory: {error}",
// "failed creating AU target directory: {error}", those of find_plugin_bundles
// and install_bundle_atomic.
Result<std::vector<std::string>> install_macos_plugins(const std::filesystem::path& extraction_dir);

// Removes the installed bundles the manifest records for `plugin_slug`, then
// its package file and every record of it, and answers the paths removed.
// Paths that no longer exist are skipped. If any path cannot be removed, the
// record and the package stay and the error lists each such path:
// "could not remove {path}: {error}", joined with "; ". Other errors: those of
// read_manifest and write_manifest, "plugin '{slug}' is not in the installed manifest".
Result<std::vector<std::string>> uninstall_plugin(const std::string& plugin_slug);

// Hands `path` to the file manager through `open` without waiting for it.
// Error: "failed to open folder: {error}" when `open` cannot be started.
Result<void> show_in_folder(const std::string& path);

}  // namespace ta::commands
