/*
 * Reads, checks and rewrites the installed manifest as one JSON list. Loading takes the file's
 * text through a size limit, a UTF-8 check and a parse that turns each record's object into a
 * struct as it closes. Saving writes the whole list again in one atomic replacement. Changes go
 * through update_manifest, which holds the file's lock from the load to the save; load_manifest
 * and save_manifest take no lock themselves.
 */
#include "plugins/manifest.hpp"

#include <algorithm>
#include <cstdint>

#include "base/files.hpp"
#include "base/path_lock.hpp"
#include "base/text.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view read_failed = "failed to read installed manifest";
constexpr std::string_view parse_failed = "failed to parse installed manifest";
constexpr std::string_view serialize_failed = "failed to serialize installed manifest";
constexpr std::string_view write_failed = "failed to write installed manifest";
// Some hundred bytes a record: a manifest of this size is not one.
constexpr std::uint64_t max_manifest_bytes = 16 << 20;

Error bad_record(std::string message) { return error(ErrorKind::Corrupt, std::move(message)); }

Result<std::string> text_field(const Json& record, const char* key) {
  auto value = record.find(key);
  if (value == record.end()) return bad_record(std::string("missing field `") + key + "`");
  if (!value->is_string()) return bad_record(std::string("field `") + key + "` must be a string");
  return value->get<std::string>();
}

Result<std::vector<std::string>> text_list_field(const Json& record, const char* key) {
  auto value = record.find(key);
  if (value == record.end()) return bad_record(std::string("missing field `") + key + "`");
  // Each item is checked before the conversion below, which would throw on one that is not a
  // string. An empty list passes.
  const bool all_text =
      value->is_array() && std::all_of(value->begin(), value->end(), [](const Json& item) { return item.is_string(); });
  if (!all_text) return bad_record(std::string("field `") + key + "` must be a list of strings");
  return value->get<std::vector<std::string>>();
}

Result<bool> optional_flag_field(const Json& record, const char* key) {
  auto value = record.find(key);
  // Only an absent key means false; a key that is present with null or a number is refused.
  if (value == record.end()) return false;
  if (!value->is_boolean()) return bad_record(std::string("field `") + key + "` must be true or false");
  return value->get<bool>();
}

// The file's text as a list of records. Problems inside the text are placed by
// line and column.
Result<std::vector<InstalledPluginRecord>> parse_manifest(std::string_view text) {
  std::vector<InstalledPluginRecord> records;
  // Runs during the parse, where depth 0 is the outermost value and depth 1 an item of the list.
  // So {} is refused at depth 0, and [1] at depth 1. Values inside a record come at depth 2 and
  // pass through to record_from_json.
  auto take_records = [&records](int depth, Json::parse_event_t event,
                                 const Json& parsed) -> std::optional<std::string> {
    using Event = Json::parse_event_t;
    if (depth == 0 && (event == Event::object_start || event == Event::value)) return "expected a list of records";
    if (depth == 1 && (event == Event::array_start || event == Event::value)) return "expected a record object";
    if (depth == 1 && event == Event::object_end) {
      // Converting when the object closes, not after the whole parse, lets a bad field be reported
      // while the parser still stands at that record.
      auto record = record_from_json(parsed);
      if (!record) return record.error().message;
      records.push_back(std::move(record.value()));
    }
    return std::nullopt;
  };
  if (auto parsed = parse_json_text(text, take_records); !parsed) return parsed.error();
  return records;
}

}  // namespace

