#pragma once
// Installing a plug-in: verified download of its package into the download
// cache, then for a ZIP package extraction and the swap of every bundle into
// the plug-in folders.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "net/download.hpp"
#include "plugins/cache_folder.hpp"
#include "plugins/install_status.hpp"
#include "plugins/package_download.hpp"
#include "plugins/placement.hpp"
#include "plugins/placement_turn.hpp"
#include "trust/release_keys.hpp"
#include "trust/release_statement.hpp"

namespace ta::plugins {

struct InstallResult;

// What an installation is given besides its request.
struct InstallOptions {
  // How hard a dropped or stalled body is resumed.
  net::ResumePolicy resume;
  // Cancels or pauses it until its bundles start being placed (see install_package).
  std::shared_ptr<net::StopSignal> stop = std::make_shared<net::StopSignal>();
  // The turn it takes to unpack and place (placement_turn.hpp): its engine's,
  // shared by the process's installations; by default one of its own.
  std::shared_ptr<PlacementTurn> turn = std::make_shared<PlacementTurn>();
  // Where it tells its phase; nowhere when null.
  StatusSink* status = nullptr;
  // Records an installation that succeeded (in the installed manifest, say)
  // while the plug-in's cache folder is still held, so that whatever waits
  // for the folder, such as an uninstall, finds the record made. Given the
  // request (for reinstall_kept_package, the one made from the receipt) and
  // the result; its failure is the installation's answer, with the bundles
  // placed. Nothing is recorded when empty.
  std::function<Result<void>(const PackageDownload& request, const InstallResult& installed)> record = nullptr;
  // The maker's keys the package must be vouched for by (see check_release):
  // nothing is checked when null or empty. Its owner outlives the installation.
  const trust::ReleaseKeys* release_keys = nullptr;
  // The maker's statement that came with the package; a kept package's is its receipt's.
  std::optional<trust::SignedStatement> release = std::nullopt;
  // The user chose to install a version older than the installed one.
  bool allow_downgrade = false;
};

// What a stopped installation answers, as ErrorKind::Cancelled and ErrorKind::Paused.
inline constexpr std::string_view installation_cancelled = "installation cancelled";
inline constexpr std::string_view installation_paused = "installation paused";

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
// Unpacking and placement wait for the options' placement turn, so one
// installation may download while another places.
//
// An installation that placed bundles writes the plug-in's receipt
// (receipts.hpp), with the digests the unpacking took; one that cannot be
// written takes the old receipt away rather than leave it wrong. What it is
// about to place is recorded first (placing_record.hpp), and once it is
// complete the bundles an earlier one cut short placed besides its own set go. When the
// settings keep previous versions and the old receipt names another version
// than `request.version`, the bundles it replaces are kept (previous_versions.hpp).
//
// With release keys in the options it goes on only when the options'
// statement vouches for this package (trust::check_release): a plug-in
// release of the request's base slug for this platform with the digest
// `request.expected_sha256`, of `request.version` when it names one, not
// expired, and not older than the installed version unless the options allow
// that downgrade. Otherwise it answers the refusal ("release refused: {why}",
// Untrusted) before anything is fetched or changed on disk. The receipt keeps
// the statement that vouched for the package.
Result<InstallResult> install_package(const Places& places, const PackageDownload& request, net::ProgressSink& progress,
                                      const InstallOptions& options = {});

// Installs from a package already on disk (an offline pack) as
// install_package does from a download: it is copied into the download cache
// folder under a hidden name, its SHA-256 taken as it is read, then unpacked
// and placed the same way, and only then given the request's file name. A
// package refused (its digest, its unpacking or its placement failed, or a
// stop) leaves no copy behind, and the kept package of that name and its
// partial stay as they were. Its statement is checked as install_package's,
// before the package is read, but for its expiry: a pack may be installed
// long after its statements were fetched. Errors besides install_package's:
// "failed to read package: {error}".
Result<InstallResult> install_package_file(const Places& places, const PackageDownload& request,
                                           const std::filesystem::path& package, const InstallOptions& options = {});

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
// the update placed. With release keys in the options, the statement the
// receipt kept must vouch for the package as install_package's does (but for
// its expiry, checked when the package was fetched); a receipt that kept none
// is refused. Otherwise as install_package.
Result<KeptReinstall> reinstall_kept_package(const Places& places, const std::string& plugin_slug,
                                             const InstallOptions& options = {});

}  // namespace ta::plugins
