#include "commands/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "lib/os_error.hpp"

namespace ta::commands {
namespace fs = std::filesystem;
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports how that went: a delayed write error can surface here.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Creates a new, empty temporary file beside `path`, named after it and hidden.
// The name is unique within this process; O_EXCL skips names left over by
// another one.
Result<std::pair<fs::path, int>> create_temporary_beside(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = "." + path.filename().string() + "." + std::to_string(::getpid()) + ".";
  while (true) {
    fs::path temporary = path;
    temporary.replace_filename(prefix + std::to_string(counter++) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{std::move(temporary), fd};
    if (errno != EEXIST) return err(last_os_error_text());
  }
}

// Makes a finished rename durable; the new content is in place either way.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return err(last_os_error_text());
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == 0) return bytes;
    if (count < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error_text());
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
  auto created = create_temporary_beside(path);
  if (!created) return err(created.error());
  const fs::path temporary = std::move(created.value().first);
  FileDescriptor file(created.value().second);

  auto give_up = [&temporary](int code) -> Result<void> {
    ::unlink(temporary.c_str());
    return err(os_error_text(code));
  };

  // Replacing the file must not change who may read it.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && ::fchmod(file.get(), existing.st_mode & 07777) != 0)
    return give_up(errno);
  if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0) return give_up(errno);
  if (!file.close()) return give_up(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);
  sync_folder(path.parent_path());
  return {};
}

}  // namespace ta::commands
