#include "commands/bundles.hpp"

#include <algorithm>

#include "commands/extract.hpp"
#include "commands/manifest.hpp"
#include "commands/settings.hpp"
#include "commands/text.hpp"
#include "lib/os_error.hpp"
#include "lib/process.hpp"

namespace ta::commands {
namespace fs = std::filesystem;
namespace {

std::string display(const fs::path& path) { return to_display_text(path.string()); }

// Anything at all at `path`, a dangling symbolic link included.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The bundle's folder name; a trailing "/" does not make it nameless.
fs::path bundle_name(const fs::path& bundle) {
  const fs::path name = bundle.has_filename() ? bundle.filename() : bundle.parent_path().filename();
  return name == "." || name == ".." ? fs::path() : name;
}

// Downloaded files carry a quarantine mark that makes the host refuse to load
// the plug-in until the user confirms; the fresh copy is ours, so drop it. The
// bundle is usable either way, so nothing about the run is looked at.
void remove_quarantine(const fs::path& bundle) {
  static_cast<void>(process::run("xattr", {"-dr", "com.apple.quarantine", bundle.string()}, process::Capture::Discard));
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : std::string(separator)) + text;
  return joined;
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return err("failed to create target directory: " + os_error_text(ec));

  fs::directory_iterator entries(source, ec);
  if (ec) return err("failed to read source directory: " + os_error_text(ec));
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status own_type = entries->symlink_status(entry_ec);
    if (entry_ec) return err("failed to read entry file type: " + os_error_text(entry_ec));

    const fs::path target = destination / entries->path().filename();
    if (fs::is_directory(own_type)) {
      if (auto copied = copy_dir_recursive(entries->path(), target); !copied) return copied;
      continue;
    }
    // Follows a symbolic link and carries the permission bits over.
    fs::copy_file(entries->path(), target, fs::copy_options::overwrite_existing, entry_ec);
    if (entry_ec) return err("failed to copy file " + display(entries->path()) + ": " + os_error_text(entry_ec));
  }
  if (ec) return err("failed to read directory entry: " + os_error_text(ec));
  return {};
}

Result<std::string> install_bundle_atomic(const fs::path& bundle, const fs::path& target) {
  const fs::path name = bundle_name(bundle);
  if (name.empty()) return err("invalid plugin bundle filename");
  const fs::path final_path = target / name;
  const fs::path staging = target / ("." + display(name) + ".ta-install-tmp");
  const fs::path backup = target / ("." + display(name) + ".ta-install-old");

  // Leftovers of an interrupted installation.
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return err("failed clearing stale staging bundle: " + os_error_text(ec));
  fs::remove_all(backup, ec);
  if (ec) return err("failed clearing stale backup bundle: " + os_error_text(ec));

  if (auto copied = copy_dir_recursive(bundle, staging); !copied) return err(copied.error());
  remove_quarantine(staging);

  // Both renames stay inside `target`, so each is atomic and the final path
  // is empty only between them.
  if (present(final_path)) {
    fs::rename(final_path, backup, ec);
    if (ec) return err("failed moving existing bundle aside: " + os_error_text(ec));
  }
  fs::rename(staging, final_path, ec);
  std::error_code ignored;
  if (ec) {
    if (present(backup)) fs::rename(backup, final_path, ignored);
    fs::remove_all(staging, ignored);
    return err("failed installing bundle into place: " + os_error_text(ec));
  }
  // The new version is in place; an old copy left behind is only clutter.
  fs::remove_all(backup, ignored);
  return display(final_path);
}

Result<std::vector<std::string>> install_macos_plugins(const fs::path& extraction_dir) {
  auto folders = resolve_plugin_folders();
  if (!folders) return err(folders.error());
  const auto& [vst3_folder, au_folder] = folders.value();

  std::error_code ec;
  fs::create_directories(vst3_folder, ec);
  if (ec) return err("failed creating VST3 target directory: " + os_error_text(ec));
  fs::create_directories(au_folder, ec);
  if (ec) return err("failed creating AU target directory: " + os_error_text(ec));

  // Both walks finish before anything is placed.
  std::vector<fs::path> vst3_bundles, au_bundles;
  if (auto found = find_plugin_bundles(extraction_dir, vst3_suffix, vst3_bundles); !found) return err(found.error());
  if (auto found = find_plugin_bundles(extraction_dir, au_suffix, au_bundles); !found) return err(found.error());

  std::vector<std::pair<fs::path, fs::path>> placements;  // bundle and its folder, VST3 first
  for (const fs::path& bundle : vst3_bundles) placements.emplace_back(bundle, vst3_folder);
  for (const fs::path& bundle : au_bundles) placements.emplace_back(bundle, au_folder);

  std::vector<std::string> installed;
  for (const auto& [bundle, folder] : placements) {
    auto placed = install_bundle_atomic(bundle, folder);
    if (!placed) return err(placed.error());
    installed.push_back(std::move(placed.value()));
  }
  return installed;
}

Result<std::vector<std::string>> uninstall_plugin(const std::string& plugin_slug) {
  auto manifest = read_manifest();
  if (!manifest) return err(manifest.error());
  std::vector<InstalledPluginRecord>& records = manifest.value();
  auto is_this_plugin = [&plugin_slug](const InstalledPluginRecord& record) { return record.plugin_slug == plugin_slug; };
  const auto record = std::find_if(records.begin(), records.end(), is_this_plugin);
  if (record == records.end()) return err("plugin '" + plugin_slug + "' is not in the installed manifest");

  std::vector<std::string> removed, failures;
  for (const std::string& path : record->install_paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) continue;  // already gone, for instance deleted by hand
    // A link to a folder is removed as the link; what it points to stays.
    if (fs::is_directory(status))
      fs::remove_all(path, ec);
    else
      fs::remove(path, ec);
    if (ec)
      failures.push_back("could not remove " + path + ": " + os_error_text(ec));
    else
      removed.push_back(path);
  }
  // The record stays so that the user can try again.
  if (!failures.empty()) return err(join(failures, "; "));

  std::error_code ignored;
  fs::remove(record->package_path, ignored);
  std::erase_if(records, is_this_plugin);
  if (auto written = write_manifest(records); !written) return err(written.error());
  return removed;
}

Result<void> show_in_folder(const std::string& path) {
  // "--" keeps a path that begins with "-" from being read as an option.
  if (auto started = process::start("open", {"--", path}); !started)
    return err("failed to open folder: " + started.error());
  return {};
}

}  // namespace ta::commands
