#include "base/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "base/os_error.hpp"
#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace ta {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view temporary_suffix = ".tmp";

// Creates a new, empty temporary file beside `path`, named after it and hidden:
// ".{name}.{process id}.{counter}.tmp". The name is unique within this
// process; O_EXCL skips names left over by another one.
// A new hidden file beside `path`, locked (flock) for as long as its
// descriptor is open: the lock, which the system drops the moment the process
// dies, is what tells a live writer's temporary from a killed one's. The
// process id in the name is only for people reading the folder.
Result<std::pair<fs::path, UniqueFd>> create_temporary_beside(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = "." + path.filename().string() + "." + std::to_string(::getpid()) + ".";
  while (true) {
    fs::path temporary = path;
    temporary.replace_filename(prefix + std::to_string(counter++) + std::string(temporary_suffix));
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) return error(ErrorKind::Io, last_os_error_text());
    if (!file) continue;
    // A start-up tidying may take the fresh file, before its lock, for a
    // killed writer's: it holds the lock while removing it, or has removed
    // it. Either way, another name.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return error(ErrorKind::Io, last_os_error_text());
      continue;
    }
    struct stat opened {
    }, named{};
    if (::fstat(file.get(), &opened) == 0 && ::stat(temporary.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino)
      return std::pair{std::move(temporary), std::move(file)};
  }
}

// Takes a ".{digits}" from the end of `text`.
std::optional<unsigned long> take_trailing_number(std::string_view& text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == text.size()) return std::nullopt;
  unsigned long number = 0;
  const char* first = text.data() + dot + 1;
  const char* last = text.data() + text.size();
  if (*first == '+' || *first == '-') return std::nullopt;
  const auto [end, failure] = std::from_chars(first, last, number);
  if (failure != std::errc() || end != last) return std::nullopt;
  text = text.substr(0, dot);
  return number;
}

// Whether `file_name` is a hidden name made beside `target_name` (any name
// when empty) as ".{target}.{process id}.{counter}{suffix}".
bool is_temporary_name(std::string_view file_name, std::string_view target_name, std::string_view suffix) {
  if (!file_name.starts_with('.') || !file_name.ends_with(suffix)) return false;
  std::string_view rest = file_name.substr(1, file_name.size() - 1 - suffix.size());
  const auto counter = take_trailing_number(rest);
  const auto pid = take_trailing_number(rest);
  if (!counter || !pid || *pid == 0 || *pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
    return false;
  return !rest.empty() && (target_name.empty() || rest == target_name);
}

// Refuses `folder` unless it is a folder of this user's and not a link.
Result<void> check_own_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return error(ErrorKind::Io, last_os_error_text());
  const std::string name = to_display_text(folder.string());
  if (S_ISLNK(info.st_mode)) return error(ErrorKind::Io, name + " is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return error(ErrorKind::Io, name + " is not a folder");
  if (info.st_uid != ::geteuid()) return error(ErrorKind::Io, name + " belongs to another user");
  return {};
}

// Walks from `trusted` down to `folder`, making each step first when `make`.
Result<void> walk_own_folders(const fs::path& trusted, const fs::path& folder, bool make) {
  fs::path at = trusted;
  for (const fs::path& step : folder.lexically_relative(trusted)) {
    at /= step;
    // mkdir makes no folder through a link in the last step, nor follows one.
    if (make && ::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) return error(ErrorKind::Io, last_os_error_text());
    if (auto refused = check_own_folder(at); !refused) return refused;
  }
  return {};
}

// Makes a finished rename durable; the new content is in place either way.
void sync_folder(const fs::path& folder) {
  UniqueFd handle(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle) ::fsync(handle.get());
}

Error larger_than(std::uint64_t max_bytes) {
  return error(ErrorKind::Corrupt, "larger than " + std::to_string(max_bytes) + " bytes");
}

// The bytes from the descriptor's offset to the end of its file, at most `limit`.
Result<std::string> read_to_end(int file, std::uint64_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const ssize_t count = ::read(file, buffer, std::min<std::uint64_t>(sizeof buffer, limit - bytes.size()));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return error(ErrorKind::Io, last_os_error_text());
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return error(ErrorKind::Io, last_os_error_text());
  return read_to_end(file.get(), std::numeric_limits<std::uint64_t>::max());
}

Result<std::string> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return error(ErrorKind::Io, last_os_error_text());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return error(ErrorKind::Io, last_os_error_text());
  if (!S_ISREG(info.st_mode)) return error(ErrorKind::Corrupt, "not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return larger_than(max_bytes);
  // One byte past the bound tells a file that grew meanwhile.
  auto bytes = read_to_end(file.get(), max_bytes + 1);
  if (bytes && bytes.value().size() > max_bytes) return larger_than(max_bytes);
  return bytes;
}

Result<FileTail> read_file_tail(const fs::path& path, std::uint64_t max_bytes) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return error(ErrorKind::Io, last_os_error_text());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return error(ErrorKind::Io, last_os_error_text());
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  if (start > 0 && ::lseek(file.get(), static_cast<off_t>(start), SEEK_SET) < 0)
    return error(ErrorKind::Io, last_os_error_text());
  auto bytes = read_to_end(file.get(), max_bytes);
  if (!bytes) return bytes.error();
  return FileTail{std::move(bytes.value()), start == 0};
}

