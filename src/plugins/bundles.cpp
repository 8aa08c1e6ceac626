#include "plugins/bundles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#elif defined(__APPLE__)
#include <sys/clonefile.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/path_lock.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace ta::plugins {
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

// What the page shows when a step fails: each is followed by ": {reason}".
constexpr std::string_view create_target_failed = "failed to create target directory";
constexpr std::string_view read_source_failed = "failed to read source directory";
constexpr std::string_view read_entry_type_failed = "failed to read entry file type";
constexpr std::string_view copy_file_failed = "failed to copy file ";  // then the file's path
constexpr std::string_view read_entry_failed = "failed to read directory entry";
constexpr std::string_view clear_staging_failed = "failed clearing stale staging bundle";
constexpr std::string_view clear_backup_failed = "failed clearing stale backup bundle";
constexpr std::string_view move_aside_failed = "failed moving existing bundle aside";
constexpr std::string_view move_into_place_failed = "failed installing bundle into place";
constexpr std::string_view restore_backup_failed = "failed restoring previous bundle";
constexpr std::string_view lock_failed = "failed locking bundle";
constexpr std::string_view scan_failed = "failed to scan extraction tree";
constexpr std::string_view scan_entry_failed = "failed to parse extraction entry";
constexpr std::string_view nameless_bundle = "invalid plugin bundle filename";

Error io_error(std::string_view lead, const std::error_code& ec) {
  return error(ErrorKind::Io, os_error_text(ec)).within(lead);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::atomic<bool> exchange_disabled_for_testing{false};

// Swaps the entries named `a` and `b` in one step where the file system can
// (false where it cannot); the caller falls back to two renames.
Result<bool> exchange_names(const fs::path& a, const fs::path& b) {
  if (exchange_disabled_for_testing) return false;
  return exchange_in_one_step(a, b);
}

// Gives the open file `target` the content of the open file `source`, which is
// `size` bytes: a clone sharing the source's blocks where the file system can
// make one, else a copy inside the kernel, else through memory.
std::error_code copy_content(int source, int target, off_t size) {
#if defined(FICLONE)
  if (::ioctl(target, FICLONE, source) == 0) return {};
#endif
  off_t left = size;
  while (left > 0) {
    const ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, static_cast<std::size_t>(left), 0);
    if (copied > 0) {
      left -= copied;
      continue;
    }
    if (copied == 0) break;  // the file shrank meanwhile
    // Not offered between these two files: read and write the rest.
    if (left == size && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    return last_error();
  }
  char buffer[64 * 1024];
  while (true) {
    const ssize_t count = ::read(source, buffer, sizeof buffer);
    if (count == 0) return {};
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || !write_all(target, std::string_view(buffer, static_cast<std::size_t>(count)))) return last_error();
  }
}

// Copies the file at `source` (a symbolic link is followed) to `target` with its
// permission bits, replacing a file there, as std::filesystem::copy_file does
// with overwrite_existing and with the same error codes, but with the content
// cloned or copied inside the kernel (see copy_content).
std::error_code copy_one_file(const fs::path& source, const fs::path& target) {
  struct stat from = {}, to = {};
  if (::stat(source.c_str(), &from) != 0) return last_error();
  if (::stat(target.c_str(), &to) == 0) {
    if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) return std::make_error_code(std::errc::file_exists);
    if (!S_ISREG(to.st_mode)) return std::make_error_code(std::errc::not_supported);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return last_error();
  }
  if (!S_ISREG(from.st_mode)) return std::make_error_code(std::errc::not_supported);

  UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return last_error();
#if defined(__APPLE__)
  // A new file can be a clone carrying the permission bits already.
  if (::access(target.c_str(), F_OK) != 0 && ::fclonefileat(input.get(), AT_FDCWD, target.c_str(), 0) == 0) return {};
#endif
  UniqueFd output(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IWUSR));
  if (!output) return last_error();
  if (::fchmod(output.get(), from.st_mode) != 0) return last_error();
  if (auto copied = copy_content(input.get(), output.get(), from.st_size); copied) return copied;
  if (!output.close()) return last_error();  // a delayed write error shows up here
  return {};
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  if (auto created = create_folders(destination); !created) return created.error().within(create_target_failed);

  std::error_code ec;
  fs::directory_iterator entries(source, ec);
  if (ec) return io_error(read_source_failed, ec);
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status own_type = entries->symlink_status(entry_ec);
    if (entry_ec) return io_error(read_entry_type_failed, entry_ec);

    const fs::path target = destination / entries->path().filename();
    if (fs::is_directory(own_type)) {
      if (auto copied = copy_dir_recursive(entries->path(), target); !copied) return copied;
      continue;
    }
    entry_ec = copy_one_file(entries->path(), target);
    if (entry_ec) return io_error(std::string(copy_file_failed) + display(entries->path()), entry_ec);
  }
  if (ec) return io_error(read_entry_failed, ec);
  return {};
}

