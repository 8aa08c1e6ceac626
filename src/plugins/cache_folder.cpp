/*
 * Makes and locks a plug-in's folder in the download cache, lists the cache folders that may be
 * touched, and measures the free space for installs. CacheFolder::make checks the names and hands
 * over to of_plugin, which notes the missing folders, creates them, then waits for the lock. The
 * resulting object keeps the lock and that list until its destructor releases the one and tidies
 * up by the other.
 */
#include "plugins/cache_folder.hpp"

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view cache_dir_failed = "failed to create cache directory";
// Replaced by the answer its stop reason gives (see install.cpp).
constexpr std::string_view installation_stopped = "installation stopped";

// The folder's lock, tried every tenth of a second so that a stop ends the wait.
Result<PathLock> hold_unless_stopped(const fs::path& path, const net::StopSignal& stop) {
  while (true) {
    // Three outcomes: an error, an empty value while another holder has the folder, or the lock.
    // The lock is tried before the stop is looked at, so a free folder is taken even when the stop
    // has already come.
    auto held = PathLock::try_acquire(path);
    if (!held) return held.error().within(cache_dir_failed);
    if (held.value()) return std::move(*held.value());
    if (stop.stopped()) return error(ErrorKind::Busy, std::string(installation_stopped));
    stop.wait_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

fs::path download_cache_folder(const Places& places, std::string_view plugin_slug) {
  return places.download_cache_root / plugin_slug;
}

// `filename` is checked but plays no part in the path, so different files of one plug-in share one
// folder and one lock.
Result<CacheFolder> CacheFolder::make(const Places& places, std::string_view plugin_slug, std::string_view filename,
                                      const net::StopSignal& stop) {
  if (auto refused = check_path_component("pluginSlug", plugin_slug); !refused) return refused.error();
  if (auto refused = check_path_component("filename", filename); !refused) return refused.error();
  return of_plugin(places, plugin_slug, stop);
}

Result<CacheFolder> CacheFolder::of_plugin(const Places& places, std::string_view plugin_slug,
                                           const net::StopSignal& stop) {
  const fs::path path = download_cache_folder(places, plugin_slug);
  // Listed before the creation below: afterwards nothing would be missing, and there would be no
  // record of what to take back.
  std::vector<fs::path> made = missing_folders(path);
  if (auto created = create_own_folders(places.temp_folder, path); !created)
    return created.error().within(cache_dir_failed);
  auto held = hold_unless_stopped(path, stop);
  if (!held) {
    // No CacheFolder exists yet whose destructor would do this.
    remove_empty_folders(made);
    return held.error();
  }
  return CacheFolder(path, std::move(made), std::move(held.value()));
}

CacheFolder::CacheFolder(fs::path path, std::vector<fs::path> made, PathLock hold)
    : path_(std::move(path)), made_(std::move(made)), hold_(std::move(hold)) {}

// A moved-from object has an empty `made_`, so only the final owner takes folders back.
CacheFolder::~CacheFolder() {
  hold_.reset();  // its lock file sits in the folder above
  remove_empty_folders(made_);
}

bool is_own_cache_folder(const Places& places, const fs::path& folder) {
  return check_own_folders(places.temp_folder, folder).ok();
}

std::vector<fs::path> download_cache_folders(const Places& places) {
  std::vector<fs::path> folders;
  if (!is_own_cache_folder(places, places.download_cache_root)) return folders;
  std::error_code ec;
  for (fs::directory_iterator entries(places.download_cache_root, ec), end; !ec && entries != end;
       entries.increment(ec)) {
    std::error_code ignored;
    // symlink_status does not follow links, so a link to a folder is passed over.
    if (entries->symlink_status(ignored).type() == fs::file_type::directory &&
        is_own_cache_folder(places, entries->path()))
      folders.push_back(entries->path());
  }
  return folders;
}

Result<FreeSpace> free_space_for_installs(const Places& places) {
  auto folders = install_folders(places);
  if (!folders) return folders.error();
  // A folder not made yet goes on the disk of the nearest one that is.
  const auto free_at = [](fs::path folder) -> Result<std::uint64_t> {
    // With /a present but not /a/b, the folder /a/b/c is measured at /a. The climb ends at the
    // root, which has no relative part left.
    std::error_code ec;
    while (folder.has_relative_path() && !fs::exists(folder, ec)) folder = folder.parent_path();
    auto free = free_space(folder);
    if (!free) return free.error().within("failed to read free space of " + to_display_text(folder.string()));
    return free;
  };
  FreeSpace space;
  const std::pair<fs::path, std::uint64_t*> targets[] = {{places.download_cache_root, &space.download_cache},
                                                         {folders.value().vst3, &space.vst3},
                                                         {folders.value().au, &space.au}};
  for (const auto& [folder, bytes] : targets) {
    auto free = free_at(folder);
    if (!free) return free.error();
    *bytes = free.value();
  }
  return space;
}

}  // namespace ta::plugins
