// The Linux forms of the calls in platform.hpp.
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"

namespace ta::platform {
namespace fs = std::filesystem;

const std::string_view os_name = "linux";

// getrandom draws from the kernel's pool without a file to open, so it also
// works where /dev is missing or descriptors have run out.
ssize_t random_bytes(void* buffer, std::size_t length) { return ::getrandom(buffer, length, 0); }

// pipe2 sets close-on-exec as the pipe is made.
bool open_pipe_closed_on_exec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// glibc names signals with sigabbrev_np, which reads a constant table.
const char* signal_abbreviation(int signal_number) { return ::sigabbrev_np(signal_number); }

// Linux takes the thread and at most 15 bytes.
void name_current_thread(const char* name) {
  char truncated[16] = {};
  std::strncpy(truncated, name, sizeof truncated - 1);
  ::pthread_setname_np(::pthread_self(), truncated);
}

// The first thread's id is the process id.
bool on_main_thread() { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }

// renameat2 with RENAME_EXCHANGE, since Linux 3.15 on most local file systems.
int exchange_names(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// Linux clones into an open file (copy_in_kernel), not into a new name.
bool clone_into_new_file(int, const fs::path&) { return false; }

// sync_file_range starts the write-back of a range and returns at once.
void start_writeback(int file, off_t offset, off_t length) {
  static_cast<void>(::sync_file_range(file, offset, length, SYNC_FILE_RANGE_WRITE));
}

// FICLONE shares blocks on Btrfs and XFS; copy_file_range copies inside the
// kernel, or on the server for network file systems.
KernelCopy copy_in_kernel(int source, int target, off_t size) {
  if (::ioctl(target, FICLONE, source) == 0) return KernelCopy::Complete;
  off_t left = size;
  while (left > 0) {
    const ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, static_cast<std::size_t>(left), 0);
    if (copied > 0) {
      left -= copied;
      continue;
    }
    if (copied == 0) return KernelCopy::Partial;  // the file shrank meanwhile
    // Not offered between these two files: the caller reads and writes the rest.
    if (left == size && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
      return KernelCopy::Partial;
    return KernelCopy::Failed;
  }
  return KernelCopy::Complete;
}

// Linux has one shared temporary folder.
std::optional<fs::path> user_temp_folder() { return std::nullopt; }

// /proc names the running program's file.
Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return error(ErrorKind::Io, "failed to resolve current exe: " + os_error_text(ec));
  return path;
}

// The terminal keeps its size for TIOCGWINSZ; a pseudo-terminal nobody sized says 0.
std::optional<int> terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

namespace {

// A mapped or open file that was deleted since shows with this after its name.
std::string_view without_deleted_mark(std::string_view path) {
  constexpr std::string_view mark = " (deleted)";
  if (path.ends_with(mark)) path.remove_suffix(mark.size());
  return path;
}

// Whether a region of /proc/PID/maps maps a file at or below `folder`. Each
// line is "address perms offset device inode [path]", the path (which may
// hold blanks) after the fifth field's blanks.
bool maps_below(const fs::path& maps_file, std::string_view folder) {
  std::ifstream maps(maps_file);
  std::string line;
  while (std::getline(maps, line)) {
    std::size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) {
      at = line.find_first_not_of(' ', at);
      if (at != std::string::npos) at = line.find(' ', at);
    }
    if (at == std::string::npos) continue;
    at = line.find_first_not_of(' ', at);
    if (at != std::string::npos && line[at] == '/' &&
        is_at_or_below(without_deleted_mark(std::string_view(line).substr(at)), folder))
      return true;
  }
  return false;
}

// Whether one of /proc/PID/fd's links names a file at or below `folder`.
bool opens_below(const fs::path& fd_folder, std::string_view folder) {
  std::error_code ec;
  for (fs::directory_iterator it(fd_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (!ec && is_at_or_below(without_deleted_mark(target.native()), folder)) return true;
    ec.clear();
  }
  return false;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<ProcessUsing> processes_using(const fs::path& folder) {
  const auto resolved = resolved_path_text(folder);
  if (!resolved) return {};
  const std::string& wanted = *resolved;
  const std::string self = std::to_string(::getpid());
  std::vector<ProcessUsing> using_it;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().native();
    if (!all_digits(pid) || pid == self) continue;
    if (!maps_below(it->path() / "maps", wanted) && !opens_below(it->path() / "fd", wanted)) continue;
    pid_t number = 0;
    if (std::from_chars(pid.data(), pid.data() + pid.size(), number).ec != std::errc()) continue;
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    using_it.push_back({number, std::move(name)});
  }
  std::sort(using_it.begin(), using_it.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return using_it;
}

}  // namespace ta::platform
