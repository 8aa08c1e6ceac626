#include "update/installer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/path_lock.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "update/code_signature.hpp"

namespace ta::update {
namespace fs = std::filesystem;

namespace {

constexpr int attach_attempts = 5;

// What the page shows when a step fails; a lead text is followed by ": {reason}".
constexpr std::string_view mount_failed = "failed to mount update image";
constexpr std::string_view read_volume_failed = "failed to read update volume";
constexpr std::string_view no_app_in_image = "no application found in the update image";
constexpr std::string_view replace_failed = "failed to replace the old app";
constexpr SwapTexts swap_texts{replace_failed, replace_failed, replace_failed, replace_failed};
constexpr std::string_view copy_failed = "failed to copy the new app";
constexpr std::string_view copy_refused = "failed to copy the new app into Applications";
constexpr std::string_view prepare_mount_failed = "failed to prepare update mount point";
constexpr std::string_view relaunch_failed = "failed to relaunch the updated app";
constexpr std::string_view already_running = "an update is already in progress";
constexpr std::string_view no_digest = "the update has no SHA-256 digest to verify it against";

void log_info(const std::string& text) { log::write(log::commands_target, log::Level::Info, text); }
void log_warn(const std::string& text) { log::write(log::commands_target, log::Level::Warn, text); }
void log_error(const std::string& text) { log::write(log::commands_target, log::Level::Error, text); }

std::uintmax_t size_on_disk(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

void remove_ignoring_failure(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Removes the mount folder only when it is empty: after a failed detach it may
// still hold the mounted volume, whose content is not ours to delete.
void remove_mount_folder(const fs::path& mount) { ::rmdir(mount.c_str()); }

// Empties `folder` but for `keep` and the downloads that another copy of the
// manager is still writing there; what cannot be removed stays.
void remove_all_but(const fs::path& folder, const fs::path& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path() != keep && !is_temporary_of_running_writer(it->path())) remove_ignoring_failure(it->path());
}

void detach(const fs::path& mount, bool force) {
  std::vector<std::string> args = {"detach"};
  if (force) args.push_back("-force");
  args.insert(args.end(), {"-quiet", mount.string()});
  (void)process::run("hdiutil", args, process::Capture::Discard);
}

// Attaches the image at `mount`, retrying with growing pauses. Answers the attempt that worked.
Result<int> attach(const fs::path& image, const fs::path& mount, const UpdateHost& host) {
  std::string last_error;
  for (int attempt = 1; attempt <= attach_attempts; ++attempt) {
    if (attempt >= 2) {
      host.pause(std::chrono::milliseconds(500 * (attempt - 1)));
      detach(mount, true);
    }
    log_info("install_app_bundle_from_dmg: hdiutil attach attempt " + std::to_string(attempt));
    auto run = process::run("hdiutil", {"attach", "-nobrowse", "-noverify", "-noautoopen", "-owners", "off",
                                        "-mountpoint", mount.string(), image.string()});
    if (!run) return run.error().within(mount_failed);
    if (run.value().success()) return attempt;
    last_error = std::string(trim_whitespace(to_display_text(run.value().standard_error)));
    log_warn("install_app_bundle_from_dmg: attach attempt " + std::to_string(attempt) + " failed: " + last_error);
  }
  const std::string size = std::to_string(size_on_disk(image));
  remove_mount_folder(mount);
  log_error("install_app_bundle_from_dmg: all attach attempts failed (" + size + " bytes): " + last_error);
  return error(ErrorKind::Tool, std::string(mount_failed) + " (" + size + " bytes) after retries: " + last_error);
}

// The hidden name beside `target` that new copies are made under, followed by
// a number.
std::string new_copy_prefix(const fs::path& target) { return "." + target.filename().string() + ".new-"; }

// Copies of earlier updates that a kill left beside the target, either a new
// copy cut short or an old one not yet removed. Called while holding the
// target, so no other update is making one.
void remove_leftover_copies(const fs::path& target) {
  const std::string prefix = new_copy_prefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) remove_ignoring_failure(it->path());
}

// A new, empty folder beside `target` that only this update uses.
Result<fs::path> make_new_copy_folder(const fs::path& target) {
  const std::string prefix = new_copy_prefix(target) + std::to_string(::getpid()) + "-";
  for (unsigned number = 0;; ++number) {
    const fs::path folder = target.parent_path() / (prefix + std::to_string(number));
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) return error(ErrorKind::Io, last_os_error_text());
  }
}

// Whether the new copy is signed as the running copy is: a valid code
// signature by the same team.
Result<void> check_signed_like_running(const fs::path& copy, const UpdateHost& host) {
  auto running = host.running_bundle();
  if (!running) return running.error().within("failed to find the running copy");
  auto team = signing_team(running.value(), "the running copy");
  if (!team) return team.error();
  return check_new_copy_signature(copy, team.value());
}

// Replaces the install target with the first application bundle on the mounted
// volume. The bundle is copied under a hidden name beside the target first, so
// a failed copy, or one whose signature fails its check, leaves the installed
// application as it was.
Result<std::string> copy_app_from_volume(const fs::path& mount, const fs::path& target, CodeSignature signature,
                                         const UpdateHost& host) {
  std::error_code ec;
  fs::directory_iterator listing(mount, ec);
  if (ec) return error(ErrorKind::Io, os_error_text(ec)).within(read_volume_failed);
  fs::path source;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_app_extension(it->path())) {
      source = it->path();
      break;
    }
  }
  if (source.empty()) return error(ErrorKind::NotFound, std::string(no_app_in_image));
  log_info("install_app_bundle_from_dmg: app source " + source.string());

  // Two copies of the manager updating at once take turns from here on.
  if (auto created = create_folders(target.parent_path()); !created) return created.error().within(copy_failed);
  auto held = PathLock::acquire(target);
  if (!held) return held.error().within(copy_failed);
  if (auto mended = finish_interrupted_swap(target, swap_texts); !mended) return mended.error();
  remove_leftover_copies(target);
  auto copy = make_new_copy_folder(target);
  if (!copy) return copy.error().within(copy_failed);
  log_info("install_app_bundle_from_dmg: ditto -> " + copy.value().string());
  auto copied = process::run("ditto", {source.string(), copy.value().string()}, process::Capture::Discard);
  if (!copied || !copied.value().success()) {
    remove_ignoring_failure(copy.value());
    if (!copied) return copied.error().within(copy_failed);
    return error(ErrorKind::Tool, std::string(copy_refused));
  }
  log_info("install_app_bundle_from_dmg: copy complete");
  if (signature == CodeSignature::SameTeamAsRunning) {
    if (auto checked = check_signed_like_running(copy.value(), host); !checked) {
      remove_ignoring_failure(copy.value());
      log_error("install_app_bundle_from_dmg: code signature refused: " + checked.error().message);
      return checked.error();
    }
    log_info("install_app_bundle_from_dmg: code signature valid");
  }

  if (fs::exists(fs::symlink_status(target, ec)))
    log_info("install_app_bundle_from_dmg: replacing existing " + target.string());
  if (auto placed = swap_into_place(copy.value(), target, swap_texts, host.swap); !placed) return placed.error();
  return target.string();
}

}  // namespace

