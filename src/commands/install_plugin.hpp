#pragma once
// The page's one call that installs a plug-in: verified download, then for a
// ZIP package extraction and the swap of every bundle into place.

#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "commands/download.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace ta::commands {

struct InstallResult {
  std::string mode;  // "installed" when a bundle was placed, else "downloaded"
  std::string downloaded_path;
  std::vector<std::string> installed_paths;  // VST3 bundles first, then Audio Units
};

// {"mode", "downloaded_path", "installed_paths"}, in that order.
Json to_json(const InstallResult& result);

// True when the text after the last dot is "zip" in any letter case; a name
// without a dot, or whose only dot is its first character, has no extension.
bool is_zip_package(std::string_view filename);

// Downloads and verifies the package into the download cache folder; a ZIP
// package is then unpacked into the "extracted" folder beside it and its
// bundles installed into the plug-in folders. Progress goes out during the
// download only. The first failing stage's error is the answer; the manifest is
// never touched.
Result<InstallResult> download_and_install_plugin(const PackageDownload& request, ProgressSender& progress);

}  // namespace ta::commands
