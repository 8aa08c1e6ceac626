#include "plugins/previous_versions.hpp"

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "plugins/bundles.hpp"
#include "plugins/settings.hpp"

#include <algorithm>
#include <utility>

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view folder_name = "previous";
constexpr std::string_view receipt_name = "receipt.json";
// Where a version is gathered before it is renamed to its own name.
constexpr std::string_view gathering_name = ".gathering";

bool is_hidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

std::vector<fs::path> folders_in(const fs::path& folder) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    std::error_code ignored;
    if (!is_hidden(entries->path()) && entries->symlink_status(ignored).type() == fs::file_type::directory)
      folders.push_back(entries->path());
  }
  return folders;
}

// The kept version in `plugin_folder` (previous/{slug}) and its receipt.
struct KeptVersion {
  fs::path folder;
  Receipt receipt;
};

std::optional<KeptVersion> kept_version(const fs::path& plugin_folder) {
  for (const fs::path& version : folders_in(plugin_folder)) {
    auto receipt = receipt_in_file(version / receipt_name);
    if (receipt && receipt->version == version.filename().string()) return KeptVersion{version, std::move(*receipt)};
  }
  return std::nullopt;
}

// Holds previous/{slug}, made first so that the hold's lock file has a folder.
Result<PathLock> hold_plugin_folder(const fs::path& plugin_folder) {
  if (auto made = create_folders(plugin_folder.parent_path()); !made) return made.error();
  return PathLock::acquire(plugin_folder);
}

// Everything in `plugin_folder` but `keep`.
void remove_all_but(const fs::path& plugin_folder, const fs::path& keep) {
  std::error_code ec;
  for (fs::directory_iterator entries(plugin_folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    std::error_code ignored;
    if (entries->path() != keep) fs::remove_all(entries->path(), ignored);
  }
}

// Removes previous/{slug} unless an update or a revert holds it.
void remove_unless_busy(const fs::path& plugin_folder) {
  auto idle = PathLock::try_acquire(plugin_folder);
  if (!idle || !idle.value()) return;
  std::error_code ignored;
  fs::remove_all(plugin_folder, ignored);
}

}  // namespace

Result<fs::path> previous_versions_folder() {
  auto data = manager_data_dir();
  if (!data) return data.error();
  return data.value() / folder_name;
}

std::vector<PreviousVersion> previous_versions() {
  std::vector<PreviousVersion> kept;
  auto root = previous_versions_folder();
  if (!root) return kept;
  for (const fs::path& plugin_folder : folders_in(root.value())) {
    if (auto version = kept_version(plugin_folder))
      kept.push_back({plugin_folder.filename().string(), version->folder.filename().string()});
  }
  return kept;
}

std::uint64_t previous_versions_bytes() {
  auto root = previous_versions_folder();
  return root ? bytes_below(root.value()) : 0;
}

void remove_previous_version(std::string_view plugin_slug) {
  auto root = previous_versions_folder();
  if (root && check_path_component("pluginSlug", plugin_slug)) remove_unless_busy(root.value() / plugin_slug);
}

void clear_previous_versions() {
  auto root = previous_versions_folder();
  if (!root) return;
  for (const fs::path& plugin_folder : folders_in(root.value())) remove_unless_busy(plugin_folder);
}

std::optional<PreviousVersionKeeper> PreviousVersionKeeper::begin(const Receipt& old_receipt) {
  if (!old_receipt.version || !check_path_component("version", *old_receipt.version) ||
      !check_path_component("pluginSlug", old_receipt.plugin_slug))
    return std::nullopt;
  auto root = previous_versions_folder();
  if (!root) return std::nullopt;
  const fs::path folder = root.value() / old_receipt.plugin_slug;
  auto held = hold_plugin_folder(folder);
  if (!held) return std::nullopt;
  // What an update cut short gathered is of no use.
  std::error_code ignored;
  fs::remove_all(folder / gathering_name, ignored);
  if (!create_folders(folder / gathering_name)) return std::nullopt;
  return PreviousVersionKeeper(old_receipt, folder, std::move(held.value()));
}

