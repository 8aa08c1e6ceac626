#include "plugins/uninstall.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/path_lock.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "plugins/bundles.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/receipts.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view failure_separator = "; ";

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : std::string(separator)) + text;
  return joined;
}

// Only what an installation can have put there is removed: a path whose last
// component is a bundle name. Anything else in a damaged or edited manifest
// stays where it is.
bool is_bundle_path(const std::string& path) {
  const std::string name = ascii_lower(fs::path(path).filename().string());
  return name.ends_with(vst3_suffix) || name.ends_with(au_suffix);
}

// The package path as it really lies on disk, when that is inside the download
// cache: the folders above it are resolved (links and ".."), so no spelling of
// the path reaches outside. The last component is kept as it is, so a link
// there is removed as the link.
std::optional<fs::path> package_in_download_cache(const std::string& package_path) {
  const fs::path package(package_path);
  const fs::path name = package.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  const fs::path cache = fs::weakly_canonical(download_cache_root(), ec);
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

// The text for a recorded path left on disk, also logged.
std::string left_on_disk(const std::string& path, std::string_view reason) {
  std::string text = "not removing " + path + ": " + std::string(reason);
  log::write(log::commands_target, log::Level::Warn, "uninstall_plugin: " + text);
  return text;
}

// Removes the installed bundle at `path`, holding it against the placement of
// a bundle of its name. Answers whether there was anything to remove.
Result<bool> remove_bundle(const std::string& path) {
  std::error_code ec;
  // Already gone (deleted by hand, or a folder above it is now a file); any
  // other failure to look is reported. A folder that is gone holds no lock.
  if (fs::status(path, ec).type() == fs::file_type::not_found) return false;
  auto held = PathLock::acquire(path);
  if (!held) return held.error();
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return false;
  // A link to a folder is removed as the link; what it points to stays.
  if (!ec) {
    if (fs::is_directory(status))
      fs::remove_all(path, ec);
    else
      fs::remove(path, ec);
  }
  if (ec) return error(ErrorKind::Io, os_error_text(ec));
  return true;
}

// The package is only a cache: leaving it harms nothing, so nothing here fails.
void remove_package(const std::string& package_path) {
  if (absent(package_path)) return;
  const std::optional<fs::path> package = package_in_download_cache(package_path);
  if (!package) {
    left_on_disk(package_path, "not in the download cache");
    return;
  }
  // An installation of the plug-in, perhaps in another process, may be
  // putting a new package there right now.
  auto held = PathLock::try_acquire(package->parent_path());
  if (!held || !held.value()) return;
  std::error_code ignored;
  fs::remove(*package, ignored);
}

// What is at `path`, when anything is.
std::optional<PathSize> size_of(const fs::path& path) {
  if (absent(path.string())) return std::nullopt;
  return PathSize{to_display_text(path.string()), bytes_below(path)};
}

}  // namespace

Result<UninstallPreview> uninstall_preview(const std::string& plugin_slug) {
  auto manifest = load_manifest();
  if (!manifest) return manifest.error();
  const auto& records = manifest.value();
  const auto record = std::find_if(records.begin(), records.end(), [&](const InstalledPluginRecord& record) {
    return record.plugin_slug == plugin_slug;
  });
  if (record == records.end()) return not_in_manifest(plugin_slug);

  UninstallPreview preview;
  for (const std::string& path : record->install_paths) {
    if (!is_bundle_path(path)) continue;
    if (auto bundle = size_of(path)) preview.bundles.push_back(std::move(*bundle));
  }
  if (auto package = package_in_download_cache(record->package_path)) preview.package = size_of(*package);
  const std::string files_slug = base_slug(plugin_slug);
  if (auto receipt = receipt_path(files_slug)) preview.receipt = size_of(receipt.value());
  if (auto previous = previous_versions_folder(); previous && check_path_component("pluginSlug", files_slug))
    preview.previous_version = size_of(previous.value() / files_slug);
  return preview;
}

Result<std::vector<std::string>> uninstall(const std::string& plugin_slug) {
  auto manifest = load_manifest();
  if (!manifest) return manifest.error();
  std::vector<InstalledPluginRecord>& records = manifest.value();
  auto is_this_plugin = [&plugin_slug](const InstalledPluginRecord& record) {
    return record.plugin_slug == plugin_slug;
  };
  const auto record = std::find_if(records.begin(), records.end(), is_this_plugin);
  if (record == records.end()) return not_in_manifest(plugin_slug);

  std::vector<std::string> removed, failures;
  for (const std::string& path : record->install_paths) {
    if (!is_bundle_path(path)) {
      if (!absent(path)) failures.push_back(left_on_disk(path, "not a plug-in bundle (.vst3 or .component)"));
      continue;
    }
    auto was_there = remove_bundle(path);
    if (!was_there)
      failures.push_back("could not remove " + path + ": " + was_there.error().message);
    else if (was_there.value())
      removed.push_back(path);
  }
  // The record and the package stay so that the user can try again, and the
  // page, which keeps showing the plug-in after an error, matches the manifest.
  if (!failures.empty()) return error(ErrorKind::Io, join(failures, failure_separator));

  remove_package(record->package_path);
  auto updated = update_manifest([&](std::vector<InstalledPluginRecord>& now) { std::erase_if(now, is_this_plugin); });
  if (!updated) return updated.error();
  remove_receipt(base_slug(plugin_slug));
  remove_previous_version(base_slug(plugin_slug));
  return removed;
}

}  // namespace ta::plugins
