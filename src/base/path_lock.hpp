#pragma once
// Holding a file-system path against every other holder of it: the threads of
// this process and other processes, such as a second copy of the manager still
// finishing its work while a new one starts.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace ta {

// A hold on `path` (which need not exist) for as long as the object lives: no
// other PathLock of the same path is held meanwhile, in this process or in
// another. Across processes it is an advisory lock (flock) on the hidden file
// ".{name}.ta-lock" beside the path, removed again when the hold ends. The
// system drops such a lock the moment its holder dies, so a killed holder
// never keeps the path, and the next holder reuses the file it left. A link
// or anything else but a file at that name is removed, never opened through.
//
// Where that file cannot be made because the folder is not writable, or the
// file system has no such locks, only the other threads of this process are
// held off: no other process of the user can change the folder either.
class PathLock {
 public:
  // Waits until the path is free. The error is the system's text.
  static Result<PathLock> acquire(const std::filesystem::path& path);
  // Nothing, at once, when another holder has the path.
  static Result<std::optional<PathLock>> try_acquire(const std::filesystem::path& path);

  PathLock(PathLock&& other) noexcept;
  PathLock& operator=(PathLock&&) = delete;
  ~PathLock();

 private:
  PathLock(std::string lock_file, UniqueFd file) : lock_file_(std::move(lock_file)), file_(std::move(file)) {}
  static Result<std::optional<PathLock>> take(const std::filesystem::path& path, bool wait);

  std::string lock_file_;  // the key of the hold; empty once moved from
  UniqueFd file_;          // the locked file; empty when only threads are held off
};

// Removes from `folder` the lock files PathLock made that nobody holds, such
// as those of a holder that was killed: each is taken as a hold would take it,
// and let go. One a live holder has stays, and so does anything else.
void remove_stale_lock_files(const std::filesystem::path& folder);

}  // namespace ta
