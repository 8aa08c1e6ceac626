#pragma once
// Installing a plug-in: verified download of its package into the download
// cache, then for a ZIP package extraction and the swap of every bundle into
// the plug-in folders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/path_lock.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "net/download.hpp"

namespace ta::plugins {

// {system temporary folder}/tarnvale-manager/downloads: one folder per plug-in.
std::filesystem::path download_cache_root();

// {download cache root}/{plugin_slug}
std::filesystem::path download_cache_folder(std::string_view plugin_slug);

// Whether `folder` and each folder above it up to the system temporary
// folder is the user's own and not a link, as the folders of the cache must
// be for anything to be written or removed in them.
bool is_own_cache_folder(const std::filesystem::path& folder);

// The plug-in folders below the download cache root that are the user's own;
// none when the root or a folder above it is not.
std::vector<std::filesystem::path> download_cache_folders();

// The bytes an installation may still write where it writes: the download
// cache and the plug-in folders in use (for a folder not made yet, the one it
// would be made in).
struct FreeSpace {
  std::uint64_t download_cache = 0;
  std::uint64_t vst3 = 0;
  std::uint64_t au = 0;

  static constexpr auto fields() {
    return std::tuple{field("downloadCache", &FreeSpace::download_cache), field("vst3", &FreeSpace::vst3),
                      field("au", &FreeSpace::au)};
  }
};

// Errors: those of install_folders, "failed to read free space of {folder}: {error}".
Result<FreeSpace> free_space_for_installs();

// What the page asks to download for a plug-in.
struct PackageDownload {
  std::string url;
  std::string expected_sha256;
  std::string filename;                               // the package file's name in the download cache folder
  std::string plugin_slug;                            // the download cache folder's name
  std::optional<std::string> version = std::nullopt;  // for the receipt, when the page names it
};

// A plug-in's download cache folder, made and held: the package and its
// extraction are shared by every installation of the plug-in, in this process
// or another (a copy still finishing on quit while a new one starts), so they
// take turns. Whatever else changes the plug-in's receipt or its bundles as a
// whole (repair, revert, uninstall) holds it too, before any other hold (the
// kept versions', a bundle's, the manifest's), and reads the receipt only once
// it holds it. Dropped, it lets go and takes back the folders made for it if
// nothing was put into them.
//
// The cache may be below the shared temporary folder, where another account
// can make its folders first: a folder of the cache that is a link or another
// user's is refused, so that nothing is written through it.
class CacheFolder {
 public:
  // The folder of the request's plug-in, its two names checked before
  // anything is made. While another holder has the folder, this one waits,
  // ending the wait with "installation stopped" when `stop` is stopped (also
  // by cancel_transfers()). Errors: the path-component refusals,
  // "failed to create cache directory: {error}".
  static Result<CacheFolder> make(const PackageDownload& request, const net::StopSignal& stop);
  // The same for a checked `plugin_slug` alone.
  static Result<CacheFolder> of_plugin(std::string_view plugin_slug, const net::StopSignal& stop);
  CacheFolder(CacheFolder&&) = default;
  ~CacheFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  CacheFolder(std::filesystem::path path, std::vector<std::filesystem::path> made, PathLock hold);

  std::filesystem::path path_;
  std::vector<std::filesystem::path> made_;
  std::optional<PathLock> hold_;
};

// Where an installation is, for its status channel. "waiting": downloaded, it
// waits for another installation to finish unpacking and placing.
struct InstallStatus {
  std::string phase;
  std::optional<std::uint64_t> seconds = std::nullopt;       // "retrying": until the next try
  std::optional<std::uint64_t> entries_done = std::nullopt;  // "unpacking", with the bytes: done of the totals
  std::optional<std::uint64_t> entries_total = std::nullopt;
  std::optional<std::uint64_t> bytes_done = std::nullopt;
  std::optional<std::uint64_t> bytes_total = std::nullopt;
  std::optional<std::string> bundle = std::nullopt;  // "installing": the bundle's folder name

