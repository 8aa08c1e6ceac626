#include "plugins/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "archive/zip_extract.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/path_lock.hpp"
#include "base/paths.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "net/body_writer.hpp"
#include "plugins/bundles.hpp"
#include "plugins/paused.hpp"
#include "plugins/placement_turn.hpp"
#include "plugins/placing_record.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/receipts.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view package_read_failed = "failed to read package";
constexpr std::string_view cache_dir_failed = "failed to create cache directory";
// Replaced by the answer its stop reason gives (stopped_answer).
constexpr std::string_view installation_stopped = "installation stopped";
constexpr std::string_view vst3_folder_failed = "failed creating VST3 target directory";
constexpr std::string_view au_folder_failed = "failed creating AU target directory";

// The folder's lock, tried every tenth of a second so that a stop ends the wait.
Result<PathLock> hold_unless_stopped(const fs::path& path, const net::StopSignal& stop) {
  while (true) {
    auto held = PathLock::try_acquire(path);
    if (!held) return held.error().within(cache_dir_failed);
    if (held.value()) return std::move(*held.value());
    if (stop.stopped()) return error(ErrorKind::Busy, std::string(installation_stopped));
    stop.wait_for(std::chrono::milliseconds(100));
  }
}

// Sends one status message when there is somewhere to send it.
class StatusLine {
 public:
  explicit StatusLine(net::ProgressSink* sink) : sink_(sink) {}

  void send(InstallStatus status) {
    if (sink_) sink_->send(to_json(status));
  }

  // The unpacking's progress, at most once per whole percent of its bytes.
  void unpacking(std::uint64_t entries_done, std::uint64_t entries_total, std::uint64_t bytes_done,
                 std::uint64_t bytes_total) {
    const std::uint64_t percent = bytes_total == 0 ? 100 : bytes_done * 100 / bytes_total;
    if (percent == last_percent_ && entries_done != entries_total) return;
    last_percent_ = percent;
    send({.phase = "unpacking",
          .entries_done = entries_done,
          .entries_total = entries_total,
          .bytes_done = bytes_done,
          .bytes_total = bytes_total});
  }

 private:
  net::ProgressSink* sink_;
  std::optional<std::uint64_t> last_percent_;
};

// The download stage with its partial package: continues a kept one of the
// same package, records a new one as its body begins, and leaves it for a
// later installation when paused. Verified, the package is renamed into
// place, so an earlier one is replaced whole.
Result<fs::path> download_continuably(const CacheFolder& folder, const PackageDownload& request,
                                      net::ProgressSink& progress, const InstallOptions& options, StatusLine& status) {
  const fs::path package = folder.path() / request.filename;
  const fs::path partial = partial_package_path(folder.path(), request.filename);
  net::Continuable continuable{.stop = *options.stop, .partial = partial};
  const auto read = kept_partial(folder.path());
  if (!read) log::write(log::commands_target, log::Level::Warn, "starting the download over: " + read.error().message);
  const auto kept = read ? read.value() : std::nullopt;
  std::error_code ec;
  if (kept && kept->filename == request.filename && digests_match(kept->expected_sha256, request.expected_sha256)) {
    continuable.kept_bytes = fs::file_size(partial, ec);
    if (ec) continuable.kept_bytes = 0;
    continuable.validator = kept->validator;
    continuable.total_bytes = kept->total_bytes;
    if (continuable.kept_bytes > 0) status.send({.phase = "verifying"});
  } else if (kept || !read) {
    remove_partial(folder.path());  // part of another package, or of none it can tell
  }
  continuable.on_body = [&](const std::optional<std::string>& validator, std::optional<std::uint64_t> total) {
    // Without its record a kept partial is only started over; the download goes on either way.
    static_cast<void>(record_partial(
        folder.path(), {request.plugin_slug, request.filename, request.expected_sha256, total, validator}));
  };

  net::ResumePolicy resume = options.resume;
  resume.pause = [&, pause = options.resume.pause](std::chrono::seconds wait, const net::StopSignal& stop) {
    status.send({.phase = "retrying", .seconds = static_cast<std::uint64_t>(wait.count())});
    pause(wait, stop);
    if (!stop.stopped()) status.send({.phase = "downloading"});
  };
  status.send({.phase = "downloading"});
  // The package is checked again wherever it is used (unpacked at once, or
  // against its receipt before a repair), so it need not survive a power cut.
  auto downloaded = net::download_to_file(request.url, request.expected_sha256, package, progress,
                                          package_download_texts, resume, &continuable, Durability::not_needed);
  if (!downloaded) return downloaded.error();
  return package;
}

