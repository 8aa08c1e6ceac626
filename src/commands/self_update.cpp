/*
 * Replaces the running manager in one pass: the image is fetched into memory, checked against its
 * digest, written to the update folder, mounted, copied over the install target and started, after
 * which this process is asked to exit. Each stage answers with a Result, and the first error ends
 * the pass. MANAGER_UPDATE_RUNNING is the state shared between calls and guards this pass. The
 * manual route shares the naming and download steps but only stores the image and opens it.
 */
#include "commands/self_update.hpp"

#include <unistd.h>

#include <vector>

#include "commands/download.hpp"
#include "commands/file_io.hpp"
#include "commands/text.hpp"
#include "commands/update_check.hpp"
#include "lib/log.hpp"
#include "lib/os_error.hpp"
#include "lib/process.hpp"

namespace ta::commands {
namespace fs = std::filesystem;

// Atomic because worker threads may ask for an update at the same time; install_manager_update
// claims it and gives it back only on failure.
std::atomic<bool> MANAGER_UPDATE_RUNNING{false};

namespace {

constexpr int attach_attempts = 5;

void log_info(const std::string& text) { log::write(log::commands_target, log::Level::Info, text); }
void log_warn(const std::string& text) { log::write(log::commands_target, log::Level::Warn, text); }
void log_error(const std::string& text) { log::write(log::commands_target, log::Level::Error, text); }

// `filename` when it holds more than blanks (used untrimmed), else the address's
// last segment; either must be one plain path component.
Result<std::string> image_file_name(const UpdateRequest& request) {
  std::string name =
      trim_whitespace(request.filename).empty() ? filename_from_url(request.url) : request.filename;
  // The name is later joined to the update folder, and joining an absolute path would replace the
  // folder altogether, so the check has to come before any use.
  if (auto checked = check_path_component("filename", name); !checked) return err(checked.error());
  return name;
}

// A size that cannot be read counts as 0, so "0 bytes" in a message means empty or unreadable.
std::uintmax_t size_on_disk(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Removes a whole tree. A path that does not exist is no error to remove_all, and other failures
// are dropped.
void remove_ignoring_failure(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Creates the folder with its missing parents (0777 before the umask).
Result<void> create_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return err(os_error_text(ec));
  return {};
}

// Waits for hdiutil but ignores its outcome, since callers also use this when nothing may be
// mounted. With force the volume goes even while files on it are open.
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
      // The pause is 500 ms before attempt 2, then 1000, 1500 and 2000, so five failed attempts
      // spend 5 seconds waiting. The forced detach then clears what the failed attempt may have
      // left at the mount point.
      host.pause(std::chrono::milliseconds(500 * (attempt - 1)));
      detach(mount, true);
    }
    log_info("install_app_bundle_from_dmg: hdiutil attach attempt " + std::to_string(attempt));
    // The fixed mount point spares the caller from reading the volume's place out of hdiutil's
    // output; -nobrowse keeps the volume out of the Finder.
    auto run = process::run("hdiutil", {"attach", "-nobrowse", "-noverify", "-noautoopen", "-owners", "off",
                                        "-mountpoint", mount.string(), image.string()});
    // Only a non-zero exit is retried; when hdiutil cannot be run at all, the loop ends here.
    if (!run) return err("failed to mount update image: " + run.error());
    if (run.value().success()) return attempt;
    // Overwritten by each attempt: the caller gets the last attempt's text, and the log has them
    // all.
    last_error = std::string(trim_whitespace(to_display_text(run.value().standard_error)));
    log_warn("install_app_bundle_from_dmg: attach attempt " + std::to_string(attempt) + " failed: " + last_error);
  }
  const std::string size = std::to_string(size_on_disk(image));
  remove_ignoring_failure(mount);
  log_error("install_app_bundle_from_dmg: all attach attempts failed (" + size + " bytes): " + last_error);
  return err("failed to mount update image (" + size + " bytes) after retries: " + last_error);
}

