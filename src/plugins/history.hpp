#pragma once
// The history of every change made to the installed plug-ins, by the window
// and by the program alike: history.log in the log folder, one JSON object
// per line, oldest first. A line is appended whole while the file is held
// (PathLock), so two writers at once never mix their lines; past its size
// limit the file keeps only its newest half, replaced in one step. Read back,
// a line that is not a whole, well-formed entry (one a kill cut short, or
// anything else) is skipped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace ta::plugins {

inline constexpr std::uint64_t history_size_limit = 1 << 20;
// The longest line an entry can take; a longer one is not an entry.
inline constexpr std::size_t history_line_limit = 4096;
// The most bytes of a field: a slug or a version, and a result (longer
// results are cut when written).
inline constexpr std::size_t history_name_limit = 256;
inline constexpr std::size_t history_result_limit = 1024;

// Who made a change.
inline constexpr std::string_view by_window = "window";
inline constexpr std::string_view by_program = "program";

// What a change was.
namespace change {
inline constexpr std::string_view install = "install";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view reinstall = "reinstall";
inline constexpr std::string_view repair = "repair";
inline constexpr std::string_view revert = "revert";
inline constexpr std::string_view uninstall = "uninstall";
inline constexpr std::string_view pack_import = "pack import";
}  // namespace change

// The result of a change that succeeded; any other result is what failed.
inline constexpr std::string_view change_ok = "ok";

struct HistoryEntry {
  std::string time;                                // ISO 8601 in UTC, as the manifest's dates
  std::string front_end;                           // by_window or by_program
  std::string action;                              // one of `change`
  std::string plugin;                              // the slug the plug-in's files are kept under (base_slug)
  std::optional<std::string> from = std::nullopt;  // the version installed before, if any
  std::optional<std::string> to = std::nullopt;    // the version installed after, when known
  std::string result;                              // change_ok, or the error's text
  bool operator==(const HistoryEntry&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("time", &HistoryEntry::time),     field("frontEnd", &HistoryEntry::front_end),
                      field("action", &HistoryEntry::action), field("plugin", &HistoryEntry::plugin),
                      field("from", &HistoryEntry::from),     field("to", &HistoryEntry::to),
                      field("result", &HistoryEntry::result)};
  }
};

// Appends `entry` to the history at `file` (its folder made when missing):
// its texts made valid UTF-8 without control characters, and cut to the
// limits above. When the file would grow past `size_limit`, it is replaced
// by its newest entries that fill half of it, then this one. A regular file
// is the only thing written: a link or anything else there is refused.
// Errors: the system's text, "not a regular file".
Result<void> append_history(const std::filesystem::path& file, const HistoryEntry& entry,
                            std::uint64_t size_limit = history_size_limit);

// The entries of history text, oldest first: each line that holds exactly
// one well-formed entry (every field of its type and within its limits).
std::vector<HistoryEntry> parse_history(std::string_view text);

// The last `count` entries of the history at `file`, oldest first, from no
// more than its last `size_limit` bytes and a line; none when there is no
// file. Errors: the system's text, "not a regular file".
Result<std::vector<HistoryEntry>> read_history(const std::filesystem::path& file, std::size_t count,
                                               std::uint64_t size_limit = history_size_limit);

// An installation's action, by the version it replaces: an install when none
// was installed, a reinstall of the same version, else an update.
std::string_view install_action(const std::optional<std::string>& from, const std::optional<std::string>& to);

// The version the installed manifest records for `plugin_slug`: that of its
// own record, else of one whose files are kept under the same slug (a beta's
// or its release's); nothing when there is none. Errors: load_manifest's.
Result<std::optional<std::string>> read_installed_version(const Places& places, std::string_view plugin_slug);
// The same, nothing too when the manifest cannot be read.
std::optional<std::string> installed_version(const Places& places, std::string_view plugin_slug);

// A change as its front end tells it, before its outcome is known.
struct Change {
  std::string_view front_end;
  std::string_view action;
  std::string plugin;  // a record's slug is taken down to its base slug
  std::optional<std::string> from = std::nullopt;
  std::optional<std::string> to = std::nullopt;
};

// Appends the change with its outcome, stamped now, to the history at
// `file`: "ok" when `failure` is null, else its text. Never fails: a history
// that cannot be written is logged.
void note_change(const std::filesystem::path& file, const Change& change, const Error* failure);
template <class T>
void note_change(const std::filesystem::path& file, const Change& change, const Result<T>& outcome) {
  note_change(file, change, outcome ? nullptr : &outcome.error());
}

// The entry for people, on one line:
// "2026-12-19 17:43:21  window   update       drift-delay  1.4.2 → 1.5.0  ok".
std::string history_line(const HistoryEntry& entry);

}  // namespace ta::plugins
