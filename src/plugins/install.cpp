#include "plugins/install.hpp"

#include "archive/zip_extract.hpp"
#include "base/app_info.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "plugins/history.hpp"
#include "plugins/manifest.hpp"
#include "plugins/paused.hpp"
#include "plugins/receipts.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

// "installation cancelled" or "installation paused", as `stop` was asked.
Error stop_error(const net::StopSignal& stop) {
  if (stop.reason() == net::StopReason::cancel) return error(ErrorKind::Cancelled, std::string(installation_cancelled));
  return error(ErrorKind::Paused, std::string(installation_paused));
}

// The version the plug-in's receipt names. The receipt is written while the
// cache folder is held, before the window records the installation in the
// manifest, so it may name a version the manifest does not yet. A receipt
// that cannot be read names none: verify reports it.
std::optional<std::string> receipt_version(const Places& places, const std::string& slug) {
  auto receipt = read_receipt(places, slug);
  return receipt && receipt.value() ? receipt.value()->version : std::nullopt;
}

std::optional<std::string> higher_version(std::optional<std::string> a, std::optional<std::string> b) {
  if (!a || (b && parse_semver(*b) > parse_semver(*a))) return b;
  return a;
}

// What a release check found: the statement for the receipt, and the version
// installed that it was compared with.
struct Vouched {
  std::optional<trust::SignedStatement> release;
  std::optional<std::string> placed;
};

// Whether `release` vouches for the package `request` names under the
// options' keys (every package does without keys), and so is what its receipt
// keeps. Asked before anything of the package is fetched or used, so that a refused
// one changes nothing on disk, and again once the cache folder is held: an
// installation of the plug-in that finished meanwhile (the other front end's)
// is what the downgrade rule compares with. The version it may not be older
// than is the higher of the one the history names as replaced
// (installed_version: the plug-in's own record, else its beta's or release's,
// whose bundles are the same) and its receipt's. `now` is given for a
// package about to be fetched; a pack's or a kept package's word was checked
// for its expiry when it was fetched.
//
// A downgrade the user chose covers the version installed when it was chosen:
// checked again with `first`, the first check's answer, it covers nothing
// higher that was placed meanwhile.
Result<Vouched> vouched_for(const Places& places, const PackageDownload& request,
                            const std::optional<trust::SignedStatement>& release, const InstallOptions& options,
                            std::optional<trust::Clock::time_point> now, const std::optional<Vouched>& first = {}) {
  if (!options.release_keys || options.release_keys->empty()) return Vouched{};
  const std::string slug = base_slug(request.plugin_slug);
  // A record that cannot be read must not lift the rule.
  const auto installed = read_installed_version(places, request.plugin_slug);
  if (!installed)
    return error(ErrorKind::Untrusted, std::string(trust::release_refused) +
                                           ": the installed version cannot be read (" + installed.error().message +
                                           ")");
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  const std::optional<std::string> placed = higher_version(installed.value(), receipt_version(places, slug));
  const bool downgrade_chosen = options.allow_downgrade && (!first || parse_semver(placed.value_or("")) <=
                                                                          parse_semver(first->placed.value_or("")));
  const trust::Expected expected{.kind = "plugin",
                                 .slug = slug,
                                 .platform = app_info::platform,
                                 .sha256 = request.expected_sha256,
                                 .version = view(request.version),
                                 .installed_version = view(placed),
                                 .allow_downgrade = downgrade_chosen,
                                 .now = now};
  auto checked = trust::check_release(*options.release_keys, release, expected);
  if (!checked) return checked.error();
  // The version recorded is the request's: without one it would be recorded
  // as unknown, lower than any, and so lift the rule for the next install.
  if (!request.version)
    return error(ErrorKind::Untrusted, std::string(trust::release_refused) + ": the statement is for version " +
                                           checked.value()->version + ", but the download names none");
  return Vouched{release, placed};
}

// Whether an installation's package is the one kept under its name in the
// cache folder, or a copy not kept yet (a pack's), which its owner removes.
enum class PackageCopy { kept, not_kept };

