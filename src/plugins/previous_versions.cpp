#include "plugins/previous_versions.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "plugins/bundles.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view folder_name = "previous";
constexpr std::string_view receipt_name = "receipt.json";
// Where a version is gathered before it is renamed to its own name: an
// update cut short leaves it for the next update from the same version.
std::string gathering_name(const std::string& version) { return ".gathering-" + version; }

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

// Removes `path`, first renamed to a hidden name in one step: a removal cut
// short must not leave a kept version that looks whole but is not.
void discard(const fs::path& path) {
  const fs::path hidden = path.parent_path() / ("." + path.filename().string() + ".discarded");
  std::error_code ignored;
  fs::remove_all(hidden, ignored);
  fs::rename(path, hidden, ignored);
  fs::remove_all(hidden, ignored);
  fs::remove_all(path, ignored);  // when it could not be renamed
}

// Everything in `plugin_folder` but `keep`.
void discard_all_but(const fs::path& plugin_folder, const fs::path& keep) {
  std::vector<fs::path> others;
  std::error_code ec;
  for (fs::directory_iterator entries(plugin_folder, ec), end; !ec && entries != end; entries.increment(ec))
    if (entries->path() != keep) others.push_back(entries->path());
  for (const fs::path& other : others) discard(other);
}

// Removes previous/{slug} unless an update or a revert holds it.
void remove_unless_busy(const fs::path& plugin_folder) {
  auto idle = PathLock::try_acquire(plugin_folder);
  if (idle && idle.value()) discard(plugin_folder);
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

void remove_previous_version(std::string_view plugin_slug, std::optional<std::string_view> version) {
  auto root = previous_versions_folder();
  if (!root || !check_path_component("pluginSlug", plugin_slug)) return;
  const fs::path plugin_folder = root.value() / plugin_slug;
  std::error_code ec;
  if (version && (!check_path_component("version", *version) || !fs::is_directory(plugin_folder / *version, ec)))
    return;
  remove_unless_busy(plugin_folder);
}

void clear_previous_versions() {
  auto root = previous_versions_folder();
  if (!root) return;
  for (const fs::path& plugin_folder : folders_in(root.value())) remove_unless_busy(plugin_folder);
  // What a removal cut short left under its hidden name.
  std::error_code ec;
  for (fs::directory_iterator entries(root.value(), ec), end; !ec && entries != end; entries.increment(ec)) {
    std::error_code ignored;
    if (entries->path().extension() == ".discarded") fs::remove_all(entries->path(), ignored);
  }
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
  // What an update from another version gathered is of no use.
  const std::string gathering = gathering_name(*old_receipt.version);
  std::error_code ec;
  for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    if (name.starts_with(".gathering-") && name != gathering) discard(entries->path());
  }
  if (!create_folders(folder / gathering)) return std::nullopt;
  return PreviousVersionKeeper(old_receipt, folder, std::move(held.value()));
}

PreviousVersionKeeper::PreviousVersionKeeper(Receipt old_receipt, fs::path folder, PathLock hold)
    : old_receipt_(std::move(old_receipt)), folder_(std::move(folder)), hold_(std::move(hold)) {}

fs::path PreviousVersionKeeper::gathered() const { return folder_ / gathering_name(*old_receipt_.version); }

void PreviousVersionKeeper::set_aside(const fs::path& final_path, const fs::path& old_version) {
  const std::string shown = to_display_text(final_path.string());
  const auto recorded = std::find_if(old_receipt_.bundles.begin(), old_receipt_.bundles.end(),
                                     [&](const BundleReceipt& bundle) { return bundle.path == shown; });
  if (recorded == old_receipt_.bundles.end()) return;
  // An update cut short may have put a new version in place already, after
  // gathering the old one: what was gathered then stays.
  const fs::path kept = gathered() / final_path.filename();
  std::error_code ec;
  if (fs::exists(kept, ec) || !looks_as_recorded(old_version, *recorded)) return;
  fs::rename(old_version, kept, ec);
  if (!ec) return;
  // Another volume: a copy, which only counts once whole.
  const fs::path copying = gathered() / ("." + final_path.filename().string() + ".copying");
  discard(copying);
  if (copy_dir_recursive(old_version, copying)) fs::rename(copying, kept, ec);
}

void PreviousVersionKeeper::commit() {
  // Whole only with every bundle of the old version gathered.
  for (const BundleReceipt& bundle : old_receipt_.bundles) {
    std::error_code ec;
    if (!fs::is_directory(gathered() / fs::path(bundle.path).filename(), ec)) return;
  }
  if (!write_file_atomic(gathered() / receipt_name, to_json(old_receipt_).dump())) return;
  // One version per plug-in: the earlier one goes first, so that a kill between
  // the two steps leaves none rather than two.
  discard_all_but(folder_, gathered());
  std::error_code ignored;
  fs::rename(gathered(), folder_ / *old_receipt_.version, ignored);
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
  discard(plugin_folder);
  return result;
}

}  // namespace ta::plugins
