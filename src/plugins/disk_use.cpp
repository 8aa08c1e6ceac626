/*
 * Adds up what the download cache and the kept versions take on disk, and empties the cache in two
 * separate parts: paused partials, and everything else. Both clearing functions try the same
 * per-folder lock that CacheFolder holds, so a plug-in being installed is skipped rather than
 * waited for; the totals are taken without it.
 */
#include "plugins/disk_use.hpp"

#include <filesystem>

#include "base/files.hpp"
#include "base/path_lock.hpp"
#include "plugins/cache_folder.hpp"
#include "plugins/paused.hpp"
#include "plugins/previous_versions.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view extraction_name = "extracted";

}  // namespace

DiskUse disk_use(const Places& places) {
  DiskUse use;
  for (const fs::path& folder : download_cache_folders(places)) {
    std::error_code ec;
    for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
      const fs::path& entry = entries->path();
      // Sorted by name alone: whatever is neither the extraction nor part of a partial counts as a
      // package.
      if (entry.filename() == extraction_name)
        use.unpacked_copies += bytes_below(entry);
      else if (is_part_of_partial(entry))
        use.paused_downloads += bytes_below(entry);
      else
        use.downloaded_packages += bytes_below(entry);
    }
  }
  use.previous_versions = previous_versions_bytes(places);
  return use;
}

void clear_downloaded_files(const Places& places) {
  for (const fs::path& folder : download_cache_folders(places)) {
    auto idle = PathLock::try_acquire(folder);
    if (!idle || !idle.value()) continue;  // an installation is using them
    std::error_code ec;
    for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
      std::error_code ignored;
      // The error goes into its own variable, not `ec`, so an entry that cannot be removed does
      // not end the loop.
      if (!is_part_of_partial(entries->path())) fs::remove_all(entries->path(), ignored);
    }
  }
}

void clear_paused_downloads(const Places& places) {
  for (const fs::path& folder : download_cache_folders(places)) {
    auto idle = PathLock::try_acquire(folder);
    if (idle && idle.value()) remove_partial(folder);
  }
}

}  // namespace ta::plugins
