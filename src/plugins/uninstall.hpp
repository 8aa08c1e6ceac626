#pragma once
// Removing an installed plug-in.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace ta::plugins {

// Removes the installed bundles the manifest records for `plugin_slug`, then
// its package file and every record of it, and answers the paths removed.
// Only what an installation puts there is removed: a recorded bundle path whose
// last component ends in ".vst3" or ".component" (any letter case), removed
// while no installation places a bundle of its name (a PathLock), and a package
// inside the download cache. Any other recorded bundle path that exists is left
// on disk, logged and reported as "not removing {path}: {reason}". Paths that
// no longer exist are skipped; any other failure to look at one is reported. If
// anything is reported, the record and the package stay and the error lists
// each path, joined with "; ", together with the paths that could not be
// removed: "could not remove {path}: {error}". The package's removal is best
// effort: one outside the download cache is left and logged, and one that an
// installation of the plug-in is replacing at that moment is left to it.
// Other errors: those of load_manifest and save_manifest,
// "plugin '{slug}' is not in the installed manifest".
Result<std::vector<std::string>> uninstall(const std::string& plugin_slug);

}  // namespace ta::plugins
