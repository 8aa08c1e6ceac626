#include "archive/zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace ta::archive {
namespace fs = std::filesystem;
namespace {

struct ArchiveDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDeleter>;

struct EntryDeleter {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryDeleter>;

struct StreamDeleter {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamDeleter>;

// What the page shows when extraction fails: each is followed by ": {reason}".
constexpr std::string_view open_package_failed = "failed to open downloaded zip";
constexpr std::string_view read_package_failed = "failed to read downloaded zip";
constexpr std::string_view clear_folder_failed = "failed to clear previous extraction directory";
constexpr std::string_view create_folder_failed = "failed to create extraction directory";
constexpr std::string_view invalid_archive = "invalid zip file";
constexpr std::string_view create_subfolder_failed = "failed to create extraction subdirectory";
constexpr std::string_view create_parent_failed = "failed to create extraction parent directory";
constexpr std::string_view free_space_failed = "failed to read the free space of the extraction directory";
// These two are followed by the file's path, then ": {reason}".
constexpr std::string_view create_file_failed = "failed to create extracted file ";
constexpr std::string_view write_file_failed = "failed to write extracted file ";

Error io_error(std::string_view lead, std::string reason) {
  return error(ErrorKind::Io, std::move(reason)).within(lead);
}

// Entries are copied through this much memory, whatever their size.
constexpr std::size_t copy_buffer_size = 64 * 1024;

// Opens a stream on `path` whose descriptor is not inherited by the host tools
// other threads start. Errors leave errno set.
Stream open_stream(const fs::path& path, int flags, const char* mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, mode);
  if (!stream) {
    const int code = errno;
    ::close(fd);
    errno = code;
  }
  return Stream(stream);
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Opens the archive over `bytes` without copying them; they must outlive it.
Result<Archive> open_archive(std::string_view bytes) {
  // libzip takes no bytes at all for an empty archive; a ZIP file always has
  // at least its end record.
  if (bytes.empty()) return error(ErrorKind::Corrupt, zip_error_text(ZIP_ER_NOZIP));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return ta::error(ErrorKind::Corrupt, text);
  }
  return Archive(archive);
}

// Copies the entry's content to a new (or emptied) file at `target`. Content
// beyond the `declared_size` the central directory gives is refused before it
// is written: the free-space check counted only that much.
Result<void> write_entry(zip_file_t* entry, std::uint64_t declared_size, const fs::path& target,
                         std::vector<char>& buffer) {
  const std::string shown = to_display_text(target.string());
  Stream output = open_stream(target, O_WRONLY | O_CREAT | O_TRUNC, "wb");
  if (!output) return io_error(std::string(create_file_failed) + shown, last_os_error_text());

  const std::string write_failed = std::string(write_file_failed) + shown;
  std::uint64_t written = 0;
  while (true) {
    const zip_int64_t count = zip_fread(entry, buffer.data(), buffer.size());
    // A CRC mismatch shows up here, at the end.
    if (count < 0) return error(ErrorKind::Corrupt, zip_file_strerror(entry)).within(write_failed);
    if (count == 0) break;
    written += static_cast<std::uint64_t>(count);
    if (written > declared_size)
      return error(ErrorKind::Corrupt,
                   "content is larger than the declared " + std::to_string(declared_size) + " bytes")
          .within(write_failed);
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(count), output.get()) != static_cast<std::size_t>(count))
      return io_error(write_failed, last_os_error_text());
  }
  // Closing flushes, so a full disk may only show up here.
  if (std::fclose(output.release()) != 0) return io_error(write_failed, last_os_error_text());
  return {};
}

// Opens the archive in the package file of `size` bytes, which libzip then
// reads as it needs. An empty file is refused as an empty buffer is.
Result<Archive> open_package_archive(UniqueFd package, off_t size) {
  if (size == 0) return error(ErrorKind::Corrupt, zip_error_text(ZIP_ER_NOZIP));
  int code = 0;
  zip_t* archive = zip_fdopen(package.get(), ZIP_RDONLY, &code);
  if (!archive) return error(ErrorKind::Corrupt, zip_error_text(code));
  package.release();  // the archive closes it
  return Archive(archive);
}

// Reads `size` bytes at `offset` of the archive; nothing when they are not all there.
using ArchiveReader = std::function<std::optional<std::string>(std::uint64_t offset, std::size_t size)>;

// The little-endian number of `width` bytes at `at` in `bytes` (which holds them).
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

constexpr std::string_view end_record_signature = "PK\5\6";
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::uint32_t zip64_marker = 0xffffffff;