std::atomic<bool>& update_running_in_this_process() {
  static std::atomic<bool> running{false};
  return running;
}

Result<std::string> install_app_bundle_from_dmg(const Places& places, const fs::path& image, CodeSignature signature,
                                                const UpdateHost& host) {
  log_info("install_app_bundle_from_dmg: dmg=" + image.string() + " (" + std::to_string(size_on_disk(image)) +
           " bytes)");
  const fs::path mount = places.temp_folder / ("tarnvale-manager-mnt-" + std::to_string(::getpid()));
  log_info("install_app_bundle_from_dmg: mount point " + mount.string());

  detach(mount, true);
  remove_mount_folder(mount);
  if (auto created = create_folders(mount); !created) return created.error().within(prepare_mount_failed);

  auto attempt = attach(image, mount, host);
  if (!attempt) return attempt.error();
  log_info("install_app_bundle_from_dmg: mounted on attempt " + std::to_string(attempt.value()));

  // Once mounted, the image is always detached and the mount folder removed.
  Result<std::string> result = copy_app_from_volume(mount, host.roots.install_target(), signature, host);
  detach(mount, false);
  remove_mount_folder(mount);
  log_info(std::string("install_app_bundle_from_dmg: detached, result_ok=") + (result ? "true" : "false"));
  return result;
}

Result<void> install_update(const Places& places, const UpdateRequest& request, const ManagerReleases& releases,
                            net::ProgressSink& progress, const std::function<void(int)>& exit_app,
                            const UpdateHost& host) {
  bool expected = false;
  if (!host.running->compare_exchange_strong(expected, true)) {
    log_warn("install_manager_update: another update is already in progress — ignoring duplicate call");
    return error(ErrorKind::Busy, std::string(already_running));
  }
  auto result = install_update_exclusively(places, request, releases, progress, exit_app, host);
  if (!result) host.running->store(false);
  return result;
}

Result<void> install_update_exclusively(const Places& places, const UpdateRequest& request,
                                        const ManagerReleases& releases, net::ProgressSink& progress,
                                        const std::function<void(int)>& exit_app, const UpdateHost& host) {
  log_info("install_manager_update: start url=" + request.url + " sha=" + request.expected_sha256 +
           " filename=" + request.filename);
  if (request.expected_sha256.empty()) return error(ErrorKind::InvalidInput, std::string(no_digest));
  auto name = image_file_name(request);
  if (!name) return name.error();
  if (auto admitted = releases.admit(request.expected_sha256); !admitted) {
    log_warn("install_manager_update: " + admitted.error().message);
    return admitted.error();
  }

  const fs::path folder = places.update_folder;
  const fs::path image = folder / name.value();

  log_info("install_manager_update: writing update to " + image.string());
  auto downloaded = download_image(places, request.url, request.expected_sha256, image, progress);
  if (!downloaded) return downloaded.error();
  const std::uintmax_t length = downloaded.value();
  log_info("install_manager_update: downloaded " + std::to_string(length) + " bytes");
  // Earlier images go once this one is verified and in place.
  remove_all_but(folder, image);

  const std::uintmax_t size = size_on_disk(image);
  if (size != length) {
    log_error("install_manager_update: short write " + std::to_string(size) + " of " + std::to_string(length) +
              " bytes");
    return error(ErrorKind::Io, "update file is incomplete (" + std::to_string(size) + " of " + std::to_string(length) +
                                    " bytes written)");
  }
  log_info("install_manager_update: file written and verified (" + std::to_string(length) + " bytes)");

  const auto signature = releases.checked() ? CodeSignature::SameTeamAsRunning : CodeSignature::Unchecked;
  auto installed = install_app_bundle_from_dmg(places, image, signature, host);
  if (!installed) return installed.error();
  log_info("install_manager_update: installed at " + installed.value() + ", relaunching");

  if (auto started = process::start("open", {"-n", installed.value()}); !started)
    return started.error().within(relaunch_failed);

  host.pause(std::chrono::milliseconds(900));
  log_info("install_manager_update: exiting old instance");
  exit_app(0);
  return {};
}

}  // namespace ta::update