  static constexpr auto fields() {
    return std::tuple{field("phase", &InstallStatus::phase,
                            R"("downloading" | "retrying" | "verifying" | "waiting" | "unpacking" | "installing")"),
                      field("seconds", &InstallStatus::seconds),
                      field("entriesDone", &InstallStatus::entries_done),
                      field("entriesTotal", &InstallStatus::entries_total),
                      field("bytesDone", &InstallStatus::bytes_done),
                      field("bytesTotal", &InstallStatus::bytes_total),
                      field("bundle", &InstallStatus::bundle)};
  }
};

struct InstallResult;

// What an installation is given besides its request.
struct InstallOptions {
  // How hard a dropped or stalled body is resumed.
  net::ResumePolicy resume;
  // Cancels or pauses it until its bundles start being placed (see install_package).
  std::shared_ptr<net::StopSignal> stop = std::make_shared<net::StopSignal>();
  // Where it tells its phase; nowhere when null.
  net::ProgressSink* status = nullptr;
  // Records an installation that succeeded (in the installed manifest, say)
  // while the plug-in's cache folder is still held, so that whatever waits
  // for the folder, such as an uninstall, finds the record made. Given the
  // request (for reinstall_kept_package, the one made from the receipt) and
  // the result; its failure is the installation's answer, with the bundles
  // placed. Nothing is recorded when empty.
  std::function<Result<void>(const PackageDownload& request, const InstallResult& installed)> record = nullptr;
};

// The failure texts of a package's download.
inline constexpr net::DownloadTexts package_download_texts{
    "download request failed", "download request returned status", "failed to read download chunk",
    "failed to write downloaded file", "file integrity check failed (SHA-256 mismatch)"};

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

// What a stopped installation answers, as ErrorKind::Cancelled and ErrorKind::Paused.
inline constexpr std::string_view installation_cancelled = "installation cancelled";
inline constexpr std::string_view installation_paused = "installation paused";

// Installs every ".vst3" bundle below `extraction_folder` into the VST3 folder and
// every ".component" bundle into the AU folder (both created even when no
// bundle needs them) and answers the installed paths, VST3 first. The first
// failure ends it; bundles installed before it stay. Errors: "HOME is not set",
// "failed creating VST3 target directory: {error}",
// "failed creating AU target directory: {error}", those of find_plugin_bundles
// and install_bundle_atomic.
struct PlacementHooks {
  // Given every bundle's final path before the first is placed; a failure ends
  // it with nothing placed.
  std::function<Result<void>(const std::vector<std::filesystem::path>& final_paths)> planned;
  // Told each bundle's folder name before it is placed.
  std::function<void(const std::string& name)> placing;
  // Given the version a bundle replaced, at `old_version`, once the new one is
  // in place at `final_path`; what it leaves at `old_version` is removed.
  std::function<void(const std::filesystem::path& final_path, const std::filesystem::path& old_version)> set_aside;
  // Told each bundle placed: the bundle below the extraction folder and its final path.
  std::function<void(const std::filesystem::path& bundle, const std::filesystem::path& final_path)> placed;
};
Result<std::vector<std::string>> install_bundles(const std::filesystem::path& extraction_folder,
                                                 const PlacementHooks& hooks = {});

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
// answer; a failed extraction takes its "extracted" folder with it. The
// manifest is touched only by the options' record.
//
// The package is received into {filename}.partial with a record beside it
// (paused.hpp), which a pause, quitting or a kill leaves for a later
// installation of the same package (same file name and digest) to continue;
// any other failure removes both. Until the bundles start being placed, the
// options' stop signal ends the installation, also while it waits for another
// installation of the plug-in: a cancel answers "installation cancelled" and
// leaves nothing of it (no package, partial, extraction or staging copy); a
// pause (or cancel_transfers()) answers "installation paused" and keeps what
// was downloaded, a whole package included. Placement, once begun, completes.
// Unpacking and placement wait for the process's placement turn
// (placement_turn.hpp), so one installation may download while another places.
//
// An installation that placed bundles writes the plug-in's receipt
// (receipts.hpp), with the digests the unpacking took; one that cannot be
// written takes the old receipt away rather than leave it wrong. What it is
// about to place is recorded first (placing_record.hpp), and once it is
// complete the bundles an earlier one cut short placed besides its own set go. When the
// settings keep previous versions and the old receipt names another version
// than `request.version`, the bundles it replaces are kept (previous_versions.hpp).
Result<InstallResult> install_package(const PackageDownload& request, net::ProgressSink& progress,
                                      const InstallOptions& options = {});

// Installs from a package already on disk (an offline pack) as
// install_package does from a download: it is copied into the download cache
// folder under a hidden name, its SHA-256 taken as it is read, then unpacked
// and placed the same way, and only then given the request's file name. A
// package refused (its digest, its unpacking or its placement failed, or a
// stop) leaves no copy behind, and the kept package of that name and its
// partial stay as they were. Errors besides install_package's:
// "failed to read package: {error}".
Result<InstallResult> install_package_file(const PackageDownload& request, const std::filesystem::path& package,
                                           const InstallOptions& options = {});

inline constexpr std::string_view no_kept_package = "no kept package of the installed version";

// What reinstall_kept_package did, and the version it installed again.
struct KeptReinstall {
  InstallResult installed;
  std::optional<std::string> version;
};

// Installs the plug-in again from the package its receipt names, still in the
// download cache with the receipt's digest, without a download; otherwise it
// fails with `no_kept_package`. The receipt is read once the plug-in's cache
// folder is held, so a repair that waited for an update repairs the version
// the update placed. Otherwise as install_package.
Result<KeptReinstall> reinstall_kept_package(const std::string& plugin_slug, const InstallOptions& options = {});

}  // namespace ta::plugins