// Where the central directory lies and how many entries it holds.
struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

// The central directory an end record at `at` describes, following the ZIP64
// locator before it when the record's own fields are full.
std::optional<CentralDirectory> directory_of(const ArchiveReader& read, std::uint64_t at, std::string_view record) {
  CentralDirectory directory{little_endian(record, 16, 4), little_endian(record, 12, 4), little_endian(record, 10, 2)};
  if (directory.offset != zip64_marker && directory.size != zip64_marker && directory.entries != 0xffff)
    return directory;
  if (at < zip64_locator_size) return std::nullopt;
  const auto locator = read(at - zip64_locator_size, zip64_locator_size);
  if (!locator || !locator->starts_with("PK\6\7")) return std::nullopt;
  const auto end = read(little_endian(*locator, 8, 8), zip64_end_record_size);
  if (!end || !end->starts_with("PK\6\6")) return std::nullopt;
  return CentralDirectory{little_endian(*end, 48, 8), little_endian(*end, 40, 8), little_endian(*end, 32, 8)};
}

// The bytes one entry takes before the central directory: its local header,
// name, extra field and stored data.
struct EntrySpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  zip_uint64_t index = 0;
};

// The spans of the entries the directory lists, in its order, provided their
// names are the ones libzip read for `archive` (so both read one directory).
std::optional<std::vector<EntrySpan>> entry_spans(const ArchiveReader& read, const CentralDirectory& directory,
                                                  zip_t* archive) {
  const auto count = static_cast<zip_uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive, 0), 0));
  if (directory.entries != count || directory.size > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  const auto headers = read(directory.offset, static_cast<std::size_t>(directory.size));
  if (!headers) return std::nullopt;
  std::vector<EntrySpan> spans;
  std::size_t at = 0;
  for (zip_uint64_t index = 0; index < count; ++index) {
    if (headers->size() - at < central_header_size || headers->compare(at, 4, "PK\1\2") != 0) return std::nullopt;
    const std::size_t name_size = little_endian(*headers, at + 28, 2);
    const std::size_t extra_size = little_endian(*headers, at + 30, 2);
    const std::size_t comment_size = little_endian(*headers, at + 32, 2);
    if (headers->size() - at - central_header_size < name_size + extra_size + comment_size) return std::nullopt;
    // libzip's names end at a NUL byte.
    std::string_view name(headers->data() + at + central_header_size, name_size);
    name = name.substr(0, name.find('\0'));
    const char* libzip_name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!libzip_name || name != libzip_name) return std::nullopt;

    // Fields too large for their place are in the ZIP64 extra block, in this order.
    std::uint64_t uncompressed = little_endian(*headers, at + 24, 4);
    std::uint64_t compressed = little_endian(*headers, at + 20, 4);
    std::uint64_t local_offset = little_endian(*headers, at + 42, 4);
    const std::string_view extra(headers->data() + at + central_header_size + name_size, extra_size);
    for (std::size_t field = 0; field + 4 <= extra.size();) {
      const std::size_t field_size = little_endian(extra, field + 2, 2);
      if (little_endian(extra, field, 2) == 1) {
        const std::string_view zip64 = extra.substr(field + 4, field_size);
        std::size_t next = 0;
        for (std::uint64_t* value : {&uncompressed, &compressed, &local_offset}) {
          if (*value != zip64_marker) continue;
          if (zip64.size() < next + 8) return std::nullopt;
          *value = little_endian(zip64, next, 8);
          next += 8;
        }
      }
      field += 4 + field_size;
    }

    const auto local = read(local_offset, local_header_size);
    if (!local || !local->starts_with("PK\3\4")) return std::nullopt;
    const std::uint64_t data_start =
        local_offset + local_header_size + little_endian(*local, 26, 2) + little_endian(*local, 28, 2);
    if (compressed > std::numeric_limits<std::uint64_t>::max() - data_start) return std::nullopt;
    spans.push_back({local_offset, data_start + compressed, index});
    at += central_header_size + name_size + extra_size + comment_size;
  }
  return spans;
}