// "installation cancelled" or "installation paused", as `stop` was asked.
Error stop_error(const net::StopSignal& stop) {
  if (stop.reason() == net::StopReason::cancel) return error(ErrorKind::Cancelled, std::string(installation_cancelled));
  return error(ErrorKind::Paused, std::string(installation_paused));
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

// Keeps what an update replaces when the settings ask for it and the old
// receipt names another version than the one coming. The cache folder is
// held, so the receipt read is the one of the bundles about to be replaced.
std::optional<PreviousVersionKeeper> keeper_for_update(const PackageDownload& request) {
  if (!request.version || !load_config().keeps_previous_version()) return std::nullopt;
  auto old = read_receipt(request.plugin_slug);
  if (!old || !old.value() || old.value()->version == request.version) return std::nullopt;
  return PreviousVersionKeeper::begin(*old.value());
}

// Places the unpacked bundles and writes the plug-in's receipt of them.
Result<std::vector<std::string>> place_with_receipt(const PackageDownload& request, const fs::path& extraction_folder,
                                                    const FileDigests& digests, StatusLine& status) {
  std::optional<PreviousVersionKeeper> keeper = keeper_for_update(request);
  Receipt receipt{request.plugin_slug, request.version, {}, request.filename, ascii_lower(request.expected_sha256), {}};
  bool described = true;
  PlacementHooks hooks{
      .planned =
          [&](const std::vector<fs::path>& final_paths) { return record_placing(request.plugin_slug, final_paths); },
      .placing = [&](const std::string& bundle) { status.send({.phase = "installing", .bundle = bundle}); },
      .set_aside = {},
      .placed =
          [&](const fs::path& bundle, const fs::path& final_path) {
            auto described_bundle = describe_bundle(final_path, bundle.lexically_relative(extraction_folder), digests);
            if (described_bundle)
              receipt.bundles.push_back(std::move(described_bundle.value()));
            else
              described = false;
          }};
  if (keeper)
    hooks.set_aside = [&](const fs::path& final_path, const fs::path& old) { keeper->set_aside(final_path, old); };
  auto installed = install_bundles(extraction_folder, hooks);
  if (!installed || installed.value().empty()) return installed;
  receipt.installed_at = now_iso_utc();
  // A receipt that does not describe the bundles would report them as changed.
  if (!described || !write_receipt(receipt)) remove_receipt(request.plugin_slug);
  if (auto ended = end_placing(request.plugin_slug, {installed.value().begin(), installed.value().end()}); !ended)
    log::write(log::commands_target, log::Level::Warn,
               "installing " + request.plugin_slug + ": " + ended.error().message);
  if (keeper) keeper->commit();
  keeper.reset();  // lets go of the kept versions
  // A kept version that is now the installed one is no way back.
  if (request.version) remove_previous_version(request.plugin_slug, *request.version);
  return installed;
}

// The stages after the download: a ZIP package at `package` is unpacked,
// taking each file's digest as it is written, and its bundles placed, in this
// process's placement turn. The package is the kept one at the request's name
// in the cache folder, or a copy not kept yet, to be given that name once
// installed: a failure or a stop then leaves the kept package and its partial
// as they are.
Result<InstallResult> install_downloaded(const CacheFolder& folder, const PackageDownload& request,
                                         const fs::path& package, const InstallOptions& options, StatusLine& status) {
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
  const auto turn = PlacementTurn::take(stop, [&] { status.send({.phase = "waiting"}); });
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
  auto installed = place_with_receipt(request, extraction_folder, digests, status);
  if (!installed) return installed.error();

  result.installed_paths = std::move(installed.value());
  if (!result.installed_paths.empty()) result.mode = "installed";
  return result;
}

// Copies the package at `source` to a hidden temporary file beside `target`
// and answers it when it has the digest `expected_sha256`, as a download is
// written: into the download cache, unflushed, each piece written and hashed
// by a body writer while the next one is read. The copy takes the name
// `target` only when committed, and is removed when dropped.
Result<AtomicFile> copy_package(const fs::path& source, const fs::path& target, const std::string& expected_sha256) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return error(ErrorKind::NotFound, last_os_error_text()).within(package_read_failed);
  auto out = AtomicFile::create(target);
  if (!out) return out.error().within(package_download_texts.write_failed);
  net::BodyWriter body(out.value(), 0, Durability::not_needed);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return error(ErrorKind::Io, last_os_error_text()).within(package_read_failed);
    }
    if (auto queued = body.append({buffer.data(), static_cast<std::size_t>(count)}); !queued)
      return queued.error().within(package_download_texts.write_failed);
  }
  auto digest = body.hex_digest();
  if (!digest) return digest.error().within(package_download_texts.write_failed);
  if (!digests_match(digest.value(), expected_sha256))
    return error(ErrorKind::Integrity, package_download_texts.mismatch);
  return std::move(out.value());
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

