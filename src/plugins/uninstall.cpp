#include "plugins/uninstall.hpp"

#include <algorithm>
#include <filesystem>

#include "base/os_error.hpp"
#include "plugins/manifest.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view failure_separator = "; ";

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : std::string(separator)) + text;
  return joined;
}

}  // namespace

Result<std::vector<std::string>> uninstall(const std::string& plugin_slug) {
  auto manifest = load_manifest();
  if (!manifest) return manifest.error();
  std::vector<InstalledPluginRecord>& records = manifest.value();
  auto is_this_plugin = [&plugin_slug](const InstalledPluginRecord& record) {
    return record.plugin_slug == plugin_slug;
  };
  const auto record = std::find_if(records.begin(), records.end(), is_this_plugin);
  if (record == records.end())
    return error(ErrorKind::NotFound, "plugin '" + plugin_slug + "' is not in the installed manifest");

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
  if (!failures.empty()) return error(ErrorKind::Io, join(failures, failure_separator));

  std::error_code ignored;
  fs::remove(record->package_path, ignored);
  std::erase_if(records, is_this_plugin);
  if (auto written = save_manifest(records); !written) return written.error();
  return removed;
}

}  // namespace ta::plugins
