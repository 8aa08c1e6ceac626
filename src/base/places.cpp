/*
 * Derives the manager's folders from HOME and the temporary folder. from_environment gathers the
 * inputs and below joins the fixed names onto them. The log places are then set again, because the
 * log has its own, more lenient way to find a home.
 */
#include "base/places.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"

namespace ta {
namespace fs = std::filesystem;
namespace {

Error no_home() { return error(ErrorKind::NotFound, "HOME is not set"); }

fs::path temp_folder_from_environment() {
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return tmpdir;
  if (auto own = platform::user_temp_folder()) return *own;
  return "/tmp";
}

fs::path log_home_from_environment() {
  // An empty HOME names no folder; taken as it is, the log would go below the working folder.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // The entry lies in storage that later getpwuid calls may overwrite, so the name is copied into
  // a path at once.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

Places Places::from_environment() {
  std::optional<fs::path> home;
  if (auto text = env_text("HOME")) home = *text;
  Places places = below(std::move(home), temp_folder_from_environment());
  // Replaces the log places below() derived from `home`, which is absent when HOME is not UTF-8.
  places.set_log_home(log_home_from_environment());
  return places;
}

Places Places::below(std::optional<fs::path> home, fs::path temp) {
  Places places;
  if (home) places.data_folder = *home / "Library" / "Application Support" / "TarnvaleAudio" / "Manager";
  // Must come before `home` is moved from; `temp` too is moved only after its last use.
  places.set_log_home(home.value_or(fs::path()));
  places.home = std::move(home);
  places.download_cache_root = temp / "tarnvale-manager" / "downloads";
  places.update_folder = temp / "tarnvale-manager" / "update";
  places.temp_folder = std::move(temp);
  return places;
}

void Places::set_log_home(fs::path home) {
  // The two paths that follow derive from log_home, so all three change together.
  log_home = std::move(home);
  log_folder = log::log_folder(log_home);
  history_file = log_folder / "history.log";
}

Result<fs::path> Places::home_folder() const {
  if (!home) return no_home();
  return *home;
}

Result<fs::path> Places::data_folder_path() const {
  if (!data_folder) return no_home();
  return *data_folder;
}

}  // namespace ta