std::uint64_t bytes_below(const fs::path& path) {
  // A size that cannot be read comes back as all ones.
  const auto size_of = [](const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
  };
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::regular) return size_of(path);
  if (type != fs::file_type::directory) return 0;  // a link too: the walk would follow it
  std::uint64_t total = 0;
  for (fs::recursive_directory_iterator entries(path, ec), end; !ec && entries != end; entries.increment(ec)) {
    std::error_code ignored;
    if (entries->symlink_status(ignored).type() == fs::file_type::regular) total += size_of(entries->path());
  }
  return total;
}

Result<std::string> file_sha256(const fs::path& path, const std::function<void(std::uint64_t bytes)>& read_bytes) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return error(ErrorKind::Io, last_os_error_text());
  Sha256 digest;
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count == 0) return digest.hex_digest();
    if (count < 0) {
      if (errno == EINTR) continue;
      return error(ErrorKind::Io, last_os_error_text());
    }
    digest.update({buffer.data(), static_cast<std::size_t>(count)});
    if (read_bytes) read_bytes(static_cast<std::uint64_t>(count));
  }
}

Result<AtomicFile> AtomicFile::create(const fs::path& path) {
  auto created = create_temporary_beside(path);
  if (!created) return created.error();
  auto& [temporary, file] = created.value();
  // Replacing the file must not change who may read it.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return error(ErrorKind::Io, os_error_text(code));
  }
  return AtomicFile(path, std::move(temporary), std::move(file));
}

Result<std::pair<AtomicFile, std::uint64_t>> AtomicFile::continue_in(const fs::path& path, const fs::path& partial,
                                                                     std::uint64_t kept_bytes) {
  struct stat found {};
  if (::lstat(partial.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
    std::error_code ec;
    fs::remove_all(partial, ec);  // a link itself, never what it leads to
    if (ec) return error(ErrorKind::Io, os_error_text(ec));
  }
  // Without waiting on a FIFO put there meanwhile, which fstat then refuses;
  // O_NONBLOCK does nothing to a regular file.
  UniqueFd file(::open(partial.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!file) return error(ErrorKind::Io, last_os_error_text());
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return error(ErrorKind::Io, last_os_error_text());
  if (!S_ISREG(opened.st_mode))
    return error(ErrorKind::Io, to_display_text(partial.string()) + " is not a regular file");
  const off_t end = ::lseek(file.get(), 0, SEEK_END);
  if (end < 0) return error(ErrorKind::Io, last_os_error_text());
  const std::uint64_t kept = std::min<std::uint64_t>(kept_bytes, static_cast<std::uint64_t>(end));
  if (::ftruncate(file.get(), static_cast<off_t>(kept)) != 0 ||
      ::lseek(file.get(), static_cast<off_t>(kept), SEEK_SET) < 0)
    return error(ErrorKind::Io, last_os_error_text());
  return std::pair{AtomicFile(path, partial, std::move(file)), kept};
}

AtomicFile::AtomicFile(fs::path path, fs::path temporary, UniqueFd file)
    : path_(std::move(path)), temporary_(std::move(temporary)), file_(std::move(file)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, {})), file_(std::move(other.file_)) {}

AtomicFile::~AtomicFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Result<void> AtomicFile::write(std::string_view bytes) {
  if (!write_all(file_.get(), bytes)) return error(ErrorKind::Io, last_os_error_text());
  return {};
}

void AtomicFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
  platform::start_writeback(file_.get(), static_cast<off_t>(offset), static_cast<off_t>(length));
}