// Replaces the install target with the first application bundle on the mounted volume.
Result<std::string> copy_app_from_volume(const fs::path& mount, const fs::path& target) {
  std::error_code ec;
  fs::directory_iterator listing(mount, ec);
  if (ec) return err("failed to read update volume: " + os_error_text(ec));
  fs::path source;
  // Directory order is unspecified, so with several bundles on the volume the one listed first is
  // taken.
  for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_app_extension(it->path())) {
      source = it->path();
      break;
    }
  }
  // The source is settled before the target is touched, so an image without an application leaves
  // the installed one as it was.
  if (source.empty()) return err("no application found in the update image");
  log_info("install_app_bundle_from_dmg: app source " + source.string());

  // symlink_status looks at the link itself, so a dangling link at the target is found too, and
  // remove_all deletes the link rather than what it points to.
  if (fs::exists(fs::symlink_status(target, ec))) {
    log_info("install_app_bundle_from_dmg: removing existing " + target.string());
    // ditto merges into an existing folder, so without this removal files dropped by the new
    // version would stay inside the bundle.
    fs::remove_all(target, ec);
    if (ec) return err("failed to remove the old app: " + os_error_text(ec));
  }
  log_info("install_app_bundle_from_dmg: ditto -> " + target.string());
  auto copied = process::run("ditto", {source.string(), target.string()}, process::Capture::Discard);
  if (!copied) return err("failed to copy the new app: " + copied.error());
  if (!copied.value().success()) return err("failed to copy the new app into Applications");
  log_info("install_app_bundle_from_dmg: copy complete");
  return target.string();
}

}  // namespace

fs::path update_dir() { return system_temp_dir() / "tarnvale-manager" / "update"; }

Result<std::string> download_verified(const std::string& url, std::string_view expected_sha256,
                                      ProgressSender& progress) {
  static constexpr DownloadTexts texts{"update download request failed", "update download returned status",
                                       "failed to read update chunk",
                                       "update integrity check failed (SHA-256 mismatch)"};
  auto body = fetch_with_progress(url, progress, texts);
  if (!body) return body;
  // The progress messages have gone out by now, so a finished download can still end in a
  // mismatch.
  if (!expected_sha256.empty() && !sha256_matches(body.value(), expected_sha256)) return err(texts.mismatch);
  return body;
}

Result<std::string> install_app_bundle_from_dmg(const fs::path& image, const UpdateHost& host) {
  log_info("install_app_bundle_from_dmg: dmg=" + image.string() + " (" + std::to_string(size_on_disk(image)) +
           " bytes)");
  // The process id keeps two running managers from sharing a mount point.
  const fs::path mount = system_temp_dir() / ("tarnvale-manager-mnt-" + std::to_string(::getpid()));
  log_info("install_app_bundle_from_dmg: mount point " + mount.string());

  // A volume left at this path must be detached before the folder is removed, or the removal would
  // descend into the mounted volume.
  detach(mount, true);
  remove_ignoring_failure(mount);
  if (auto created = create_folder(mount); !created)
    return err("failed to prepare update mount point: " + created.error());

  auto attempt = attach(image, mount, host);
  if (!attempt) return err(attempt.error());
  log_info("install_app_bundle_from_dmg: mounted on attempt " + std::to_string(attempt.value()));

  // Once mounted, the image is always detached and the mount folder removed.
  Result<std::string> result = copy_app_from_volume(mount, host.roots.install_target());
  detach(mount, false);
  remove_ignoring_failure(mount);
  log_info(std::string("install_app_bundle_from_dmg: detached, result_ok=") + (result ? "true" : "false"));
  // The copy's outcome is the answer, whatever became of the detach and the removal.
  return result;
}

Result<void> install_manager_update(const UpdateRequest& request, ProgressSender& progress,
                                    const std::function<void(int)>& exit_app, const UpdateHost& host) {
  bool expected = false;
  // Test and set are one step, so of two simultaneous calls only one finds false and goes on.
  if (!MANAGER_UPDATE_RUNNING.compare_exchange_strong(expected, true)) {
    log_warn("install_manager_update: another update is already in progress — ignoring duplicate call");
    return err("an update is already in progress");
  }
  auto result = install_manager_update_inner(request, progress, exit_app, host);
  // A failure frees the flag for another try. After a success it stays set, because the new copy
  // has been started and this process is about to end.
  if (!result) MANAGER_UPDATE_RUNNING.store(false);
  return result;
}

