#pragma once
// The installed manifest as the program reads it.

#include <vector>

#include "base/places.hpp"
#include "base/result.hpp"
#include "plugins/manifest.hpp"

namespace ta::cli {

// plugins::load_manifest, its error led by the manifest's path, so that
// people see which file to look at.
Result<std::vector<plugins::InstalledPluginRecord>> load_manifest_naming_it(const Places& places);

}  // namespace ta::cli
