/*
 * Keeps a log of plug-in changes as one JSON object per line, and answers which version is
 * installed so that a change can be named. note_change builds an entry and hands it to
 * append_history, which cleans it, takes the file's lock and then either appends the line or
 * replaces the file with its newer half plus that line. Reading goes the other way: read_history
 * takes the file's tail, parse_history splits it at line feeds, and entry_from_line drops what
 * fails its checks. Writer and reader share the same field limits, so a change to one side must be
 * matched on the other.
 */
#include "plugins/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/path_lock.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "plugins/manifest.hpp"

namespace ta::plugins {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DDTHH:MM:SS", optional fractions of a second, "Z".
bool is_iso_utc(std::string_view text) {
  constexpr std::string_view shape = "0000-00-00T00:00:00";
  // The shape is 19 bytes and the closing Z one more, so this test also keeps the loop below
  // within the text. Only the shape is checked: a month of 99 passes.
  if (text.size() < shape.size() + 1 || !text.ends_with('Z')) return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == '0' ? !is_digit(text[i]) : text[i] != shape[i]) return false;
  std::string_view rest = text.substr(shape.size(), text.size() - shape.size() - 1);
  if (rest.empty()) return true;
  // A point and one to nine digits: ".5" passes, "." alone does not.
  return rest.size() >= 2 && rest.size() <= 10 && rest[0] == '.' && std::all_of(rest.begin() + 1, rest.end(), is_digit);
}

bool has_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at)
    if (control_character_at(text, at) > 0) return true;
  return false;
}

// `text` as an entry may hold it: valid UTF-8, each control character a
// blank, at most `limit` bytes (cut at a character's start, "…" marking the
// cut).
std::string entry_text(std::string_view text, std::size_t limit) {
  std::string clean = to_terminal_text(text, false);
  if (clean.size() <= limit) return clean;
  constexpr std::string_view ellipsis = "…";
  // The mark takes 3 bytes in UTF-8, so a limit of 256 first cuts at 253. If the byte there
  // continues a character, the loop steps back to that character's first byte, and the whole
  // character is dropped.
  std::size_t cut = limit - ellipsis.size();
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xc0) == 0x80) --cut;
  clean.resize(cut);
  return clean.append(ellipsis);
}

bool is_entry_text(std::string_view text, std::size_t limit) {
  return !text.empty() && text.size() <= limit && !has_control(text);
}

bool is_front_end(std::string_view text) { return text == by_window || text == by_program; }

bool is_action(std::string_view text) {
  for (const std::string_view action : {change::install, change::update, change::reinstall, change::repair,
                                        change::revert, change::uninstall, change::pack_import})
    if (text == action) return true;
  return false;
}

// A version field: absent or null, else text within the limits.
bool read_version(const Json& object, std::string_view key, std::optional<std::string>& version) {
  // A member that optional_text_member refuses fails the entire entry, whereas one without a value
  // passes and leaves the version unset.
  auto member = optional_text_member(object, key);
  if (!member) return false;
  if (member.value() && !is_entry_text(*member.value(), history_name_limit)) return false;
  version = std::move(member.value());
  return true;
}

