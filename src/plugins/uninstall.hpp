#pragma once
// Removing an installed plug-in.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace ta::plugins {

// Removes the installed bundles the manifest records for `plugin_slug`, then
// its package file and every record of it, and answers the paths removed.
// Paths that no longer exist are skipped. If any path cannot be removed, the
// record and the package stay and the error lists each such path:
// "could not remove {path}: {error}", joined with "; ". Other errors: those of
// load_manifest and save_manifest, "plugin '{slug}' is not in the installed manifest".
Result<std::vector<std::string>> uninstall(const std::string& plugin_slug);

}  // namespace ta::plugins
