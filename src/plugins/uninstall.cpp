#include "plugins/uninstall.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/path_lock.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "net/cancellation.hpp"
#include "plugins/bundles.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/placing_record.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/receipts.hpp"
#include "plugins/recorded_bundle.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view failure_separator = "; ";

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : std::string(separator)) + text;
  return joined;
}

// The package path as it really lies on disk, when that is inside the download
// cache: the folders above it are resolved (links and ".."), so no spelling of
// the path reaches outside. The last component is kept as it is, so a link
// there is removed as the link.
std::optional<fs::path> package_in_download_cache(const Places& places, const std::string& package_path) {
  const fs::path package(package_path);
  const fs::path name = package.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  const fs::path cache = fs::weakly_canonical(places.download_cache_root, ec);
  if (ec) return std::nullopt;
  const fs::path resolved =
      fs::weakly_canonical(package.parent_path().empty() ? "." : package.parent_path(), ec) / name;
  if (ec) return std::nullopt;
  const fs::path inside = resolved.lexically_relative(cache);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return resolved;
}

// Nothing at all at `path`, not even a dangling link.
bool absent(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// The text for a recorded path left on disk ("{path}: {reason}"), also logged.
std::string left_on_disk(const std::string& path_and_reason) {
  std::string text = "not removing " + path_and_reason;
  log::write(log::commands_target, log::Level::Warn, "uninstall_plugin: " + text);
  return text;
}

// The package is only a cache: leaving it harms nothing, so nothing here
// fails. `held` is the cache folder the uninstall holds, if any.
void remove_package(const Places& places, const std::string& package_path, const std::optional<CacheFolder>& held) {
  if (absent(package_path)) return;
  const std::optional<fs::path> package = package_in_download_cache(places, package_path);
  if (!package) {
    left_on_disk(package_path + ": not in the download cache");
    return;
  }
  std::error_code ignored;
  // In another plug-in's folder, an installation of that one, perhaps in
  // another process, may be putting a new package there right now.
  std::optional<PathLock> other_folder;
  if (!held || package->parent_path() != fs::weakly_canonical(held->path(), ignored)) {
    auto idle = PathLock::try_acquire(package->parent_path());
    if (!idle || !idle.value()) return;
    other_folder.emplace(std::move(*idle.value()));
  }
  fs::remove(*package, ignored);
}

// What is at `path`, when anything is.
std::optional<PathSize> size_of(const fs::path& path) {
  if (absent(path.string())) return std::nullopt;
  return PathSize{to_display_text(path.string()), bytes_below(path)};
}

// Whether a record of another slug keeps its files (receipt, kept version)
// where `plugin_slug` keeps its own: a beta build's record shares them with
// the release's.
bool files_shared(const std::vector<InstalledPluginRecord>& records, const std::string& plugin_slug) {
  return std::any_of(records.begin(), records.end(), [&](const InstalledPluginRecord& record) {
    return record.plugin_slug != plugin_slug && base_slug(record.plugin_slug) == base_slug(plugin_slug);
  });
}

}  // namespace

Result<UninstallPreview> uninstall_preview(const Places& places, const std::string& plugin_slug) {
  auto manifest = load_manifest(places);
  if (!manifest) return manifest.error();
  const auto& records = manifest.value();
  const auto record = std::find_if(records.begin(), records.end(), [&](const InstalledPluginRecord& record) {
    return record.plugin_slug == plugin_slug;
  });
  if (record == records.end()) return not_in_manifest(plugin_slug);

  UninstallPreview preview;
  for (const std::string& path : record->install_paths) {
    auto bundle = RecordedBundle::check(places, path);
    if (!bundle) continue;
    if (auto size = size_of(bundle.value().path())) preview.bundles.push_back(std::move(*size));
  }
  if (auto package = package_in_download_cache(places, record->package_path)) preview.package = size_of(*package);
  if (files_shared(records, plugin_slug)) return preview;
  const std::string files_slug = base_slug(plugin_slug);
  if (auto receipt = receipt_path(places, files_slug)) preview.receipt = size_of(receipt.value());
  if (auto previous = previous_plugin_folder(places, files_slug)) preview.previous_version = size_of(previous.value());
  return preview;
}

Result<std::vector<std::string>> uninstall(const Places& places, const std::string& plugin_slug) {
  // Held as an installation holds it, so that none places the plug-in while
  // its bundles, record and receipt go. A slug that names no folder, or a
  // cache folder that cannot be ours (a link, another account's), has no
  // installation to wait for: none can hold it.
  const std::string files_slug = base_slug(plugin_slug);
  std::optional<CacheFolder> cache_folder;
  if (check_path_component("pluginSlug", files_slug)) {
    const net::StopSignal only_quitting;
    auto held = CacheFolder::of_plugin(places, files_slug, only_quitting);
    if (held)
      cache_folder.emplace(std::move(held.value()));
    else if (is_own_cache_folder(places, download_cache_folder(places, files_slug)))
      return held.error();
  }
  auto manifest = load_manifest(places);
  if (!manifest) return manifest.error();
  std::vector<InstalledPluginRecord>& records = manifest.value();
  auto is_this_plugin = [&plugin_slug](const InstalledPluginRecord& record) {
    return record.plugin_slug == plugin_slug;
  };
  const auto record = std::find_if(records.begin(), records.end(), is_this_plugin);
  if (record == records.end()) return not_in_manifest(plugin_slug);

  std::vector<std::string> removed, failures;
  for (const std::string& path : record->install_paths) {
    auto bundle = RecordedBundle::check(places, path);
    if (!bundle) {
      if (!absent(path)) failures.push_back(left_on_disk(bundle.error().message));
      continue;
    }
    auto was_there = remove_installed_bundle(bundle.value());
    if (!was_there)
      failures.push_back("could not remove " + path + ": " + was_there.error().message);
    else if (was_there.value())
      removed.push_back(path);
  }
  // What an installation cut short placed beside the recorded bundles.
  if (!files_shared(records, plugin_slug))
    if (auto ended = end_placing(places, files_slug, {}); !ended) failures.push_back(ended.error().message);
  // The record and the package stay so that the user can try again, and the
  // page, which keeps showing the plug-in after an error, matches the manifest.
  if (!failures.empty()) return error(ErrorKind::Io, join(failures, failure_separator));

  remove_package(places, record->package_path, cache_folder);
  bool shared = false;
  auto updated = update_manifest(places, [&](std::vector<InstalledPluginRecord>& now) {
    std::erase_if(now, is_this_plugin);
    shared = files_shared(now, plugin_slug);
  });
  if (!updated) return updated.error();
  if (!shared) {
    remove_receipt(places, files_slug);
    remove_previous_version(places, files_slug);
  }
  return removed;
}

}  // namespace ta::plugins
