#include "plugins/previous_versions.hpp"

#include <algorithm>
#include <set>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "net/cancellation.hpp"
#include "plugins/bundles.hpp"
#include "plugins/manifest.hpp"
#include "plugins/placing_record.hpp"
#include "plugins/recorded_bundle.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view folder_name = "previous";
constexpr std::string_view receipt_name = "receipt.json";
// Where a version is gathered before it is renamed to its own name: an
// update cut short leaves it for the next update from the same version.
constexpr std::string_view gathering_prefix = ".gathering-";
std::string gathering_name(const std::string& version) { return std::string(gathering_prefix) + version; }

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

// The manager's own folder at `folder`, when it is not a link: what is
// written or removed below it must stay inside the data folder.
Result<fs::path> own_folder(fs::path folder) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() == fs::file_type::symlink)
    return error(ErrorKind::Corrupt, to_display_text(folder.string()) + " is a link");
  return folder;
}

// The kept version in `plugin_folder` (previous/{slug}), read back: a folder
// without a receipt is not one.
Result<std::optional<KeptVersion>> kept_version(const Places& places, const fs::path& plugin_folder,
                                                std::string_view plugin_slug) {
  for (const fs::path& version : folders_in(plugin_folder)) {
    const fs::path file = version / receipt_name;
    auto receipt = read_receipt_file(places, file, plugin_slug);
    if (!receipt) return receipt.error();
    if (!receipt.value()) continue;
    const std::string name = version.filename().string();
    if (receipt.value()->version != name)
      return error(ErrorKind::Corrupt, "version is not \"" + name + "\"")
          .within(to_display_text(file.string()) + " is damaged");
    return std::optional(KeptVersion{version, std::move(*receipt.value())});
  }
  return std::optional<KeptVersion>();
}

// Holds previous/{slug}, made first so that the hold's lock file has a folder.
Result<PathLock> hold_plugin_folder(const fs::path& plugin_folder) {
  if (auto made = create_folders(plugin_folder.parent_path()); !made) return made.error();
  return PathLock::acquire(plugin_folder);
}

// The installed bundles of the plug-in other than `kept_paths`: what its
// receipt lists, which is what the last install placed, or, when the receipt
// is gone, what the plug-in's own record in the manifest lists (never a beta
// record's, whose bundles belong to it). A path the check refuses is not the
// manager's to touch and is left out.
Result<std::vector<RecordedBundle>> installed_bundles_besides(const Places& places, std::string_view plugin_slug,
                                                              const std::vector<fs::path>& kept_paths) {
  auto receipt = read_receipt(places, plugin_slug);
  if (!receipt) return receipt.error();
  std::vector<std::string> listed;
  if (receipt.value()) {
    for (const BundleReceipt& bundle : receipt.value()->bundles) listed.push_back(bundle.path);
  } else {
    auto records = load_manifest(places);
    if (!records) return records.error();
    for (const InstalledPluginRecord& record : records.value())
      if (record.plugin_slug == plugin_slug) listed = record.install_paths;
  }

  std::set<fs::path> seen(kept_paths.begin(), kept_paths.end());
  std::vector<RecordedBundle> besides;
  for (const std::string& path : listed) {
    auto bundle = RecordedBundle::check(places, path);
    if (bundle && seen.insert(bundle.value().path()).second) besides.push_back(std::move(bundle.value()));
  }
  return besides;
}

Error kept_version_unreadable(std::string_view plugin_slug, const Error& failure) {
  return failure.within("failed to read the kept previous version of '" + std::string(plugin_slug) + "'");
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

// The entries in `folder` whose names start with `prefix`.
std::vector<fs::path> entries_named(const fs::path& folder, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec))
    if (entries->path().filename().string().starts_with(prefix)) found.push_back(entries->path());
  return found;
}

// What a removal cut short left under its hidden name.
void remove_discarded_in(const fs::path& folder) {
  for (const fs::path& hidden : entries_named(folder, ".")) {
    std::error_code ignored;
    if (hidden.extension() == ".discarded") fs::remove_all(hidden, ignored);
  }
}