// Refuses an archive whose entries share bytes with one another or with the
// central directory: the same compressed data listed many times over is how a
// small archive claims an enormous unpacked size. The end record is searched
// from the back; the first one whose directory matches what libzip read wins.
Result<void> check_entries_apart(const ArchiveReader& read, std::uint64_t archive_size, zip_t* archive) {
  // The end record is followed by a comment of at most 0xffff bytes.
  const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(archive_size, end_record_size + 0xffff));
  const auto tail = read(archive_size - tail_size, tail_size);
  if (!tail) return error(ErrorKind::Io, last_os_error_text()).within(read_package_failed);
  std::optional<std::vector<EntrySpan>> spans;
  CentralDirectory directory;
  for (std::size_t at = tail->rfind(end_record_signature); !spans && at != tail->npos;
       at = at == 0 ? tail->npos : tail->rfind(end_record_signature, at - 1)) {
    if (tail->size() - at < end_record_size) continue;
    const auto found = directory_of(read, archive_size - tail_size + at, std::string_view(*tail).substr(at));
    if (!found) continue;
    directory = *found;
    spans = entry_spans(read, directory, archive);
  }
  if (!spans) return error(ErrorKind::Corrupt, zip_error_text(ZIP_ER_INCONS)).within(invalid_archive);

  std::ranges::sort(*spans, {}, &EntrySpan::start);
  for (std::size_t i = 0; i < spans->size(); ++i) {
    const EntrySpan& span = (*spans)[i];
    const std::string entry = "entry #" + std::to_string(span.index);
    if (i > 0 && span.start < (*spans)[i - 1].end)
      return error(ErrorKind::Corrupt, entry + " overlaps entry #" + std::to_string((*spans)[i - 1].index))
          .within(invalid_archive);
    if (span.end > directory.offset)
      return error(ErrorKind::Corrupt, entry + " overlaps the central directory").within(invalid_archive);
  }
  return {};
}

// Beyond its content, a file takes up to one block more than its size (files
// are stored in whole blocks, 4 KiB on common file systems) and its folder
// entry and inode take about as much: each entry is counted with this much more.
constexpr std::uint64_t room_per_entry = 8 * 1024;

// Refuses the extraction when the entries' declared sizes, with room for each
// entry's blocks and inode, do not fit in the free space below `destination`.
// Writing never goes past the declared sizes (write_entry), so a package whose
// extraction fails here or later cannot fill the disk.
Result<void> check_room(zip_t* archive, const fs::path& destination) {
  const auto count = static_cast<zip_uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive, 0), 0));
  std::uint64_t needed = 0;
  const auto add = [&](std::uint64_t bytes) {
    needed = bytes > std::numeric_limits<std::uint64_t>::max() - needed ? std::numeric_limits<std::uint64_t>::max()
                                                                         : needed + bytes;
  };
  for (zip_uint64_t index = 0; index < count; ++index) {
    zip_stat_t info;
    if (zip_stat_index(archive, index, 0, &info) == 0 && (info.valid & ZIP_STAT_SIZE)) add(info.size);
    add(room_per_entry);
  }
  auto free = free_space(destination);
  if (!free) return free.error().within(free_space_failed);
  if (needed > free.value()) return not_enough_space(needed, free.value(), destination);
  return {};
}

// Opens the same archive once more, for one more worker.
using ArchiveOpener = std::function<Result<Archive>()>;

}  // namespace