// The answer of an installation its stop signal ended, after taking away what
// a cancel leaves nothing of: what a pause keeps is the partial package.
Error stopped_answer(const net::StopSignal& stop, const fs::path& cache_folder, const std::string& filename,
                     PackageCopy package) {
  std::error_code ignored;
  fs::remove_all(cache_folder / "extracted", ignored);
  if (package == PackageCopy::not_kept) return stop_error(stop);
  if (stop.reason() == net::StopReason::cancel) {
    fs::remove(cache_folder / filename, ignored);
    remove_partial(cache_folder);
  } else if (fs::exists(cache_folder / filename, ignored)) {
    // A whole package waits under its partial name, with its record, for the
    // next installation to verify and unpack.
    fs::rename(cache_folder / filename, partial_package_path(cache_folder, filename), ignored);
  }
  return stop_error(stop);
}

// The answer of an installation that could not take its cache folder.
Error held_off_answer(const net::StopSignal& stop, Error failure) {
  return stop.stopped() ? stop_error(stop) : failure;
}

// The stages after the download: a ZIP package at `package` is unpacked,
// taking each file's digest as it is written, and its bundles placed, in this
// options' placement turn. The package is the kept one at the request's name
// in the cache folder, or a copy not kept yet, to be given that name once
// installed: a failure or a stop then leaves the kept package and its partial
// as they are. The receipt keeps the statement that vouched for the package.
Result<InstallResult> install_downloaded(const Places& places, const CacheFolder& folder,
                                         const PackageDownload& request,
                                         const std::optional<trust::SignedStatement>& vouched, const fs::path& package,
                                         const InstallOptions& options, StatusLine& status) {
  const net::StopSignal& stop = *options.stop;
  const fs::path& cache_folder = folder.path();
  const fs::path kept_package = cache_folder / request.filename;
  const PackageCopy copy = package == kept_package ? PackageCopy::kept : PackageCopy::not_kept;
  InstallResult result{"downloaded", to_display_text(kept_package.string()), {}};
  if (!has_extension(request.filename, "zip")) {
    remove_partial(cache_folder);
    return result;
  }

  // Until the turn comes the package waits whole, so a stop here is like one during the download.
  const auto turn = options.turn->take(stop, [&] { status.send({.phase = InstallPhase::waiting}); });
  if (!turn) return stopped_answer(stop, cache_folder, request.filename, copy);

  const fs::path extraction_folder = cache_folder / "extracted";
  FileDigests digests;
  const archive::UnpackWatch watch{
      .progress =
          [&](std::uint64_t entries_done, std::uint64_t entries_total, std::uint64_t bytes_done,
              std::uint64_t bytes_total) { status.unpacking(entries_done, entries_total, bytes_done, bytes_total); },
      .stopped = [&] { return stop.stopped(); },
      .file_written = [&](const std::string& name, std::uint64_t,
                          const std::string& sha256) { digests.insert_or_assign(name, sha256); }};
  if (auto unpacked = archive::unpack_package(package, extraction_folder, watch); !unpacked) {
    if (stop.stopped()) return stopped_answer(stop, cache_folder, request.filename, copy);
    // A partial extraction is of no use to the next installation, which starts
    // afresh, and on a full disk it keeps the disk full.
    std::error_code ignored;
    fs::remove_all(extraction_folder, ignored);
    if (copy == PackageCopy::kept) remove_partial(cache_folder);
    return unpacked.error();
  }
  // The last moment to stop: from here on every bundle is placed.
  if (stop.stopped()) return stopped_answer(stop, cache_folder, request.filename, copy);
  remove_partial(cache_folder);
  auto installed = place_with_receipt(places, request, vouched, extraction_folder, digests, status);
  if (!installed) return installed.error();

  result.installed_paths = std::move(installed.value());
  if (!result.installed_paths.empty()) result.mode = "installed";
  return result;
}

// Hands an installation's result to the options' record while the plug-in's
// cache folder is still held.
Result<InstallResult> recorded(Result<InstallResult> installed, const PackageDownload& request,
                               const InstallOptions& options) {
  if (!installed || !options.record) return installed;
  if (auto kept = options.record(request, installed.value()); !kept) return kept.error();
  return installed;
}

}  // namespace

