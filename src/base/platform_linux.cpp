// The Linux forms of the calls in platform.hpp.
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/os_error.hpp"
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

}  // namespace ta::platform