// Removes previous/{slug} unless an update or a revert holds it.
void remove_unless_busy(const fs::path& plugin_folder) {
  auto idle = PathLock::try_acquire(plugin_folder);
  if (idle && idle.value()) discard(plugin_folder);
}

}  // namespace

Result<fs::path> previous_versions_folder(const Places& places) {
  auto data = manager_data_dir(places);
  if (!data) return data.error();
  return own_folder(data.value() / folder_name);
}

Result<fs::path> previous_plugin_folder(const Places& places, std::string_view plugin_slug) {
  if (auto refused = check_path_component("pluginSlug", plugin_slug); !refused) return refused.error();
  auto root = previous_versions_folder(places);
  if (!root) return root.error();
  return own_folder(root.value() / plugin_slug);
}

Result<std::optional<KeptVersion>> read_kept_version(const Places& places, std::string_view plugin_slug) {
  auto plugin_folder = previous_plugin_folder(places, plugin_slug);
  if (!plugin_folder) return kept_version_unreadable(plugin_slug, plugin_folder.error());
  auto kept = kept_version(places, plugin_folder.value(), plugin_slug);
  if (!kept) return kept_version_unreadable(plugin_slug, kept.error());
  return kept;
}

std::vector<PreviousVersion> previous_versions(const Places& places) {
  std::vector<PreviousVersion> kept;
  auto root = previous_versions_folder(places);
  if (!root) return kept;
  for (const fs::path& plugin_folder : folders_in(root.value())) {
    const std::string slug = plugin_folder.filename().string();
    auto version = read_kept_version(places, slug);
    if (!version)
      log::write(log::commands_target, log::Level::Warn, "get_previous_versions: " + version.error().message);
    else if (version.value())
      kept.push_back({slug, version.value()->folder.filename().string()});
  }
  return kept;
}

std::uint64_t previous_versions_bytes(const Places& places) {
  auto root = previous_versions_folder(places);
  return root ? bytes_below(root.value()) : 0;
}

void remove_previous_version(const Places& places, std::string_view plugin_slug,
                             std::optional<std::string_view> version) {
  auto plugin_folder = previous_plugin_folder(places, plugin_slug);
  if (!plugin_folder) return;
  std::error_code ec;
  if (version &&
      (!check_path_component("version", *version) || !fs::is_directory(plugin_folder.value() / *version, ec)))
    return;
  remove_unless_busy(plugin_folder.value());
}

void clear_previous_versions(const Places& places) {
  auto root = previous_versions_folder(places);
  if (!root) return;
  for (const fs::path& plugin_folder : folders_in(root.value())) remove_unless_busy(plugin_folder);
  remove_discarded_in(root.value());
}

void tidy_previous_versions(const Places& places) {
  auto root = previous_versions_folder(places);
  if (!root) return;
  remove_discarded_in(root.value());
  for (const fs::path& plugin_folder : folders_in(root.value())) {
    auto idle = PathLock::try_acquire(plugin_folder);
    if (!idle || !idle.value()) continue;
    remove_discarded_in(plugin_folder);
    auto installed = read_receipt(places, plugin_folder.filename().string());
    if (!installed) continue;  // which update may still come back is not known
    for (const fs::path& gathered : entries_named(plugin_folder, gathering_prefix)) {
      const std::string version = gathered.filename().string().substr(gathering_prefix.size());
      // The installed version is still the one gathered: its update may be tried again.
      if (installed.value() && installed.value()->version == version) continue;
      // The update is done. Its keeping was cut short: finished when all was
      // gathered (the receipt goes in last), else of no further use.
      std::error_code ec;
      if (!check_path_component("version", version) || !fs::is_regular_file(gathered / receipt_name, ec)) {
        discard(gathered);
        continue;
      }
      for (const fs::path& kept : folders_in(plugin_folder)) discard(kept);
      fs::rename(gathered, plugin_folder / version, ec);
    }
  }
}