Result<void> install_manager_update_inner(const UpdateRequest& request, ProgressSender& progress,
                                          const std::function<void(int)>& exit_app, const UpdateHost& host) {
  log_info("install_manager_update: start url=" + request.url + " sha=" + request.expected_sha256 +
           " filename=" + request.filename);
  // download_verified takes an empty digest as nothing to compare, so this route has to refuse it
  // itself, before anything is fetched.
  if (request.expected_sha256.empty()) return err("the update has no SHA-256 digest to verify it against");
  auto name = image_file_name(request);
  if (!name) return err(name.error());

  auto body = download_verified(request.url, request.expected_sha256, progress);
  if (!body) return err(body.error());
  // Kept in a variable because the body is emptied before the size comparison that needs it.
  const std::uintmax_t length = body.value().size();
  log_info("install_manager_update: downloaded " + std::to_string(length) + " bytes");

  const fs::path folder = update_dir();
  const fs::path image = folder / name.value();
  // Clears out images of earlier updates, and so must come before the new one is written.
  remove_ignoring_failure(folder);
  if (auto created = create_folder(folder); !created)
    return err("failed to create update directory: " + created.error());

  log_info("install_manager_update: writing update to " + image.string());
  if (auto written = write_file_atomic(image, body.value()); !written)
    return err("failed to write update file: " + written.error());
  body = std::string();  // the image is on disk; release the memory before mounting

  const std::uintmax_t size = size_on_disk(image);
  // An unreadable size arrives as 0 and is reported as incomplete too, for example "0 of 1000
  // bytes written".
  if (size != length) {
    log_error("install_manager_update: short write " + std::to_string(size) + " of " + std::to_string(length) +
              " bytes");
    return err("update file is incomplete (" + std::to_string(size) + " of " + std::to_string(length) +
               " bytes written)");
  }
  log_info("install_manager_update: file written and verified (" + std::to_string(length) + " bytes)");

  auto installed = install_app_bundle_from_dmg(image, host);
  if (!installed) return err(installed.error());
  log_info("install_manager_update: installed at " + installed.value() + ", relaunching");

  // With -n a new instance starts although this one is still running; a plain open would just
  // bring the running one to the front.
  if (auto started = process::start("open", {"-n", installed.value()}); !started)
    return err("failed to relaunch the updated app: " + started.error());

  // The start does not wait for the new copy, so this process stays for another 900 ms before it
  // asks to exit.
  host.pause(std::chrono::milliseconds(900));
  log_info("install_manager_update: exiting old instance");
  exit_app(0);
  return {};
}

// The manual route mounts and replaces nothing: it ends once the image is handed to the system. It
// does not claim MANAGER_UPDATE_RUNNING, and other files in the update folder stay.
Result<std::string> download_and_open_manager_update(const UpdateRequest& request, ProgressSender& progress) {
  auto name = image_file_name(request);
  if (!name) return err(name.error());
  auto body = download_verified(request.url, request.expected_sha256, progress);
  if (!body) return err(body.error());

  const fs::path folder = update_dir();
  if (auto created = create_folder(folder); !created)
    return err("failed to create update directory: " + created.error());
  const fs::path file = folder / name.value();
  if (auto written = write_file_atomic(file, body.value()); !written)
    return err("failed to write update file: " + written.error());
  if (auto opened = open_path_native(file); !opened) return err(opened.error());
  return file.string();
}

// Success means that open was started; its exit status is not looked at.
Result<void> open_path_native(const fs::path& path) {
  if (auto started = process::start("open", {path.string()}); !started)
    return err("failed to open installer: " + started.error());
  return {};
}

}  // namespace ta::commands