std::optional<std::vector<std::string>> folded_entry_steps(std::string_view name) {
  std::vector<std::string> steps;
  while (!name.empty()) {
    const auto slash = name.find('/');
    std::string step(name.substr(0, slash));
    name = slash == name.npos ? std::string_view() : name.substr(slash + 1);
    if (step == "..") return std::nullopt;
    if (step.empty() || step == ".") continue;
    if (std::ranges::any_of(step, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return std::nullopt;
    steps.push_back(ascii_lower(step));
  }
  return steps;
}

namespace {

// The first `count` steps, each followed by "/".
std::string joined(const std::vector<std::string>& steps, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) (path += steps[i]) += '/';
  return path;
}

// Splits the entry numbers among up to `workers` lists, each in central-
// directory order. Entries that may write the same file share a list, so the
// later of two names still wins. When one entry's file may be another's
// folder, or a safe name steps back up, the order between different names
// matters and a single list keeps it. Lists are balanced by unpacked size.
std::vector<std::vector<zip_uint64_t>> plan_workers(zip_t* archive, unsigned workers) {
  const auto count = static_cast<zip_uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive, 0), 0));
  std::map<std::string, std::pair<zip_uint64_t, std::vector<zip_uint64_t>>> files;  // size and entries
  std::set<std::string> folders;
  std::vector<zip_uint64_t> folder_entries;
  bool order_matters = false;
  for (zip_uint64_t index = 0; index < count && !order_matters; ++index) {
    zip_stat_t info;
    const char* name = zip_get_name(archive, index, 0);
    const auto steps = name ? folded_entry_steps(name) : std::nullopt;
    if (!steps || steps->empty() || zip_stat_index(archive, index, 0, &info) != 0) {
      // Nameless, skipped or failing: on its own, in its turn.
      order_matters = name && (!steps || !steps->empty()) && is_safe_entry_name(name);
      files["#" + std::to_string(index)].second.push_back(index);
      continue;
    }
    const bool folder = std::string_view(name).ends_with('/');
    for (std::size_t depth = 1; depth < steps->size() + (folder ? 1 : 0); ++depth)
      folders.insert(joined(*steps, depth));
    if (folder) {
      folder_entries.push_back(index);
      continue;
    }
    auto& file = files[joined(*steps, steps->size())];
    file.first += info.valid & ZIP_STAT_SIZE ? info.size : 0;
    file.second.push_back(index);
  }
  for (const auto& [path, file] : files) order_matters = order_matters || folders.contains(path);
  if (order_matters || workers < 2) {
    std::vector<zip_uint64_t> all(count);
    for (zip_uint64_t index = 0; index < count; ++index) all[index] = index;
    return {all};
  }

  // Folder entries make no file; the first list creates them, in order.
  std::vector<std::vector<zip_uint64_t>> lists(workers);
  lists[0] = std::move(folder_entries);
  // Largest first, each to the lightest list.
  std::vector<const std::pair<zip_uint64_t, std::vector<zip_uint64_t>>*> by_size;
  for (const auto& entry : files) by_size.push_back(&entry.second);
  std::ranges::stable_sort(by_size, std::greater{}, [](const auto* file) { return file->first; });
  std::vector<zip_uint64_t> load(workers);
  for (const auto* file : by_size) {
    const auto lightest = static_cast<std::size_t>(std::ranges::min_element(load) - load.begin());
    load[lightest] += file->first;
    lists[lightest].insert(lists[lightest].end(), file->second.begin(), file->second.end());
  }
  for (auto& list : lists) std::ranges::sort(list);
  return lists;
}

// `folder` without its last steps while they are "." or "..": the same
// folders to make. Given a path ending in one of those, create_directories may
// read past its list of folders to make when another worker makes the folder
// meanwhile.
fs::path without_trailing_dots(fs::path folder) {
  while (folder.has_relative_path() &&
         (folder.filename() == "." || folder.filename() == ".." || folder.filename().empty()))
    folder = folder.parent_path();
  return folder;
}

// Writes the listed entries below `destination`, stopping at its first failure
// or once an earlier entry has failed elsewhere.
class Extraction {
 public:
  explicit Extraction(const fs::path& destination) : destination_(destination) {}

  void run(zip_t* archive, const std::vector<zip_uint64_t>& entries) {
    std::vector<char> buffer(copy_buffer_size);
    fs::path made_folder;  // the last parent folder made, so a run of siblings makes it once
    for (const zip_uint64_t index : entries) {
      if (failed_before(index)) return;
      if (auto written = extract_entry(archive, index, buffer, made_folder); !written) {
        fail(index, written.error());
        return;
      }
    }
  }

  void fail(zip_uint64_t index, Error error) {
    std::lock_guard lock(mutex_);
    if (failure_ && failure_->first < index) return;
    failure_.emplace(index, std::move(error));
  }

  // The failure of the earliest entry that failed, as a single pass would have
  // met it first.
  Result<void> result() {
    if (failure_) return failure_->second;
    return {};
  }

 private:
  bool failed_before(zip_uint64_t index) {
    std::lock_guard lock(mutex_);
    return failure_ && failure_->first < index;
  }

  Result<void> extract_entry(zip_t* archive, zip_uint64_t index, std::vector<char>& buffer, fs::path& made_folder) {
    const char* name = zip_get_name(archive, index, 0);
    Entry entry(name ? zip_fopen_index(archive, index, 0) : nullptr);
    if (!entry)
      return error(ErrorKind::Corrupt,
                   "failed to read zip entry #" + std::to_string(index) + ": " + zip_strerror(archive));
    if (!is_safe_entry_name(name)) return {};

    std::error_code ec;
    const fs::path target = destination_ / name;
    if (std::string_view(name).ends_with('/')) {
      fs::create_directories(without_trailing_dots(target), ec);
      if (ec) return io_error(create_subfolder_failed, os_error_text(ec));
      return {};
    }
    if (target.parent_path() != made_folder) {
      fs::create_directories(without_trailing_dots(target.parent_path()), ec);
      if (ec) return io_error(create_parent_failed, os_error_text(ec));
      made_folder = target.parent_path();
    }
    zip_stat_t info;
    if (zip_stat_index(archive, index, 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE))
      return error(ErrorKind::Corrupt,
                   "failed to read zip entry #" + std::to_string(index) + ": " + zip_strerror(archive));
    return write_entry(entry.get(), info.size, target, buffer);
  }