std::optional<PreviousVersionKeeper> PreviousVersionKeeper::begin(const Places& places, const Receipt& old_receipt) {
  if (!old_receipt.version || !check_path_component("version", *old_receipt.version)) return std::nullopt;
  auto plugin_folder = previous_plugin_folder(places, old_receipt.plugin_slug);
  if (!plugin_folder) return std::nullopt;
  const fs::path& folder = plugin_folder.value();
  auto held = hold_plugin_folder(folder);
  if (!held) return std::nullopt;
  // What an update from another version gathered is of no use.
  const std::string gathering = gathering_name(*old_receipt.version);
  std::error_code ec;
  for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    if (name.starts_with(gathering_prefix) && name != gathering) discard(entries->path());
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
  // Whole only with every bundle of the old version gathered. The update is
  // done, so what is not whole now never will be.
  const auto whole = [&] {
    return std::all_of(old_receipt_.bundles.begin(), old_receipt_.bundles.end(), [&](const BundleReceipt& bundle) {
      std::error_code ec;
      return fs::is_directory(gathered() / fs::path(bundle.path).filename(), ec);
    });
  };
  if (!whole() || !write_file_atomic(gathered() / receipt_name, to_json(old_receipt_).dump())) {
    discard(gathered());
    return;
  }
  // One version per plug-in: the earlier one goes first, so that a kill between
  // the two steps leaves none rather than two.
  discard_all_but(folder_, gathered());
  std::error_code ignored;
  fs::rename(gathered(), folder_ / *old_receipt_.version, ignored);
}

Result<InstallResult> revert_to_previous_version(const Places& places, std::string_view plugin_slug) {
  auto plugin_folder = previous_plugin_folder(places, plugin_slug);
  if (!plugin_folder) return plugin_folder.error();
  // Held as an installation holds them, in the same order.
  const net::StopSignal only_quitting;
  auto cache_folder = CacheFolder::of_plugin(places, plugin_slug, only_quitting);
  if (!cache_folder) return cache_folder.error();
  auto held = hold_plugin_folder(plugin_folder.value());
  if (!held) return held.error();
  auto read = read_kept_version(places, plugin_slug);
  if (!read) return read.error();
  if (!read.value())
    return error(ErrorKind::NotFound, "no previous version of '" + std::string(plugin_slug) + "' is kept");
  const KeptVersion& kept = *read.value();

  std::vector<std::pair<fs::path, RecordedBundle>> placements;  // kept bundle, where it goes
  for (const BundleReceipt& bundle : kept.receipt.bundles) {
    auto target = RecordedBundle::check(places, bundle.path);
    if (!target) return kept_version_unreadable(plugin_slug, target.error());
    const fs::path source = kept.folder / target.value().path().filename();
    std::error_code ec;
    if (fs::symlink_status(source, ec).type() != fs::file_type::directory)
      return error(ErrorKind::Corrupt, "the kept previous version of '" + std::string(plugin_slug) + "' is incomplete");
    placements.emplace_back(source, std::move(target.value()));
  }
  std::vector<fs::path> kept_paths;
  for (const auto& [source, target] : placements) kept_paths.push_back(target.path());
  auto newer_only = installed_bundles_besides(places, plugin_slug, kept_paths);
  if (!newer_only) return newer_only.error();

  // The kept copy stays whole until every bundle is back, so a revert cut
  // short can be made again; so does the receipt of the installed version,
  // which names what to take away.
  InstallResult result{"installed", {}, {}};
  if (auto planned = record_placing(places, plugin_slug, kept_paths); !planned) return planned.error();
  for (const auto& [source, target] : placements) {
    auto placed = install_bundle_atomic(source, target.path().parent_path());
    if (!placed) return placed.error();
    result.installed_paths.push_back(std::move(placed.value()));
  }
  for (const RecordedBundle& bundle : newer_only.value()) {
    auto removed = remove_installed_bundle(bundle);
    if (!removed) return removed.error().within("failed removing " + to_display_text(bundle.path().string()));
  }
  Receipt restored = kept.receipt;
  restored.installed_at = now_iso_utc();
  auto written = write_receipt(places, restored);
  if (!written) remove_receipt(places, plugin_slug);
  if (auto ended = end_placing(places, plugin_slug, kept_paths); !ended) return ended.error();
  if (!written) return written.error();
  result.downloaded_path =
      to_display_text((download_cache_folder(places, plugin_slug) / kept.receipt.package_filename).string());
  discard(plugin_folder.value());
  return result;
}

}  // namespace ta::plugins
