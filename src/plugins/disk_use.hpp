#pragma once
// What the manager's own copies take on disk beside the installed plug-ins,
// and clearing them: the packages kept in the download cache and their
// unpacked copies, the partial packages of paused installations, and the
// kept previous versions of updated plug-ins.

#include <cstdint>
#include <string_view>

#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace ta::plugins {

struct DiskUse {
  std::uint64_t downloaded_packages = 0;  // whole packages in the download cache
  std::uint64_t unpacked_copies = 0;      // their "extracted" folders
  std::uint64_t paused_downloads = 0;     // partial packages and their records
  std::uint64_t previous_versions = 0;    // bundles kept for a revert, with their receipts

  static constexpr auto fields() {
    return std::tuple{
        field("downloadedPackages", &DiskUse::downloaded_packages), field("unpackedCopies", &DiskUse::unpacked_copies),
        field("pausedDownloads", &DiskUse::paused_downloads), field("previousVersions", &DiskUse::previous_versions)};
  }
};

// The bytes each kind takes, as the files' sizes add up (a folder of none
// counts nothing). Plug-ins whose installation runs are counted as they are.
DiskUse disk_use(const Places& places);

// Removes the downloaded packages and their unpacked copies of every plug-in
// whose installation does not run now; the partial packages and everything
// outside the download cache (the installed bundles) stay.
void clear_downloaded_files(const Places& places);

// Removes the partial packages of every paused installation (see
// discard_paused_install).
void clear_paused_downloads(const Places& places);

}  // namespace ta::plugins
