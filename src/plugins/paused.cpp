#include "plugins/paused.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/path_lock.hpp"
#include "base/paths.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "plugins/cache_folder.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view record_name = "partial.json";
constexpr std::string_view discard_failed = "failed to discard paused install";
// A record is a few hundred bytes; the bound only keeps a stray file from being read whole.
constexpr std::uint64_t record_size_limit = 64 * 1024;
// An ETag or a Last-Modified date is a few dozen characters.
constexpr std::size_t validator_length_limit = 1024;

Error refused(std::string reason) { return error(ErrorKind::Corrupt, std::move(reason)); }

// Whether `text` may go into a request header as it is: printable ASCII,
// so no line break, and not too long.
bool is_header_text(std::string_view text) {
  return text.size() <= validator_length_limit &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The record in `object` for the folder named `folder_name`, every field as
// record_partial writes it; members it does not know are left alone.
Result<PartialRecord> record_from_json(const Json& object, const std::string& folder_name) {
  auto slug = string_member(object, "pluginSlug");
  if (!slug) return refused("`pluginSlug` is missing or not text");
  // A record naming another place than its own folder is not this folder's.
  if (*slug != folder_name) return refused("`pluginSlug` is not this folder's name \"" + folder_name + "\"");
  auto filename = string_member(object, "filename");
  if (!filename) return refused("`filename` is missing or not text");
  if (auto named = check_path_component("filename", *filename); !named) return named.error();
  auto sha256 = string_member(object, "expectedSha256");
  // As the request gave it, whose digest is matched ignoring letter case.
  if (!sha256 || !is_hex_sha256(ascii_lower(*sha256))) return refused("`expectedSha256` is not 64 hexadecimal digits");
  PartialRecord record{*slug, *filename, *sha256, std::nullopt, std::nullopt};

  if (auto total = object.find("totalBytes"); total != object.end() && !total->is_null()) {
    // No longer than a file can be.
    if (!total->is_number_unsigned() ||
        total->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      return refused("`totalBytes` is not a whole number of bytes");
    record.total_bytes = total->get<std::uint64_t>();
  }
  if (auto validator = object.find("validator"); validator != object.end() && !validator->is_null()) {
    // It goes into the request that continues the body.
    if (!validator->is_string() || !is_header_text(validator->get<std::string>()))
      return refused("`validator` is not printable ASCII text of at most " + std::to_string(validator_length_limit) +
                     " characters");
    record.validator = validator->get<std::string>();
  }
  return record;
}

// The record of the package kept in `folder` and what its file holds: its
// size and when it was last written. Nothing when either is missing, the
// record cannot be used or the file is no regular file.
struct KeptFile {
  PartialRecord record;
  struct stat file;
};

std::optional<KeptFile> kept_file(const fs::path& folder) {
  auto record = kept_partial(folder);
  if (!record || !record.value()) return std::nullopt;
  struct stat info = {};
  if (::lstat(partial_package_path(folder, record.value()->filename).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return KeptFile{std::move(*record.value()), info};
}

}  // namespace

fs::path partial_package_path(const fs::path& cache_folder, const std::string& filename) {
  return cache_folder / (filename + ".partial");
}

Result<std::optional<PartialRecord>> kept_partial(const fs::path& cache_folder) {
  const fs::path file = cache_folder / record_name;
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::optional<PartialRecord>();
  auto text = read_regular_file(file, record_size_limit);
  const std::string lead = "failed to read " + to_display_text(file.string());
  if (!text) return text.error().within(lead);
  auto parsed = parse_json_text(text.value());
  if (!parsed) return parsed.error().within(lead);
  auto record = record_from_json(parsed.value(), cache_folder.filename().string());
  if (!record) return record.error().within(lead);
  return std::optional(std::move(record.value()));
}

Result<void> record_partial(const fs::path& cache_folder, const PartialRecord& record) {
  return write_file_atomic(cache_folder / record_name, to_json(record).dump());
}

bool is_part_of_partial(const fs::path& path) {
  const std::string name = path.filename().string();
  return name == record_name || name.ends_with(".partial");
}

void remove_partial(const fs::path& cache_folder) {
  // Every kept package the folder holds, also one whose record cannot be
  // read: what disk use counts as partial packages. Links are removed themselves.
  std::error_code ec;
  for (fs::directory_iterator entries(cache_folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    std::error_code ignored;
    if (entries->path().filename() != record_name && is_part_of_partial(entries->path()))
      fs::remove_all(entries->path(), ignored);
  }
  fs::remove(cache_folder / record_name, ec);
}

std::vector<PausedInstall> paused_installs(const Places& places) {
  std::vector<PausedInstall> paused;
  for (const fs::path& folder : download_cache_folders(places)) {
    // A folder an installation holds is being downloaded into, not paused.
    auto idle = PathLock::try_acquire(folder);
    if (!idle || !idle.value()) continue;
    if (auto kept = kept_file(folder))
      paused.push_back({kept->record.plugin_slug, kept->record.filename, static_cast<std::uint64_t>(kept->file.st_size),
                        kept->record.total_bytes, iso_utc(kept->file.st_mtim)});
  }
  return paused;
}

Result<void> discard_paused_install(const Places& places, const std::string& plugin_slug) {
  if (auto refused = check_path_component("pluginSlug", plugin_slug); !refused) return refused.error();
  const fs::path folder = download_cache_folder(places, plugin_slug);
  // A folder that is not the user's own holds nothing of the user's.
  if (!is_own_cache_folder(places, folder)) return {};
  auto idle = PathLock::try_acquire(folder);
  if (!idle) return idle.error().within(discard_failed);
  if (!idle.value())
    return error(ErrorKind::Busy, std::string(discard_failed) + ": an installation of this plug-in is running");
  remove_partial(folder);
  return {};
}

void remove_partials_older_than(const Places& places, std::chrono::hours age) {
  const std::time_t oldest = std::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(age).count();
  for (const fs::path& folder : download_cache_folders(places)) {
    const auto kept = kept_file(folder);
    if (!kept || kept->file.st_mtim.tv_sec >= oldest) continue;
    auto idle = PathLock::try_acquire(folder);
    if (idle && idle.value()) remove_partial(folder);
  }
}

}  // namespace ta::plugins
