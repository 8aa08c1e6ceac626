#include "plugins/bundles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/path_lock.hpp"
#include "base/platform.hpp"
#include "base/process.hpp"
#include "base/swap.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

std::string display(const fs::path& path) { return to_display_text(path.string()); }

// The bundle's folder name; a trailing "/" does not make it nameless.
fs::path bundle_name(const fs::path& bundle) {
  const fs::path name = bundle.has_filename() ? bundle.filename() : bundle.parent_path().filename();
  return name == "." || name == ".." ? fs::path() : name;
}

constexpr std::string_view staging_suffix = ".ta-install-tmp";

// Where a new copy of the bundle at `final_path` is made before it is swapped in.
fs::path staging_path(const fs::path& final_path) {
  return final_path.parent_path() / ("." + display(final_path.filename()) + std::string(staging_suffix));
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
constexpr SwapTexts swap_texts{.restore_backup_failed = "failed restoring previous bundle",
                               .clear_backup_failed = "failed clearing stale backup bundle",
                               .move_aside_failed = "failed moving existing bundle aside",
                               .move_into_place_failed = "failed installing bundle into place"};
constexpr std::string_view lock_failed = "failed locking bundle";
constexpr std::string_view scan_failed = "failed to scan extraction tree";
constexpr std::string_view scan_entry_failed = "failed to parse extraction entry";
constexpr std::string_view nameless_bundle = "invalid plugin bundle filename";

Error io_error(std::string_view lead, const std::error_code& ec) {
  return error(ErrorKind::Io, os_error_text(ec)).within(lead);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Gives the open file `target` the content of the open file `source`, which is
// `size` bytes: inside the kernel where the system can, else through memory.
std::error_code copy_content(int source, int target, off_t size) {
  switch (platform::copy_in_kernel(source, target, size)) {
    case platform::KernelCopy::Complete: return {};
    case platform::KernelCopy::Failed: return last_error();
    case platform::KernelCopy::Partial: break;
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
  // A new file can be a clone carrying the permission bits already.
  if (platform::clone_into_new_file(input.get(), target)) return {};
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

Result<std::string> install_bundle_atomic(const fs::path& bundle, const fs::path& target, const SwapOptions& swap) {
  const fs::path name = bundle_name(bundle);
  if (name.empty()) return error(ErrorKind::InvalidInput, std::string(nameless_bundle));
  const fs::path final_path = target / name;
  const fs::path staging = staging_path(final_path);

  // Bundles of the same name, such as one shipped by a suite and by a single
  // plug-in, share the staging and backup names: one placement at a time, in
  // this process and any other. The lock file goes in the target folder, which
  // the staging copy would create anyway.
  if (auto created = create_folders(target); !created) return created.error().within(create_target_failed);
  auto held = PathLock::acquire(final_path);
  if (!held) return held.error().within(lock_failed);

  // Leftovers of an interrupted installation: a backup that may be the only
  // copy of the installed version, and a staging copy.
  if (auto mended = finish_interrupted_swap(final_path, swap_texts); !mended) return mended.error();
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return io_error(clear_staging_failed, ec);

  if (auto copied = copy_dir_recursive(bundle, staging); !copied) {
    // A copy cut short (a full disk) gives its space back at once.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return copied.error();
  }
  remove_quarantine(staging);
  if (auto placed = swap_into_place(staging, final_path, swap_texts, swap); !placed) return placed.error();
  return display(final_path);
}

Result<bool> remove_installed_bundle(const RecordedBundle& bundle) {
  const fs::path& path = bundle.path();
  std::error_code ec;
  // A folder that is gone holds no lock; any other failure to look is reported.
  if (fs::status(path, ec).type() == fs::file_type::not_found) return false;
  auto held = PathLock::acquire(path);
  if (!held) return held.error();
  if (fs::status(path, ec).type() == fs::file_type::not_found) return false;
  const fs::path staging = staging_path(path);
  if (!ec) fs::remove_all(staging, ec);
  if (!ec) fs::rename(path, staging, ec);
  if (!ec) fs::remove_all(staging, ec);
  if (ec) return error(ErrorKind::Io, os_error_text(ec));
  return true;
}

void remove_staging_leftovers(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator entries(folder, ec); !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path& staging = entries->path();
    const std::string name = staging.filename().string();
    if (name.size() <= 1 + staging_suffix.size() || !name.starts_with('.') || !name.ends_with(staging_suffix)) continue;
    const fs::path final_path = folder / name.substr(1, name.size() - 1 - staging_suffix.size());
    std::error_code not_a_folder;
    if (staging_path(final_path) != staging || !entries->is_directory(not_a_folder) ||
        entries->is_symlink(not_a_folder))
      continue;
    auto idle = PathLock::try_acquire(final_path);
    if (!idle || !idle.value()) continue;  // a placement of that name runs now
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
}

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
