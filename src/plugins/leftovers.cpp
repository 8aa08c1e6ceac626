#include "plugins/leftovers.hpp"

#include <filesystem>
#include <vector>

#include "base/files.hpp"
#include "base/path_lock.hpp"
#include "plugins/bundles.hpp"
#include "plugins/cache_folder.hpp"
#include "plugins/manifest.hpp"
#include "plugins/paused.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/receipts.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;

namespace {

// The lock files of holders that were killed: of the manifest and the
// settings, of the plug-ins' download cache and kept-version folders, of the
// bundles in the plug-in folders, and of the history beside the log.
void remove_lock_files_nobody_holds(const Places& places) {
  std::vector<fs::path> folders{places.download_cache_root};
  if (!places.history_file.empty()) folders.push_back(places.history_file.parent_path());
  if (auto data_dir = manager_data_dir(places)) folders.push_back(data_dir.value());
  if (auto previous = previous_versions_folder(places)) folders.push_back(previous.value());
  if (auto plugin_folders = install_folders(places)) {
    folders.push_back(plugin_folders.value().vst3);
    folders.push_back(plugin_folders.value().au);
  }
  for (const fs::path& folder : folders) remove_stale_lock_files(folder);
}

}  // namespace

void remove_leftover_temporaries(const Places& places) {
  if (auto data_dir = manager_data_dir(places)) {
    remove_stale_atomic_temporaries(data_dir.value(), config_file_name);
    remove_stale_atomic_temporaries(data_dir.value(), manifest_file_name);
  }
  // Receipts are written whole beside their final names too.
  if (auto receipt = receipt_path(places, "any")) remove_stale_atomic_temporaries(receipt.value().parent_path());
  // Packages are streamed to a temporary file beside their final name.
  for (const fs::path& folder : download_cache_folders(places)) remove_stale_atomic_temporaries(folder);
  // A paused installation nobody resumed in a month is not coming back.
  remove_partials_older_than(places, std::chrono::days(30));
  tidy_previous_versions(places);
  // A trim of the history writes it whole through a temporary beside it.
  if (!places.history_file.empty())
    remove_stale_atomic_temporaries(places.history_file.parent_path(), places.history_file.filename().string());
  // A killed uninstall or placement leaves a bundle's staging copy.
  if (auto plugin_folders = install_folders(places))
    for (const fs::path& folder : {plugin_folders.value().vst3, plugin_folders.value().au})
      remove_staging_leftovers(folder);
  remove_lock_files_nobody_holds(places);
}

}  // namespace ta::plugins
