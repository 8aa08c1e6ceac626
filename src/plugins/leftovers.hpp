#pragma once
// Clearing what earlier runs left behind when they were killed part-way.

#include "base/places.hpp"

namespace ta::plugins {

// Removes the hidden temporary files of writes that never finished: beside
// "config.json" and "installed.json" in the manager data folder, and beside the
// packages in each plug-in's download cache folder; and the packages of
// paused installations last written more than 30 days ago; the temporary of
// the history's trim; the bundles' staging copies in the plug-in folders (see
// remove_staging_leftovers); and the lock files
// (PathLock) of holders that were killed, beside the manifest and the
// settings, the plug-ins' download cache and kept-version folders, and in the
// plug-in folders. Nothing else is touched, and neither is a temporary file
// that another running copy may be writing, nor a lock file it holds. Call it
// once at start, before anything is written there.
void remove_leftover_temporaries(const Places& places);

}  // namespace ta::plugins