PreviousVersionKeeper::PreviousVersionKeeper(Receipt old_receipt, fs::path folder, PathLock hold)
    : old_receipt_(std::move(old_receipt)), folder_(std::move(folder)), hold_(std::move(hold)) {}

PreviousVersionKeeper::PreviousVersionKeeper(PreviousVersionKeeper&& other) noexcept
    : old_receipt_(std::move(other.old_receipt_)),
      folder_(std::move(other.folder_)),
      hold_(std::exchange(other.hold_, std::nullopt)),
      complete_(other.complete_),
      committed_(other.committed_) {}

PreviousVersionKeeper::~PreviousVersionKeeper() {
  if (!hold_ || committed_) return;
  std::error_code ignored;
  fs::remove_all(folder_ / gathering_name, ignored);
}

void PreviousVersionKeeper::set_aside(const fs::path& final_path, const fs::path& old_version) {
  const std::string shown = to_display_text(final_path.string());
  const bool listed = std::any_of(old_receipt_.bundles.begin(), old_receipt_.bundles.end(),
                                  [&](const BundleReceipt& bundle) { return bundle.path == shown; });
  if (!listed || !complete_) return;
  const fs::path kept = folder_ / gathering_name / final_path.filename();
  std::error_code ec;
  fs::rename(old_version, kept, ec);
  if (!ec) return;
  // Another volume: a copy, which only counts once whole.
  const fs::path copying = folder_ / gathering_name / ("." + final_path.filename().string() + ".copying");
  if (auto copied = copy_dir_recursive(old_version, copying); !copied) {
    complete_ = false;
    return;
  }
  fs::rename(copying, kept, ec);
  complete_ = !ec;
}

void PreviousVersionKeeper::commit() {
  if (!complete_) return;
  const fs::path gathered = folder_ / gathering_name;
  if (!write_file_atomic(gathered / receipt_name, to_json(old_receipt_).dump())) return;
  const fs::path version = folder_ / *old_receipt_.version;
  // One version per plug-in: the earlier one goes first, so that a kill between
  // the two steps leaves none rather than two.
  remove_all_but(folder_, gathered);
  std::error_code ec;
  fs::rename(gathered, version, ec);
  committed_ = !ec;
}

Result<InstallResult> revert_to_previous_version(std::string_view plugin_slug) {
  if (auto refused = check_path_component("pluginSlug", plugin_slug); !refused) return refused.error();
  auto root = previous_versions_folder();
  if (!root) return root.error();
  const fs::path plugin_folder = root.value() / plugin_slug;
  auto held = hold_plugin_folder(plugin_folder);
  if (!held) return held.error();
  auto kept = kept_version(plugin_folder);
  if (!kept) return error(ErrorKind::NotFound, "no previous version of '" + std::string(plugin_slug) + "' is kept");

  std::vector<std::pair<fs::path, fs::path>> placements;  // kept bundle, its folder
  for (const BundleReceipt& bundle : kept->receipt.bundles) {
    const fs::path final_path(bundle.path);
    const fs::path source = kept->folder / final_path.filename();
    std::error_code ec;
    if (!fs::is_directory(source, ec))
      return error(ErrorKind::Corrupt, "the kept previous version of '" + std::string(plugin_slug) + "' is incomplete");
    placements.emplace_back(source, final_path.parent_path());
  }
  // The kept copy stays whole until every bundle is back, so a revert cut
  // short can be made again.
  InstallResult result{"installed", {}, {}};
  for (const auto& [source, folder] : placements) {
    auto placed = install_bundle_atomic(source, folder);
    if (!placed) return placed.error();
    result.installed_paths.push_back(std::move(placed.value()));
  }
  Receipt restored = kept->receipt;
  restored.installed_at = now_iso_utc();
  if (auto written = write_receipt(restored); !written) {
    remove_receipt(plugin_slug);
    return written.error();
  }
  result.downloaded_path =
      to_display_text((download_cache_folder(plugin_slug) / kept->receipt.package_filename).string());
  std::error_code ignored;
  fs::remove_all(plugin_folder, ignored);
  return result;
}

}  // namespace ta::plugins