// One line's entry, when it holds exactly one well-formed entry.
std::optional<HistoryEntry> entry_from_line(std::string_view line) {
  // The length is tested first, so that an overlong line costs no parsing.
  if (line.size() > history_line_limit || !is_valid_utf8(line)) return std::nullopt;
  // An entry's values are texts and nulls only.
  const auto flat = [](int depth, Json::parse_event_t event, const Json&) -> std::optional<std::string> {
    // The entry's own object opens at depth 0 and is let through; an object or array opening any
    // deeper is refused.
    if (depth > 0 && (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
      return "nested value";
    return std::nullopt;
  };
  auto json = parse_json_text(line, flat);
  if (!json || !json.value().is_object()) return std::nullopt;
  const Json& object = json.value();
  // A missing or non-text member becomes an empty text, which each of the checks below refuses, so
  // no separate error is needed here.
  const auto text = [&](const char* key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
  };
  HistoryEntry entry{text("time"), text("frontEnd"), text("action"), text("plugin"), {}, {}, text("result")};
  if (!is_iso_utc(entry.time) || !is_front_end(entry.front_end) || !is_action(entry.action) ||
      !is_entry_text(entry.plugin, history_name_limit) || !is_entry_text(entry.result, history_result_limit) ||
      !read_version(object, "from", entry.from) || !read_version(object, "to", entry.to))
    return std::nullopt;
  return entry;
}

// The file at `path` opened for `flags`, when it is a regular file, with its
// size; without following a link, or waiting on a pipe.
struct OpenFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};
Result<OpenFile> open_regular(const std::filesystem::path& path, int flags) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_NONBLOCK keeps
  // it from waiting for a pipe's other end. The mode matters only when the flags include O_CREAT.
  OpenFile file{UniqueFd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666))};
  if (!file.fd) return error(errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, last_os_error_text());
  // The type is asked of the open descriptor, not of the path, so the answer holds for the very
  // file that is read or written later.
  struct stat info {};
  if (::fstat(file.fd.get(), &info) != 0) return error(ErrorKind::Io, last_os_error_text());
  if (!S_ISREG(info.st_mode)) return error(ErrorKind::Io, "not a regular file");
  file.size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

// The whole lines among the file's last `max_bytes`: a line the start of that
// cut is left out.
Result<std::string> whole_lines_at_end(const OpenFile& file, std::uint64_t max_bytes) {
  // For a file of 1000 bytes and a maximum of 300, reading starts at byte 700; a smaller file is
  // read from its beginning.
  const std::uint64_t start = file.size > max_bytes ? file.size - max_bytes : 0;
  std::string bytes(static_cast<std::size_t>(file.size - start), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(file.fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return error(ErrorKind::Io, last_os_error_text());
    if (got == 0) break;  // shorter now than it was
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  // After a cut the first bytes may be the tail of a line, so everything through the first line
  // feed goes. Without any line feed nothing whole is left, and the text becomes empty.
  if (start > 0) {
    const std::size_t feed = bytes.find('\n');
    bytes.erase(0, feed == std::string::npos ? bytes.size() : feed + 1);
  }
  return bytes;
}

}  // namespace

Result<void> append_history(const std::filesystem::path& file, const HistoryEntry& entry, std::uint64_t size_limit) {
  HistoryEntry clean = entry;
  for (std::string* text : {&clean.time, &clean.front_end, &clean.action, &clean.plugin})
    *text = entry_text(*text, history_name_limit);
  for (std::optional<std::string>* version : {&clean.from, &clean.to})
    if (*version) **version = entry_text(**version, history_name_limit);
  clean.result = entry_text(clean.result, history_result_limit);
  std::string line = to_compact_text(to_json(clean)) + "\n";

  if (auto made = create_folders(file.parent_path()); !made) return made.error();
  // The lock comes before the open because another writer may replace the file: opened earlier,
  // the descriptor could belong to the replaced one. It is held until the function returns, so the
  // size and last byte read below stay true among writers that take it.
  auto hold = PathLock::acquire(file);
  if (!hold) return hold.error();
  auto opened = open_regular(file, O_RDWR | O_APPEND | O_CREAT);
  if (!opened) return opened.error();
  const OpenFile& history = opened.value();

  // With the default limit of 1048576 bytes, a file of 1048500 and a line of 200 would pass it, so
  // only whole lines from the last 524288 bytes are carried over.
  if (history.size + line.size() > size_limit) {
    auto kept = whole_lines_at_end(history, size_limit / 2);
    if (!kept) return kept.error();
    // What follows the last line feed is a line a kill cut short.
    std::string& text = kept.value();
    const std::size_t last_feed = text.rfind('\n');
    text.erase(last_feed == std::string::npos ? 0 : last_feed + 1);
    // What an earlier cut killed midway left goes first.
    remove_stale_atomic_temporaries(file.parent_path(), file.filename().string());
    return write_file_atomic(file, text + line);
  }
  // A line a kill cut short ends here, so that this one starts on its own.
  char last = '\n';
  if (history.size > 0 && ::pread(history.fd.get(), &last, 1, static_cast<off_t>(history.size - 1)) == 1 &&
      last != '\n')
    line.insert(0, "\n");
  if (!write_all(history.fd.get(), line)) return error(ErrorKind::Io, last_os_error_text());
  return {};
}

std::vector<HistoryEntry> parse_history(std::string_view text) {
  std::vector<HistoryEntry> entries;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    // A last line without its line feed is one a kill cut short.
    if (feed == std::string_view::npos) break;
    // A refused line is passed over alone, and the lines after it are still read.
    if (auto entry = entry_from_line(text.substr(0, feed))) entries.push_back(std::move(*entry));
    text.remove_prefix(feed + 1);
  }
  return entries;
}