Result<InstallResult> install_package(const Places& places, const PackageDownload& request, net::ProgressSink& progress,
                                      const InstallOptions& options) {
  auto first = vouched_for(places, request, options.release, options, trust::Clock::now());
  if (!first) return first.error();
  const net::StopSignal& stop = *options.stop;
  auto folder = CacheFolder::make(places, request.plugin_slug, request.filename, stop);
  if (!folder) return held_off_answer(stop, folder.error());
  auto vouched = vouched_for(places, request, options.release, options, trust::Clock::now(), first.value());
  if (!vouched) return vouched.error();
  const fs::path& cache_folder = folder.value().path();
  StatusLine status(options.status);
  auto package = download_continuably(folder.value(), request, progress, stop, options.resume, status);
  if (!package) {
    if (stop.stopped()) return stopped_answer(stop, cache_folder, request.filename, PackageCopy::kept);
    remove_partial(cache_folder);
    return package.error();
  }
  return recorded(
      install_downloaded(places, folder.value(), request, vouched.value().release, package.value(), options, status),
      request, options);
}

Result<InstallResult> install_package_file(const Places& places, const PackageDownload& request,
                                           const fs::path& package, const InstallOptions& options) {
  auto first = vouched_for(places, request, options.release, options, std::nullopt);
  if (!first) return first.error();
  auto folder = CacheFolder::make(places, request.plugin_slug, request.filename, *options.stop);
  if (!folder) return held_off_answer(*options.stop, folder.error());
  auto vouched = vouched_for(places, request, options.release, options, std::nullopt, first.value());
  if (!vouched) return vouched.error();
  StatusLine status(options.status);
  status.send({.phase = InstallPhase::verifying});
  auto copy = copy_package(package, folder.value().path() / request.filename, request.expected_sha256);
  if (!copy) return copy.error();
  // Unpacked from its hidden name, a copy that cannot be installed goes with
  // `copy` and leaves the kept package of its name as it was.
  auto installed = install_downloaded(places, folder.value(), request, vouched.value().release,
                                      copy.value().temporary_path(), options, status);
  if (!installed) return installed.error();
  // The bundles are placed whatever happens to the package, which a repair
  // only finds missing.
  if (auto kept = copy.value().commit(Durability::not_needed); !kept)
    log::write(
        log::commands_target, log::Level::Warn,
        "the installed package is not kept: " + kept.error().within(package_download_texts.write_failed).message);
  return recorded(std::move(installed), request, options);
}

Result<KeptReinstall> reinstall_kept_package(const Places& places, const std::string& plugin_slug,
                                             const InstallOptions& options) {
  if (auto refused = check_path_component("pluginSlug", plugin_slug); !refused) return refused.error();
  // The receipt is read only once the folder is held: an installation that
  // holds it now may be placing another version.
  auto folder = CacheFolder::of_plugin(places, plugin_slug, *options.stop);
  if (!folder) return held_off_answer(*options.stop, folder.error());
  auto receipt = read_receipt(places, plugin_slug);
  if (!receipt) return receipt.error();
  if (!receipt.value()) return error(ErrorKind::NotFound, std::string(no_kept_package));
  const Receipt& kept = *receipt.value();
  const PackageDownload request{{}, kept.package_sha256, kept.package_filename, plugin_slug, kept.version};
  const fs::path package = folder.value().path() / request.filename;
  auto digest = file_sha256(package);
  if (!digest || !digests_match(digest.value(), request.expected_sha256))
    return error(ErrorKind::NotFound, std::string(no_kept_package));
  auto vouched = vouched_for(places, request, kept.release, options, std::nullopt);
  if (!vouched) return vouched.error();
  StatusLine status(options.status);
  auto installed =
      recorded(install_downloaded(places, folder.value(), request, vouched.value().release, package, options, status),
               request, options);
  if (!installed) return installed.error();
  return KeptReinstall{std::move(installed.value()), kept.version};
}

}  // namespace ta::plugins