fs::path download_cache_root() { return manager_temp_folder() / "downloads"; }

fs::path download_cache_folder(std::string_view plugin_slug) { return download_cache_root() / plugin_slug; }

Result<CacheFolder> CacheFolder::make(const PackageDownload& request, const net::StopSignal& stop) {
  if (auto refused = check_path_component("pluginSlug", request.plugin_slug); !refused) return refused.error();
  if (auto refused = check_path_component("filename", request.filename); !refused) return refused.error();
  return of_plugin(request.plugin_slug, stop);
}

Result<CacheFolder> CacheFolder::of_plugin(std::string_view plugin_slug, const net::StopSignal& stop) {
  const fs::path path = download_cache_folder(plugin_slug);
  std::vector<fs::path> made = missing_folders(path);
  if (auto created = create_own_folders(system_temp_folder(), path); !created)
    return created.error().within(cache_dir_failed);
  auto held = hold_unless_stopped(path, stop);
  if (!held) {
    remove_empty_folders(made);
    return held.error();
  }
  return CacheFolder(path, std::move(made), std::move(held.value()));
}

CacheFolder::CacheFolder(fs::path path, std::vector<fs::path> made, PathLock hold)
    : path_(std::move(path)), made_(std::move(made)), hold_(std::move(hold)) {}

CacheFolder::~CacheFolder() {
  hold_.reset();  // its lock file sits in the folder above
  remove_empty_folders(made_);
}

bool is_own_cache_folder(const fs::path& folder) { return check_own_folders(system_temp_folder(), folder).ok(); }

std::vector<fs::path> download_cache_folders() {
  std::vector<fs::path> folders;
  if (!is_own_cache_folder(download_cache_root())) return folders;
  std::error_code ec;
  for (fs::directory_iterator entries(download_cache_root(), ec), end; !ec && entries != end; entries.increment(ec)) {
    std::error_code ignored;
    if (entries->symlink_status(ignored).type() == fs::file_type::directory && is_own_cache_folder(entries->path()))
      folders.push_back(entries->path());
  }
  return folders;
}

Result<FreeSpace> free_space_for_installs() {
  auto folders = install_folders();
  if (!folders) return folders.error();
  // A folder not made yet goes on the disk of the nearest one that is.
  const auto free_at = [](fs::path folder) -> Result<std::uint64_t> {
    std::error_code ec;
    while (folder.has_relative_path() && !fs::exists(folder, ec)) folder = folder.parent_path();
    auto free = free_space(folder);
    if (!free) return free.error().within("failed to read free space of " + to_display_text(folder.string()));
    return free;
  };
  FreeSpace space;
  const std::pair<fs::path, std::uint64_t*> places[] = {{download_cache_root(), &space.download_cache},
                                                        {folders.value().vst3, &space.vst3},
                                                        {folders.value().au, &space.au}};
  for (const auto& [folder, bytes] : places) {
    auto free = free_at(folder);
    if (!free) return free.error();
    *bytes = free.value();
  }
  return space;
}

Result<fs::path> download_package(const PackageDownload& request, net::ProgressSink& progress,
                                  const net::ResumePolicy& resume) {
  const InstallOptions options{.resume = resume};
  auto folder = CacheFolder::make(request, *options.stop);
  if (!folder) return folder.error();
  StatusLine nowhere(nullptr);
  auto package = download_continuably(folder.value(), request, progress, options, nowhere);
  // Only quitting keeps a partial package here; done or failed, its record goes.
  if (!options.stop->stopped()) remove_partial(folder.value().path());
  return package;
}