Result<void> AtomicFile::restrict_to_owner() {
  if (::fchmod(file_.get(), 0600) != 0) return error(ErrorKind::Io, last_os_error_text());
  return {};
}

Result<void> AtomicFile::restart() {
  if (::ftruncate(file_.get(), 0) != 0 || ::lseek(file_.get(), 0, SEEK_SET) != 0)
    return error(ErrorKind::Io, last_os_error_text());
  return {};
}

void AtomicFile::keep() {
  file_.close();
  temporary_.clear();
}

Result<void> AtomicFile::commit(Durability durability) {
  const bool to_disk = durability == Durability::to_disk;
  if ((to_disk && ::fsync(file_.get()) != 0) || !file_.close()) return error(ErrorKind::Io, last_os_error_text());
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return error(ErrorKind::Io, last_os_error_text());
  temporary_.clear();
  if (to_disk) sync_folder(path_.parent_path());
  return {};
}

void remove_stale_atomic_temporaries(const fs::path& folder, std::string_view target_name) {
  std::error_code ec;
  for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    const fs::path& path = entries->path();
    std::error_code ignored;
    if (!is_temporary_name(path.filename().string(), target_name, temporary_suffix) ||
        entries->symlink_status(ignored).type() != fs::file_type::regular)
      continue;
    // Removed while holding its lock, so a writer that opened it just now
    // cannot take it and moves to another name.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  }
}

bool is_temporary_of_running_writer(const fs::path& path) {
  if (!is_temporary_name(path.filename().string(), {}, temporary_suffix)) return false;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return file && ::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, FileAccess access) {
  auto file = AtomicFile::create(path);
  if (!file) return file.error();
  if (access == FileAccess::owner_only)
    if (auto closed = file.value().restrict_to_owner(); !closed) return closed;
  if (auto written = file.value().write(bytes); !written) return written;
  return file.value().commit();
}

Result<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return error(ErrorKind::Io, os_error_text(ec));
  return {};
}

Result<void> create_own_folders(const fs::path& trusted, const fs::path& folder) {
  if (auto created = create_folders(trusted); !created) return created;
  return walk_own_folders(trusted, folder, true);
}

Result<void> check_own_folders(const fs::path& trusted, const fs::path& folder) {
  return walk_own_folders(trusted, folder, false);
}

std::vector<fs::path> missing_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path at = folder; at.has_relative_path() && !fs::exists(at, ec); at = at.parent_path())
    missing.push_back(at);
  return missing;
}

void remove_empty_folders(const std::vector<fs::path>& folders) {
  std::error_code ignored;
  for (const fs::path& folder : folders) fs::remove(folder, ignored);
}

Result<std::uint64_t> free_space(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return error(ErrorKind::Io, last_os_error_text());
  return std::uint64_t{info.f_bavail} * info.f_frsize;
}

Error not_enough_space(std::uint64_t needed, std::uint64_t free, const fs::path& folder) {
  return error(ErrorKind::Io, "not enough free space: " + std::to_string(needed) + " bytes needed, " +
                                  std::to_string(free) + " bytes free in " + to_display_text(folder.string()));
}

}  // namespace ta
