#pragma once
// Installing a plug-in: verified download of its package into the download
// cache, then for a ZIP package extraction and the swap of every bundle into
// the plug-in folders.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "net/download.hpp"

namespace ta::plugins {

// {system temporary folder}/tarnvale-manager/downloads: one folder per plug-in.
std::filesystem::path download_cache_root();

// {download cache root}/{plugin_slug}
std::filesystem::path download_cache_folder(std::string_view plugin_slug);

// What the page asks to download for a plug-in.
struct PackageDownload {
  std::string url;
  std::string expected_sha256;
  std::string filename;     // the package file's name in the download cache folder
  std::string plugin_slug;  // the download cache folder's name
};

// The download stage of an installation: checks the two names, then streams
// the package to {download cache folder}/{filename} (see net::download_to_file)
// and answers that path once its SHA-256 matches. A package that fails any
// check leaves nothing on disk, not even the folders made for it. Errors:
// "download request failed: {error}", "download request returned status {status}",
// "failed to read download chunk: {error}", "failed to write downloaded file: {error}",
// "file integrity check failed (SHA-256 mismatch)", the free-space refusal,
// "failed to create cache directory: {error}".
// `resume` says how hard a dropped or stalled body is resumed.
Result<std::filesystem::path> download_package(const PackageDownload& request, net::ProgressSink& progress,
                                               const net::ResumePolicy& resume = {});

// Installs every ".vst3" bundle below `extraction_folder` into the VST3 folder and
// every ".component" bundle into the AU folder (both created even when no
// bundle needs them) and answers the installed paths, VST3 first. The first
// failure ends it; bundles installed before it stay. Errors: "HOME is not set",
// "failed creating VST3 target directory: {error}",
// "failed creating AU target directory: {error}", those of find_plugin_bundles
// and install_bundle_atomic.
Result<std::vector<std::string>> install_bundles(const std::filesystem::path& extraction_folder);

struct InstallResult {
  std::string mode;  // "installed" when a bundle was placed, else "downloaded"
  std::string downloaded_path;
  std::vector<std::string> installed_paths;  // VST3 bundles first, then Audio Units

  static constexpr auto fields() {
    return std::tuple{field("mode", &InstallResult::mode, R"("installed" | "downloaded")"),
                      field("downloaded_path", &InstallResult::downloaded_path),
                      field("installed_paths", &InstallResult::installed_paths)};
  }
};

// {"mode", "downloaded_path", "installed_paths"}, in that order.
using ta::to_json;

// Downloads and verifies the package into the download cache folder; a ZIP
// package (by its file name's extension) is then unpacked into the "extracted"
// folder beside it and its bundles installed into the plug-in folders. Progress
// goes out during the download only. The first failing stage's error is the
// answer; a failed extraction takes its "extracted" folder with it, and the
// manifest is never touched. `resume` is that of download_package.
Result<InstallResult> install_package(const PackageDownload& request, net::ProgressSink& progress,
                                      const net::ResumePolicy& resume = {});

}  // namespace ta::plugins
