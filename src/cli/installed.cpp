#include "cli/installed.hpp"

#include "base/text.hpp"

namespace ta::cli {

Result<std::vector<plugins::InstalledPluginRecord>> load_manifest_naming_it(const Places& places) {
  auto manifest = plugins::load_manifest(places);
  if (manifest || !places.data_folder) return manifest;  // without a data folder the error says so
  return manifest.error().within(to_display_text((*places.data_folder / plugins::manifest_file_name).string()));
}

}  // namespace ta::cli