Result<std::vector<std::string>> install_bundles(const fs::path& extraction_folder, const PlacementHooks& hooks) {
  auto folders = install_folders();
  if (!folders) return folders.error();
  const auto& [vst3_folder, au_folder] = folders.value();
  if (auto created = create_folders(vst3_folder); !created) return created.error().within(vst3_folder_failed);
  if (auto created = create_folders(au_folder); !created) return created.error().within(au_folder_failed);

  // Both walks finish before anything is placed.
  std::vector<fs::path> vst3_bundles, au_bundles;
  if (auto found = find_plugin_bundles(extraction_folder, vst3_suffix, vst3_bundles); !found) return found.error();
  if (auto found = find_plugin_bundles(extraction_folder, au_suffix, au_bundles); !found) return found.error();

  std::vector<std::pair<fs::path, fs::path>> placements;  // bundle and its folder, VST3 first
  for (const fs::path& bundle : vst3_bundles) placements.emplace_back(bundle, vst3_folder);
  for (const fs::path& bundle : au_bundles) placements.emplace_back(bundle, au_folder);

  if (hooks.planned && !placements.empty()) {
    std::vector<fs::path> final_paths;
    for (const auto& [bundle, folder] : placements) final_paths.push_back(folder / bundle.filename());
    if (auto planned = hooks.planned(final_paths); !planned) return planned.error();
  }

  std::vector<std::string> installed;
  for (const auto& [bundle, folder] : placements) {
    const fs::path final_path = folder / bundle.filename();
    if (hooks.placing) hooks.placing(bundle.filename().string());
    SwapOptions swap;
    if (hooks.set_aside)
      swap.set_aside_old_version = [&](const fs::path& old_version) { hooks.set_aside(final_path, old_version); };
    auto placed = install_bundle_atomic(bundle, folder, swap);
    if (!placed) return placed.error();
    if (hooks.placed) hooks.placed(bundle, final_path);
    installed.push_back(std::move(placed.value()));
  }
  return installed;
}

Result<InstallResult> install_package(const PackageDownload& request, net::ProgressSink& progress,
                                      const InstallOptions& options) {
  const net::StopSignal& stop = *options.stop;
  auto folder = CacheFolder::make(request, stop);
  if (!folder) return held_off_answer(stop, folder.error());
  const fs::path& cache_folder = folder.value().path();
  StatusLine status(options.status);
  auto package = download_continuably(folder.value(), request, progress, options, status);
  if (!package) {
    if (stop.stopped()) return stopped_answer(stop, cache_folder, request.filename, PackageCopy::kept);
    remove_partial(cache_folder);
    return package.error();
  }
  return recorded(install_downloaded(folder.value(), request, package.value(), options, status), request, options);
}

Result<InstallResult> install_package_file(const PackageDownload& request, const fs::path& package,
                                           const InstallOptions& options) {
  auto folder = CacheFolder::make(request, *options.stop);
  if (!folder) return held_off_answer(*options.stop, folder.error());
  StatusLine status(options.status);
  status.send({"verifying"});
  auto copy = copy_package(package, folder.value().path() / request.filename, request.expected_sha256);
  if (!copy) return copy.error();
  // Unpacked from its hidden name, a copy that cannot be installed goes with
  // `copy` and leaves the kept package of its name as it was.
  auto installed = install_downloaded(folder.value(), request, copy.value().temporary_path(), options, status);
  if (!installed) return installed.error();
  // The bundles are placed whatever happens to the package, which a repair
  // only finds missing.
  if (auto kept = copy.value().commit(Durability::not_needed); !kept)
    log::write(
        log::commands_target, log::Level::Warn,
        "the installed package is not kept: " + kept.error().within(package_download_texts.write_failed).message);
  return recorded(std::move(installed), request, options);
}

Result<KeptReinstall> reinstall_kept_package(const std::string& plugin_slug, const InstallOptions& options) {
  if (auto refused = check_path_component("pluginSlug", plugin_slug); !refused) return refused.error();
  // The receipt is read only once the folder is held: an installation that
  // holds it now may be placing another version.
  auto folder = CacheFolder::of_plugin(plugin_slug, *options.stop);
  if (!folder) return held_off_answer(*options.stop, folder.error());
  auto receipt = read_receipt(plugin_slug);
  if (!receipt) return receipt.error();
  if (!receipt.value()) return error(ErrorKind::NotFound, std::string(no_kept_package));
  const Receipt& kept = *receipt.value();
  const PackageDownload request{{}, kept.package_sha256, kept.package_filename, plugin_slug, kept.version};
  const fs::path package = folder.value().path() / request.filename;
  auto digest = file_sha256(package);
  if (!digest || !digests_match(digest.value(), request.expected_sha256))
    return error(ErrorKind::NotFound, std::string(no_kept_package));
  StatusLine status(options.status);
  auto installed = recorded(install_downloaded(folder.value(), request, package, options, status), request, options);
  if (!installed) return installed.error();
  return KeptReinstall{std::move(installed.value()), kept.version};
}

}  // namespace ta::plugins
