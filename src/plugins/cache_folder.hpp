#pragma once
// The download cache: one folder per plug-in below the manager's temporary
// folder, holding its package, partial and extraction, and the free space an
// installation may still write.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/path_lock.hpp"
#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "net/cancellation.hpp"

namespace ta::plugins {

// {the places' download cache root}/{plugin_slug}
std::filesystem::path download_cache_folder(const Places& places, std::string_view plugin_slug);

// Whether `folder` and each folder above it up to the system temporary
// folder is the user's own and not a link, as the folders of the cache must
// be for anything to be written or removed in them.
bool is_own_cache_folder(const Places& places, const std::filesystem::path& folder);

// The plug-ins' cache folders below the download cache root that are the user's own;
// none when the root or a folder above it is not.
std::vector<std::filesystem::path> download_cache_folders(const Places& places);

// The bytes an installation may still write where it writes: the download
// cache and the plug-in folders in use (for a folder not made yet, the one it
// would be made in).
struct FreeSpace {
  std::uint64_t download_cache = 0;
  std::uint64_t vst3 = 0;
  std::uint64_t au = 0;

  static constexpr auto fields() {
    return std::tuple{field("downloadCache", &FreeSpace::download_cache), field("vst3", &FreeSpace::vst3),
                      field("au", &FreeSpace::au)};
  }
};

// Errors: those of install_folders, "failed to read free space of {folder}: {error}".
Result<FreeSpace> free_space_for_installs(const Places& places);

// A plug-in's download cache folder, made and held: the package and its
// extraction are shared by every installation of the plug-in, in this process
// or another (a copy still finishing on quit while a new one starts), so they
// take turns. Whatever else changes the plug-in's receipt or its bundles as a
// whole (repair, revert, uninstall) holds it too, before any other hold (the
// kept versions', a bundle's, the manifest's), and reads the receipt only once
// it holds it. Dropped, it lets go and takes back the folders made for it if
// nothing was put into them.
//
// The cache may be below the shared temporary folder, where another account
// can make its folders first: a folder of the cache that is a link or another
// user's is refused, so that nothing is written through it.
class CacheFolder {
 public:
  // The folder of `plugin_slug`, made to receive `filename`: both names are
  // checked before anything is made. While another holder has the folder, this one waits,
  // ending the wait with "installation stopped" when `stop` is stopped (also
  // by cancel_transfers()). Errors: the path-component refusals,
  // "failed to create cache directory: {error}".
  static Result<CacheFolder> make(const Places& places, std::string_view plugin_slug, std::string_view filename,
                                  const net::StopSignal& stop);
  // The same for a checked `plugin_slug` alone.
  static Result<CacheFolder> of_plugin(const Places& places, std::string_view plugin_slug, const net::StopSignal& stop);
  CacheFolder(CacheFolder&&) = default;
  ~CacheFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  CacheFolder(std::filesystem::path path, std::vector<std::filesystem::path> made, PathLock hold);

  std::filesystem::path path_;
  std::vector<std::filesystem::path> made_;
  std::optional<PathLock> hold_;
};

}  // namespace ta::plugins
