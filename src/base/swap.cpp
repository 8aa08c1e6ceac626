#include "base/swap.hpp"

#include <cerrno>

#include "base/os_error.hpp"
#include "base/platform.hpp"

namespace ta {
namespace fs = std::filesystem;
namespace {

// Anything at all at `path`, a dangling symbolic link included.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

Error step_failed(std::string_view lead, const std::error_code& ec) {
  return error(ErrorKind::Io, os_error_text(ec)).within(lead);
}

void remove_ignoring_failure(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The old version, once the new one is in place.
void set_aside_and_remove(const fs::path& old_version, const SwapOptions& options) {
  if (options.set_aside_old_version) options.set_aside_old_version(old_version);
  remove_ignoring_failure(old_version);
}

// Swaps the entries at `a` and `b` in one step where the system and the file
// system can: true when swapped, false where there is no such step.
Result<bool> exchange_names(const fs::path& a, const fs::path& b, const SwapOptions& options) {
  if (!options.exchange_in_one_step) return false;
  if (platform::exchange_names(a, b) == 0) return true;
  // The answers of a system or file system that has no one-step swap.
  if (errno == ENOSYS || errno == EINVAL || errno == ENOTSUP) return false;
  return error(ErrorKind::Io, last_os_error_text());
}

}  // namespace

fs::path swap_backup_path(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".ta-install-old");
}

Result<void> finish_interrupted_swap(const fs::path& target, const SwapTexts& texts) {
  const fs::path backup = swap_backup_path(target);
  std::error_code ec;
  if (!present(backup)) return {};
  if (!present(target)) {
    fs::rename(backup, target, ec);
    if (ec) return step_failed(texts.restore_backup_failed, ec);
    return {};
  }
  fs::remove_all(backup, ec);
  if (ec) return step_failed(texts.clear_backup_failed, ec);
  return {};
}

Result<void> swap_into_place(const fs::path& copy, const fs::path& target, const SwapTexts& texts,
                             const SwapOptions& options) {
  const fs::path backup = swap_backup_path(target);
  std::error_code ec;
  if (present(target)) {
    // One exchange: the target holds the old version, then the new one, and the
    // old one ends up under the copy's name.
    auto exchanged = exchange_names(copy, target, options);
    if (!exchanged) {
      remove_ignoring_failure(copy);
      return exchanged.error().within(texts.move_into_place_failed);
    }
    if (exchanged.value()) {
      set_aside_and_remove(copy, options);
      return {};
    }
    // Two renames inside the folder, each atomic; the target is missing only
    // between them.
    fs::rename(target, backup, ec);
    if (ec) {
      remove_ignoring_failure(copy);
      return step_failed(texts.move_aside_failed, ec);
    }
  }
  fs::rename(copy, target, ec);
  if (ec) {
    std::error_code ignored;
    if (present(backup)) fs::rename(backup, target, ignored);
    remove_ignoring_failure(copy);
    return step_failed(texts.move_into_place_failed, ec);
  }
  // The new version is in place; an old copy left behind is only clutter.
  if (present(backup)) set_aside_and_remove(backup, options);
  return {};
}

}  // namespace ta