Result<std::string> install_bundle_atomic(const fs::path& bundle, const fs::path& target) {
  const fs::path name = bundle_name(bundle);
  if (name.empty()) return error(ErrorKind::InvalidInput, std::string(nameless_bundle));
  const fs::path final_path = target / name;
  const fs::path staging = target / ("." + display(name) + ".ta-install-tmp");
  const fs::path backup = target / ("." + display(name) + ".ta-install-old");

  // Bundles of the same name, such as one shipped by a suite and by a single
  // plug-in, share the staging and backup names: one placement at a time, in
  // this process and any other. The lock file goes in the target folder, which
  // the staging copy would create anyway.
  if (auto created = create_folders(target); !created) return created.error().within(create_target_failed);
  auto held = PathLock::acquire(final_path);
  if (!held) return held.error().within(lock_failed);

  std::error_code ec;
  // A backup beside a missing final path is the previous version, complete: the
  // backup name is only ever made by renaming the whole final path, and a backup
  // is only deleted while the final path holds a bundle. So the final path is
  // missing with a backup only when a swap was cut short between its two
  // renames; that backup is the only copy left, so it goes back first.
  if (!present(final_path) && present(backup)) {
    fs::rename(backup, final_path, ec);
    if (ec) return io_error(restore_backup_failed, ec);
  }

  // Leftovers of an interrupted installation; the final path holds the bundle.
  fs::remove_all(staging, ec);
  if (ec) return io_error(clear_staging_failed, ec);
  fs::remove_all(backup, ec);
  if (ec) return io_error(clear_backup_failed, ec);

  std::error_code ignored;
  if (auto copied = copy_dir_recursive(bundle, staging); !copied) {
    // A copy cut short (a full disk) gives its space back at once.
    fs::remove_all(staging, ignored);
    return copied.error();
  }
  remove_quarantine(staging);

  if (present(final_path)) {
    // One exchange: the final path holds the old bundle, then the new one, and
    // the old one ends up under the staging name.
    auto exchanged = exchange_names(staging, final_path);
    if (!exchanged || exchanged.value()) {
      fs::remove_all(staging, ignored);
      if (!exchanged) return exchanged.error().within(move_into_place_failed);
      return display(final_path);
    }
    // Two renames inside `target`, each atomic; the final path is missing only
    // between them.
    fs::rename(final_path, backup, ec);
    if (ec) return io_error(move_aside_failed, ec);
  }
  fs::rename(staging, final_path, ec);
  if (ec) {
    if (present(backup)) fs::rename(backup, final_path, ignored);
    fs::remove_all(staging, ignored);
    return io_error(move_into_place_failed, ec);
  }
  // The new version is in place; an old copy left behind is only clutter.
  fs::remove_all(backup, ignored);
  return display(final_path);
}

void disable_exchange_for_testing(bool disabled) { exchange_disabled_for_testing = disabled; }

Result<void> find_plugin_bundles(const fs::path& folder, std::string_view suffix, std::vector<fs::path>& found) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};  // also when it cannot be looked at

  fs::directory_iterator entries(folder, ec);
  if (ec) return io_error(scan_failed, ec);
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path& path = entries->path();
    std::error_code not_a_folder;
    if (!entries->is_directory(not_a_folder)) continue;  // follows symbolic links

    // A name that is not text cannot be a bundle name, but may hold bundles.
    const std::string name = path.filename().string();
    if (!name.empty() && is_valid_utf8(name)) {
      if (name.starts_with("__")) continue;  // __MACOSX and similar archive debris
      if (name.ends_with(suffix)) {
        found.push_back(path);
        continue;
      }
    }
    if (auto inner = find_plugin_bundles(path, suffix, found); !inner) return inner;
  }
  if (ec) return io_error(scan_entry_failed, ec);
  return {};
}

}  // namespace ta::plugins
