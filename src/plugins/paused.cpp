#include "plugins/paused.hpp"

#include <sys/stat.h>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/path_lock.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "plugins/install.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view record_name = "partial.json";
constexpr std::string_view discard_failed = "failed to discard paused install";

// The record of the package kept in `folder` and what its file holds: its
// size and when it was last written. Nothing when either is missing.
struct KeptFile {
  PartialRecord record;
  struct stat file;
};

std::optional<KeptFile> kept_file(const fs::path& folder) {
  auto record = kept_partial(folder);
  struct stat info = {};
  if (!record || ::stat(partial_package_path(folder, record->filename).c_str(), &info) != 0) return std::nullopt;
  return KeptFile{std::move(*record), info};
}

}  // namespace

fs::path partial_package_path(const fs::path& cache_folder, const std::string& filename) {
  return cache_folder / (filename + ".partial");
}

std::optional<PartialRecord> kept_partial(const fs::path& cache_folder) {
  auto text = read_file(cache_folder / record_name);
  if (!text) return std::nullopt;
  auto parsed = parse_json_text(text.value());
  if (!parsed) return std::nullopt;
  const Json& object = parsed.value();
  auto slug = string_member(object, "pluginSlug");
  auto filename = string_member(object, "filename");
  auto sha256 = string_member(object, "expectedSha256");
  // A record naming another place than its own folder is not this folder's.
  if (!slug || !filename || !sha256 || !check_path_component("filename", *filename)) return std::nullopt;
  return PartialRecord{*slug, *filename, *sha256, count_member(object, "totalBytes"),
                       string_member(object, "validator")};
}

Result<void> record_partial(const fs::path& cache_folder, const PartialRecord& record) {
  return write_file_atomic(cache_folder / record_name, to_json(record).dump());
}

bool is_part_of_partial(const fs::path& path) {
  const std::string name = path.filename().string();
  return name == record_name || name.ends_with(".partial");
}

void remove_partial(const fs::path& cache_folder) {
  std::error_code ignored;
  if (auto record = kept_partial(cache_folder))
    fs::remove(partial_package_path(cache_folder, record->filename), ignored);
  fs::remove(cache_folder / record_name, ignored);
}

std::vector<PausedInstall> paused_installs() {
  std::vector<PausedInstall> paused;
  for (const fs::path& folder : download_cache_folders()) {
    // A folder an installation holds is being downloaded into, not paused.
    auto idle = PathLock::try_acquire(folder);
    if (!idle || !idle.value()) continue;
    if (auto kept = kept_file(folder))
      paused.push_back({kept->record.plugin_slug, kept->record.filename, static_cast<std::uint64_t>(kept->file.st_size),
                        kept->record.total_bytes, iso_utc(kept->file.st_mtim)});
  }
  return paused;
}

Result<void> discard_paused_install(const std::string& plugin_slug) {
  if (auto refused = check_path_component("pluginSlug", plugin_slug); !refused) return refused.error();
  const fs::path folder = download_cache_folder(plugin_slug);
  auto idle = PathLock::try_acquire(folder);
  if (!idle) return idle.error().within(discard_failed);
  if (!idle.value())
    return error(ErrorKind::Busy, std::string(discard_failed) + ": an installation of this plug-in is running");
  remove_partial(folder);
  return {};
}

void remove_partials_older_than(std::chrono::hours age) {
  const std::time_t oldest = std::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(age).count();
  for (const fs::path& folder : download_cache_folders()) {
    const auto kept = kept_file(folder);
    if (!kept || kept->file.st_mtim.tv_sec >= oldest) continue;
    auto idle = PathLock::try_acquire(folder);
    if (idle && idle.value()) remove_partial(folder);
  }
}

}  // namespace ta::plugins
