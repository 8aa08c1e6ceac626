#pragma once
// The log service: one line per record, "[date][time][target][LEVEL] message",
// in UTC, to standard output and to manager.log in the log folder. The file is
// deleted and restarted when a record would take it past the size limit.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace ta::log {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::uint64_t file_size_limit = 5'000'000;
inline constexpr std::string_view app_target = "app_lib";
inline constexpr std::string_view commands_target = "app_lib::commands";
// The `tarnvale` program's own lines.
inline constexpr std::string_view cli_target = "tarnvale";

// The record prefix "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] " for `seconds`
// since the Unix epoch, written into `out` (at least prefix_capacity bytes
// plus the target's length). Async-signal-safe; returns the length.
std::size_t format_prefix(char* out, std::int64_t seconds, std::string_view target, Level level);

// A whole record line, ending in a line feed.
std::string format_line(std::int64_t seconds, std::string_view target, Level level, std::string_view message);

// manager.log with its size rule. Not thread-safe; the service serialises.
class LogFile {
 public:
  static Result<std::unique_ptr<LogFile>> open(std::filesystem::path path, std::uint64_t limit);
  void write(std::string_view text);
  int fd() const { return fd_.get(); }

 private:
  LogFile(std::filesystem::path path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {}
  bool reopen();
  // Opens the file the path names now, when another writer restarted it, and
  // takes its length as it is now.
  bool catch_up();
  void rotate();

  std::filesystem::path path_;
  std::uint64_t limit_;
  std::uint64_t length_ = 0;
  UniqueFd fd_;
};

struct Settings {
  Level max_level = Level::Info;
  std::filesystem::path folder;  // created with its parents when missing
  std::string file_name = "manager.log";
  std::uint64_t size_limit = file_size_limit;
  bool to_stdout = true;
};

// Opens the outputs and makes the service the process's logger. Records
// written before this are dropped.
Result<void> attach(const Settings& settings);

// Whether a service is attached (the crash hook writes to it only then).
bool attached();

// Writes one record when its level passes the filter; never fails.
void write(std::string_view target, Level level, std::string_view message);

// For the crash hook inside a fatal-signal handler: writes a whole Error
// record with `message` to both outputs, without locks or allocation.
void write_error_from_signal_handler(std::string_view target, std::string_view message);

// ~/Library/Logs/com.tarnvaleaudio.manager under `home`.
std::filesystem::path log_folder(const std::filesystem::path& home);

// The current time in whole seconds since the Unix epoch, 0 before it.
std::int64_t now_seconds();

}  // namespace ta::log