Result<std::vector<HistoryEntry>> read_history(const std::filesystem::path& file, std::size_t count,
                                               std::uint64_t size_limit) {
  // No lock is taken: a replaced file stays readable through the open descriptor, and a line still
  // being appended has no line feed yet, so parse_history leaves it out.
  auto opened = open_regular(file, O_RDONLY);
  if (!opened && opened.error().kind == ErrorKind::NotFound) return std::vector<HistoryEntry>{};
  if (!opened) return opened.error();
  // The extra line's length gives room for the cut line that whole_lines_at_end drops at the
  // front.
  auto text = whole_lines_at_end(opened.value(), size_limit + history_line_limit);
  if (!text) return text.error();
  std::vector<HistoryEntry> entries = parse_history(text.value());
  // The oldest stand first, so with 5 entries and a count of 2 the first 3 go.
  if (entries.size() > count) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
  return entries;
}

std::string_view install_action(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  if (!from) return change::install;
  // Only equality is tested, so a lower version, or a new one that is not known, also counts as an
  // update.
  return from == to ? change::reinstall : change::update;
}

Result<std::optional<std::string>> read_installed_version(const Places& places, std::string_view plugin_slug) {
  auto manifest = load_manifest(places);
  if (!manifest) return manifest.error();
  const std::string files = base_slug(plugin_slug);
  const InstalledPluginRecord* found = nullptr;
  for (const InstalledPluginRecord& record : manifest.value()) {
    // The plug-in's own record wins wherever it stands in the manifest, so the search goes on
    // after a record that merely shares the base slug; the first such one is the fallback.
    if (record.plugin_slug == plugin_slug) return std::optional(record.version);
    if (!found && base_slug(record.plugin_slug) == files) found = &record;
  }
  return found ? std::optional(found->version) : std::nullopt;
}

// An unreadable manifest looks the same here as a plug-in not installed. A caller that must tell
// them apart, as the downgrade check in install.cpp does, needs read_installed_version.
std::optional<std::string> installed_version(const Places& places, std::string_view plugin_slug) {
  auto version = read_installed_version(places, plugin_slug);
  return version ? version.value() : std::nullopt;
}

void note_change(const std::filesystem::path& file, const Change& change, const Error* failure) {
  // The time is that of this call, made once the outcome is known, not that of the change's start.
  const HistoryEntry entry{now_iso_utc(),
                           std::string(change.front_end),
                           std::string(change.action),
                           base_slug(change.plugin),
                           change.from,
                           change.to,
                           failure ? failure->message : std::string(change_ok)};
  if (auto written = append_history(file, entry); !written)
    log::write(log::app_target, log::Level::Warn, "could not write the history: " + written.error().message);
}

std::string history_line(const HistoryEntry& entry) {
  // The first 19 characters leave out any fraction and the Z, and the T at index 10 becomes a
  // blank. The length test guards entries whose time is shorter.
  std::string when = entry.time.substr(0, 19);
  if (when.size() > 10) when[10] = ' ';
  std::string line = when + "  " + entry.front_end;
  // Pads the front end to a column of 9: "window" gets 3 blanks, "program" 2. Capping the length
  // at 8 leaves at least one blank after a longer name and keeps the subtraction from wrapping.
  line.resize(line.size() + 9 - std::min<std::size_t>(entry.front_end.size(), 8), ' ');
  line += entry.action;
  // The same with a column of 13: "update" gets 7 blanks, "pack import" 2.
  line.resize(line.size() + 13 - std::min<std::size_t>(entry.action.size(), 12), ' ');
  return line + entry.plugin + "  " + entry.from.value_or("-") + " → " + entry.to.value_or("-") + "  " + entry.result;
}

}  // namespace ta::plugins
