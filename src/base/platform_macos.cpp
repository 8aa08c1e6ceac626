// The macOS forms of the calls in platform.hpp.
#include <fcntl.h>
#include <libproc.h>
#include <mach-o/dyld.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/clonefile.h>
#include <sys/ioctl.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "base/platform.hpp"

namespace ta::platform {
namespace fs = std::filesystem;

const std::string_view os_name = "macos";

// arc4random_buf never fails and never blocks.
ssize_t random_bytes(void* buffer, std::size_t length) {
  ::arc4random_buf(buffer, length);
  return static_cast<ssize_t>(length);
}

// macOS has no pipe2: close-on-exec is set just after, so a program another
// thread starts in that moment inherits the ends.
bool open_pipe_closed_on_exec(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i)
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int code = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      errno = code;
      return false;
    }
  return true;
}

// macOS has no sigabbrev_np; the crash line names only the fatal signals.
const char* signal_abbreviation(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SEGV";
    case SIGBUS: return "BUS";
    case SIGILL: return "ILL";
    case SIGFPE: return "FPE";
    case SIGABRT: return "ABRT";
    default: return nullptr;
  }
}

// macOS names only the calling thread, up to 63 bytes; 15 are kept as on Linux.
void name_current_thread(const char* name) {
  char truncated[16] = {};
  std::strncpy(truncated, name, sizeof truncated - 1);
  ::pthread_setname_np(truncated);
}

bool on_main_thread() { return ::pthread_main_np() == 1; }

// renamex_np with RENAME_SWAP, on APFS and HFS+.
int exchange_names(const fs::path& a, const fs::path& b) { return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP); }

// APFS clones a file into a new name, the permission bits included.
bool clone_into_new_file(int source, const fs::path& target) {
  return ::access(target.c_str(), F_OK) != 0 && ::fclonefileat(source, AT_FDCWD, target.c_str(), 0) == 0;
}

// No in-kernel copy between open files: clone_into_new_file covers APFS.
KernelCopy copy_in_kernel(int, int, off_t) { return KernelCopy::Partial; }

// macOS has no call that starts a range's write-back without waiting for it;
// the fsync at the end does all of it.
void start_writeback(int, off_t, off_t) {}

// Each user has a private temporary folder under /var/folders.
std::optional<fs::path> user_temp_folder() {
  char folder[PATH_MAX];
  if (::confstr(_CS_DARWIN_USER_TEMP_DIR, folder, sizeof folder) > 0) return fs::path(folder);
  return std::nullopt;
}

// dyld knows the running program's path; the size is asked for first.
Result<fs::path> executable_path() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0)
    return error(ErrorKind::Io, "failed to resolve current exe: buffer too small");
  path.resize(std::strlen(path.c_str()));
  return fs::path(path);
}

// The terminal keeps its size for TIOCGWINSZ; a pseudo-terminal nobody sized says 0.
std::optional<int> terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

namespace {

// Whether one of the process's memory regions maps a file at or below `folder`.
bool maps_below(pid_t pid, std::string_view folder) {
  proc_regionwithpathinfo region{};
  for (std::uint64_t address = 0;; address = region.prp_prinfo.pri_address + region.prp_prinfo.pri_size) {
    if (::proc_pidinfo(pid, PROC_PIDREGIONPATHINFO, address, &region, sizeof region) != sizeof region) return false;
    if (region.prp_vip.vip_path[0] != '\0' && is_at_or_below(region.prp_vip.vip_path, folder)) return true;
  }
}

// Whether one of the process's open files is at or below `folder`.
bool opens_below(pid_t pid, std::string_view folder) {
  const int size = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (size <= 0) return false;
  std::vector<proc_fdinfo> fds(static_cast<std::size_t>(size) / sizeof(proc_fdinfo));
  const int filled =
      ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
  for (int i = 0; i < filled / static_cast<int>(sizeof(proc_fdinfo)); ++i) {
    if (fds[i].proc_fdtype != PROX_FDTYPE_VNODE) continue;
    vnode_fdinfowithpath file{};
    if (::proc_pidfdinfo(pid, fds[i].proc_fd, PROC_PIDFDVNODEPATHINFO, &file, sizeof file) == sizeof file &&
        is_at_or_below(file.pvip.vip_path, folder))
      return true;
  }
  return false;
}

}  // namespace

// libproc lists the processes, their mapped regions and their open files.
std::vector<ProcessUsing> processes_using(const fs::path& folder) {
  const auto resolved = resolved_path_text(folder);
  if (!resolved) return {};
  const std::string& wanted = *resolved;
  const int count = ::proc_listallpids(nullptr, 0);
  if (count <= 0) return {};
  // Room for processes started since the count.
  std::vector<pid_t> pids(static_cast<std::size_t>(count) + 64);
  const int listed = ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  pids.resize(static_cast<std::size_t>(std::clamp(listed, 0, static_cast<int>(pids.size()))));
  std::vector<ProcessUsing> using_it;
  for (const pid_t pid : pids) {
    if (pid <= 0 || pid == ::getpid() || (!maps_below(pid, wanted) && !opens_below(pid, wanted))) continue;
    char name[2 * MAXCOMLEN + 1] = {};
    ::proc_name(pid, name, sizeof name);
    using_it.push_back({pid, name});
  }
  std::sort(using_it.begin(), using_it.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return using_it;
}

}  // namespace ta::platform