  const fs::path& destination_;
  std::mutex mutex_;
  std::optional<std::pair<zip_uint64_t, Error>> failure_;
};

// Writes the archive's entries below `destination` (see extract_zip), on as
// many threads as there are cores, up to four: inflating is most of the work.
// Each worker reads through an archive of its own.
Result<void> extract_entries(Archive first, const ArchiveOpener& open_again, const ArchiveReader& read,
                             std::uint64_t archive_size, const fs::path& destination) {
  if (auto apart = check_entries_apart(read, archive_size, first.get()); !apart) return apart;
  if (auto room = check_room(first.get(), destination); !room) return room;
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  const auto lists = plan_workers(first.get(), cores);
  Extraction extraction(destination);
  const auto work_on = [&](std::size_t list) {
    auto archive = open_again();
    if (!archive) return extraction.fail(lists[list].front(), archive.error());
    extraction.run(archive.value().get(), lists[list]);
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t list = 1; list < lists.size(); ++list) {
      if (lists[list].empty()) continue;
      try {
        helpers.emplace_back(work_on, list);
      } catch (const std::system_error&) {
        work_on(list);  // no thread to be had: this one does the work
      }
    }
    extraction.run(first.get(), lists[0]);
  }
  return extraction.result();
}

Result<void> create_destination(const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return io_error(create_folder_failed, os_error_text(ec));
  return {};
}

}  // namespace

bool is_safe_entry_name(std::string_view name) {
  if (name.find('\0') != name.npos || name.starts_with('/')) return false;
  std::size_t depth = 0;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view component = name.substr(0, slash);
    name = slash == name.npos ? std::string_view() : name.substr(slash + 1);
    // "a//b" is "a/b" to the file system, so an empty component is no step down.
    if (component.empty() || component == ".") continue;
    if (component != "..")
      ++depth;
    else if (depth-- == 0)
      return false;
  }
  return true;
}

Result<void> extract_zip(std::string_view archive_bytes, const fs::path& destination) {
  if (auto created = create_destination(destination); !created) return created;
  auto opened = open_archive(archive_bytes);
  if (!opened) return opened.error().within(invalid_archive);
  const auto read = [&](std::uint64_t offset, std::size_t size) -> std::optional<std::string> {
    if (offset > archive_bytes.size() || size > archive_bytes.size() - offset) return std::nullopt;
    return std::string(archive_bytes.substr(offset, size));
  };
  return extract_entries(std::move(opened.value()), [&] { return open_archive(archive_bytes); }, read,
                         archive_bytes.size(), destination);
}

Result<void> unpack_package(const fs::path& package, const fs::path& destination) {
  UniqueFd file(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return io_error(open_package_failed, last_os_error_text());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return io_error(read_package_failed, last_os_error_text());
  std::error_code ec;
  fs::remove_all(destination, ec);
  if (ec) return io_error(clear_folder_failed, os_error_text(ec));
  if (auto created = create_destination(destination); !created) return created;
  // The layout checks read through a descriptor of their own; pread leaves the
  // file position libzip relies on alone.
  UniqueFd layout(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (!layout) return io_error(read_package_failed, last_os_error_text());
  const auto archive_size = static_cast<std::uint64_t>(info.st_size);
  const auto read = [&](std::uint64_t offset, std::size_t size) -> std::optional<std::string> {
    if (offset > archive_size || size > archive_size - offset) return std::nullopt;
    std::string bytes(size, '\0');
    for (std::size_t done = 0; done < size;) {
      const ssize_t count = ::pread(layout.get(), bytes.data() + done, size - done, static_cast<off_t>(offset + done));
      if (count <= 0) return std::nullopt;
      done += static_cast<std::size_t>(count);
    }
    return bytes;
  };
  auto opened = open_package_archive(std::move(file), info.st_size);
  if (!opened) return opened.error().within(invalid_archive);
  // Each worker opens the file anew: libzip moves the file position as it reads.
  const auto open_again = [&]() -> Result<Archive> {
    UniqueFd again(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!again) return io_error(open_package_failed, last_os_error_text());
    return open_package_archive(std::move(again), info.st_size);
  };
  return extract_entries(std::move(opened.value()), open_again, read, archive_size, destination);
}

}  // namespace ta::archive
