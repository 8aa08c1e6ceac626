#include "base/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/app_info.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"

namespace ta::log {
namespace {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

// Gregorian date from days since 1970-01-01 (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

char* put_digits(char* out, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

class Service {
 public:
  Service(const Settings& settings, std::unique_ptr<LogFile> file)
      : max_level_(settings.max_level), to_stdout_(settings.to_stdout), file_(std::move(file)) {}

  // Takes the settings and the file of a later attach; a line being written
  // meanwhile goes whole to the old outputs or to the new ones.
  void replace_outputs(const Settings& settings, std::unique_ptr<LogFile> file) {
    std::lock_guard lock(mutex_);
    max_level_ = settings.max_level;
    to_stdout_ = settings.to_stdout;
    file_ = std::move(file);
  }

  void write(std::string_view target, Level level, std::string_view message) {
    if (level > max_level_) return;
    const std::string line = format_line(now_seconds(), target, level, message);
    std::lock_guard lock(mutex_);
    if (to_stdout_) write_all(STDOUT_FILENO, line);
    file_->write(line);
  }

  // Lock-free fallback for signal handlers: the line goes out in one write per output.
  void write_unlocked(const char* line, std::size_t size) {
    if (to_stdout_) write_all(STDOUT_FILENO, {line, size});
    write_all(file_->fd(), {line, size});
  }

 private:
  std::atomic<Level> max_level_;
  std::atomic<bool> to_stdout_;
  std::mutex mutex_;
  std::unique_ptr<LogFile> file_;
};

// Made at the first attach and never deleted, so the crash hook may use it
// from any thread at any time; a later attach changes its outputs.
std::atomic<Service*> g_service{nullptr};

}  // namespace

std::size_t format_prefix(char* out, std::int64_t seconds, std::string_view target, Level level) {
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t in_day = seconds - days * 86400;
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);

  char* p = out;
  *p++ = '[';
  p = put_digits(p, year, 4);
  *p++ = '-';
  p = put_digits(p, month, 2);
  *p++ = '-';
  p = put_digits(p, day, 2);
  p = put_text(p, "][");
  p = put_digits(p, in_day / 3600, 2);
  *p++ = ':';
  p = put_digits(p, in_day / 60 % 60, 2);
  *p++ = ':';
  p = put_digits(p, in_day % 60, 2);
  p = put_text(p, "][");
  p = put_text(p, target);
  p = put_text(p, "][");
  p = put_text(p, level_name(level));
  p = put_text(p, "] ");
  return static_cast<std::size_t>(p - out);
}

std::string format_line(std::int64_t seconds, std::string_view target, Level level, std::string_view message) {
  std::string line(40 + target.size(), '\0');
  line.resize(format_prefix(line.data(), seconds, target, level));
  line.append(message);
  line.push_back('\n');
  return line;
}

Result<std::unique_ptr<LogFile>> LogFile::open(std::filesystem::path path, std::uint64_t limit) {
  std::unique_ptr<LogFile> file(new LogFile(std::move(path), limit));
  if (!file->reopen())
    return error(ErrorKind::Io, "could not open " + file->path_.string() + ": " + last_os_error_text());
  // A file already at the limit is restarted at once.
  if (file->length_ >= limit) file->rotate();
  return file;
}

bool LogFile::reopen() {
  // Never written through a link: one planted at the log's name would have
  // every record appended to whatever it points to. The link itself is set
  // aside and a fresh log starts.
  const auto open_own = [this] {
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666));
  };
  open_own();
  if (!fd_ && errno == ELOOP && ::unlink(path_.c_str()) == 0) open_own();
  if (!fd_) return false;
  struct stat st {};
  length_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

void LogFile::rotate() {
  fd_.reset();
  ::unlink(path_.c_str());
  reopen();
}

bool LogFile::catch_up() {
  // The window and the program write the same log: the other may have
  // appended to it, or restarted it and left this file deleted. A link put
  // at the name is not this file either.
  struct stat open = {}, named = {};
  if (!fd_ || ::fstat(fd_.get(), &open) != 0 || ::lstat(path_.c_str(), &named) != 0 || open.st_dev != named.st_dev ||
      open.st_ino != named.st_ino)
    return reopen();
  length_ = static_cast<std::uint64_t>(open.st_size);
  return true;
}

void LogFile::write(std::string_view text) {
  if (!catch_up()) return;
  if (length_ > 0 && length_ + text.size() > limit_) rotate();
  if (!fd_) return;
  write_all(fd_.get(), text);
  length_ += text.size();
}

Result<void> attach(const Settings& settings) {
  if (auto created = create_folders(settings.folder); !created)
    return created.error().within("could not create log folder " + settings.folder.string());
  // As the history beside it, the log goes only into a folder of its own, not one a link leads to.
  struct stat folder = {};
  if (::lstat(settings.folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    return error(ErrorKind::Io, "could not open log folder " + settings.folder.string() + ": not a folder");
  auto file = LogFile::open(settings.folder / settings.file_name, settings.size_limit);
  if (!file) return file.error();
  static std::mutex attaching;
  std::lock_guard lock(attaching);
  if (Service* service = g_service.load())
    service->replace_outputs(settings, std::move(file).value());
  else
    g_service.store(new Service(settings, std::move(file).value()));
  return {};
}

bool attached() { return g_service.load() != nullptr; }

void write(std::string_view target, Level level, std::string_view message) {
  if (Service* service = g_service.load()) service->write(target, level, message);
}

void write_error_from_signal_handler(std::string_view target, std::string_view message) {
  Service* service = g_service.load();
  if (!service) return;
  char line[4096];
  const std::size_t room = sizeof line - 1;
  if (target.size() > 64) target = target.substr(0, 64);
  std::size_t size = format_prefix(line, now_seconds(), target, Level::Error);
  const std::size_t take = std::min(message.size(), room - size);
  std::memcpy(line + size, message.data(), take);
  size += take;
  line[size++] = '\n';
  service->write_unlocked(line, size);
}

std::filesystem::path log_folder(const std::filesystem::path& home) {
  return home / "Library" / "Logs" / std::string(app_info::identifier);
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  const auto seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace ta::log