Result<InstalledPluginRecord> record_from_json(const Json& value) {
  if (!value.is_object()) return bad_record("expected a record object");
  InstalledPluginRecord record;
  // The fields are checked in this order and the first bad one ends the reading, so {} answers
  // "missing field `plugin_slug`" whatever else is absent.
  for (auto [key, field] : {std::pair{"plugin_slug", &record.plugin_slug}, std::pair{"version", &record.version},
                            std::pair{"installed_at", &record.installed_at}}) {
    auto text = text_field(value, key);
    if (!text) return text.error();
    *field = std::move(text.value());
  }
  auto install_paths = text_list_field(value, "install_paths");
  if (!install_paths) return install_paths.error();
  record.install_paths = std::move(install_paths.value());
  auto package_path = text_field(value, "package_path");
  if (!package_path) return package_path.error();
  record.package_path = std::move(package_path.value());
  auto beta_only = optional_flag_field(value, "beta_only");
  if (!beta_only) return beta_only.error();
  record.beta_only = beta_only.value();
  return record;
}

Result<std::vector<InstalledPluginRecord>> load_manifest(const Places& places) {
  auto folder = manager_data_dir(places);
  if (!folder) return folder.error();
  const fs::path file = folder.value() / manifest_file_name;
  std::error_code unreadable;  // a file whose information cannot be read counts as missing
  if (!fs::exists(file, unreadable)) return std::vector<InstalledPluginRecord>{};

  auto text = read_regular_file(file, max_manifest_bytes);
  if (!text) return text.error().within(read_failed);
  // Checked ahead of the parse, so that badly encoded text is reported as a read failure and not
  // as a JSON error.
  if (!is_valid_utf8(text.value())) return error(ErrorKind::Corrupt, "the file is not UTF-8 text").within(read_failed);
  // Blank text is not valid JSON and would fail the parse below.
  if (trim_whitespace(text.value()).empty()) return std::vector<InstalledPluginRecord>{};

  auto records = parse_manifest(text.value());
  if (!records) return records.error().within(parse_failed);
  return records;
}

// Replaces whatever the file holds by then. A caller that builds its records from an earlier load
// must use update_manifest, or it can undo another process's change.
Result<void> save_manifest(const Places& places, const std::vector<InstalledPluginRecord>& records) {
  auto folder = manager_data_dir(places);
  if (!folder) return folder.error();
  auto text = to_indented_text(to_json(records));
  if (!text) return text.error().within(serialize_failed);
  if (auto written = write_file_atomic(folder.value() / manifest_file_name, text.value()); !written)
    return written.error().within(write_failed);
  return {};
}

Result<void> update_manifest(const Places& places,
                             const std::function<void(std::vector<InstalledPluginRecord>& records)>& change) {
  auto folder = manager_data_dir(places);
  if (!folder) return folder.error();
  // The window and the command-line program both record installs.
  auto held = PathLock::acquire(folder.value() / manifest_file_name);
  if (!held) return held.error().within(write_failed);
  // Loaded only once the lock is held: if two processes both read [A] and then added B and C, the
  // later save would drop the other's record. A failed load returns before `change` runs, so a
  // manifest that cannot be read is not overwritten.
  auto records = load_manifest(places);
  if (!records) return records.error();
  change(records.value());
  return save_manifest(places, records.value());
}

Result<void> record_install(const Places& places, const InstalledPluginRecord& entry) {
  return update_manifest(places, [&entry](std::vector<InstalledPluginRecord>& list) {
    // Slugs are compared whole, without base_slug, so "synth" and "synth-beta" keep separate
    // records.
    auto same_slug = std::find_if(list.begin(), list.end(), [&](const InstalledPluginRecord& record) {
      return record.plugin_slug == entry.plugin_slug;
    });
    if (same_slug != list.end())
      *same_slug = entry;
    else
      list.push_back(entry);
  });
}

Error not_in_manifest(const std::string& plugin_slug) {
  return error(ErrorKind::NotFound, "plugin '" + plugin_slug + "' is not in the installed manifest");
}

std::string base_slug(std::string_view record_slug) {
  constexpr std::string_view beta = "-beta";
  // Drops one suffix at most: "synth-beta" gives "synth", "synth-beta-beta" gives "synth-beta",
  // and "synth" stays as it is.
  if (record_slug.ends_with(beta)) record_slug.remove_suffix(beta.size());
  return std::string(record_slug);
}

}  // namespace ta::plugins
