#include "base/path_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/os_error.hpp"

namespace ta {
namespace fs = std::filesystem;
namespace {

// The lock files that threads of this process hold. flock alone keeps threads
// apart too, but not where the file system has no locks.
struct HeldHere {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string> lock_files;
};

HeldHere& held_here() {
  static HeldHere held;
  return held;
}

constexpr std::string_view lock_file_prefix = ".", lock_file_suffix = ".ta-lock";

// ".{name}.ta-lock" beside `path`; a trailing "/" does not change the name.
fs::path lock_file_of(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  return normal.parent_path() /
         (std::string(lock_file_prefix) + normal.filename().string() + std::string(lock_file_suffix));
}

// The name of the path whose lock file is named `lock_file_name`, or nothing
// when no path has a lock file of that name.
std::optional<std::string> locked_name_of(std::string_view lock_file_name) {
  if (!lock_file_name.starts_with(lock_file_prefix) || !lock_file_name.ends_with(lock_file_suffix)) return std::nullopt;
  lock_file_name.remove_prefix(lock_file_prefix.size());
  if (lock_file_name.size() < lock_file_suffix.size()) return std::nullopt;
  lock_file_name.remove_suffix(lock_file_suffix.size());
  if (lock_file_name.empty() || lock_file_name == "." || lock_file_name == "..") return std::nullopt;
  return std::string(lock_file_name);
}

// A failure that only says this folder cannot carry a lock file: it is not
// writable, or its file system has no locks.
bool no_lock_here(int code) {
  return code == EACCES || code == EPERM || code == EROFS || code == ENOLCK || code == EOPNOTSUPP || code == ENOSYS;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<PathLock> PathLock::acquire(const fs::path& path) {
  auto taken = take(path, true);
  if (!taken) return taken.error();
  return std::move(*taken.value());
}

Result<std::optional<PathLock>> PathLock::try_acquire(const fs::path& path) { return take(path, false); }

Result<std::optional<PathLock>> PathLock::take(const fs::path& path, bool wait) {
  const fs::path lock_file = lock_file_of(path);
  {
    HeldHere& here = held_here();
    std::unique_lock lock(here.mutex);
    const auto free = [&] { return !here.lock_files.contains(lock_file.string()); };
    if (!wait && !free()) return std::optional<PathLock>();
    here.released.wait(lock, free);
    here.lock_files.insert(lock_file.string());
  }
  // From here on the hold is ours; leaving early gives it back.
  PathLock hold(lock_file.string(), UniqueFd());
  for (;;) {
    // A link in its place is not followed to make a file elsewhere.
    UniqueFd file(::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
      if (no_lock_here(errno)) return std::optional(std::move(hold));
      return error(ErrorKind::Io, last_os_error_text());
    }
    if (::flock(file.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return std::optional<PathLock>();
      if (no_lock_here(errno)) return std::optional(std::move(hold));
      return error(ErrorKind::Io, last_os_error_text());
    }
    // The holder before may have removed the file as it let go: a lock on a
    // removed file holds nothing, so take the one that is there now.
    struct stat locked = {}, named = {};
    if (::fstat(file.get(), &locked) != 0) return error(ErrorKind::Io, last_os_error_text());
    if (::stat(lock_file.c_str(), &named) == 0) {
      if (same_file(locked, named)) {
        hold.file_ = std::move(file);
        return std::optional(std::move(hold));
      }
    } else if (errno != ENOENT) {
      return error(ErrorKind::Io, last_os_error_text());
    }
  }
}

void remove_stale_lock_files(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    std::error_code ignored;
    const auto name = locked_name_of(entries->path().filename().string());
    if (!name || entries->symlink_status(ignored).type() != fs::file_type::regular) continue;
    // A hold removes its lock file as it ends; one that is held now stays.
    // Taking it as any holder does (checking that the file locked is still
    // the one at its name) keeps this safe against holders that come and go
    // meanwhile.
    static_cast<void>(PathLock::try_acquire(folder / *name));
  }
}

PathLock::PathLock(PathLock&& other) noexcept
    : lock_file_(std::exchange(other.lock_file_, {})), file_(std::move(other.file_)) {}

PathLock::~PathLock() {
  if (lock_file_.empty()) return;
  // Removed while still locked, so that a waiter that then gets the lock on
  // the removed file sees it gone and starts again.
  if (file_) ::unlink(lock_file_.c_str());
  file_.reset();
  HeldHere& here = held_here();
  {
    std::lock_guard lock(here.mutex);
    here.lock_files.erase(lock_file_);
  }
  here.released.notify_all();
}

}  // namespace ta
