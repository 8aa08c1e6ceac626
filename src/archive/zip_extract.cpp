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
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/extract_plan.hpp"
#include "archive/zip_layout.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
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
constexpr std::string_view unpacking_stopped = "unpacking stopped";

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
                         std::vector<char>& buffer, Sha256* digest) {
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
    if (digest) digest->update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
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

// The names libzip read for the archive's entries, in central-directory order.
EntryNames entry_names(zip_t* archive) {
  const auto count = static_cast<zip_uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive, 0), 0));
  EntryNames names;
  for (zip_uint64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    names.push_back(name ? std::optional<std::string>(name) : std::nullopt);
  }
  return names;
}

// Refuses an archive whose entries share bytes with one another or with the
// central directory, read by hand from the directory libzip read too.
Result<void> check_layout(const ArchiveReader& read, std::uint64_t archive_size, zip_t* archive) {
  auto layout = read_zip_layout(read, archive_size, entry_names(archive));
  if (!layout)
    return layout.error().within(layout.error().kind == ErrorKind::Io ? read_package_failed : invalid_archive);
  if (auto apart = check_entries_apart(std::move(layout.value())); !apart) return apart.error().within(invalid_archive);
  return {};
}

// Beyond its content, a file takes up to one block more than its size (files
// are stored in whole blocks, 4 KiB on common file systems) and its folder
// entry and inode take about as much: each entry is counted with this much more.
constexpr std::uint64_t room_per_entry = 8 * 1024;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

// The archive's entries and the sum of their declared unpacked sizes.
struct ArchiveTotals {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

ArchiveTotals archive_totals(zip_t* archive) {
  ArchiveTotals totals;
  totals.entries = static_cast<zip_uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive, 0), 0));
  for (zip_uint64_t index = 0; index < totals.entries; ++index) {
    zip_stat_t info;
    if (zip_stat_index(archive, index, 0, &info) == 0 && (info.valid & ZIP_STAT_SIZE))
      totals.bytes = saturating_add(totals.bytes, info.size);
  }
  return totals;
}

// Refuses the extraction when the entries' declared sizes, with room for each
// entry's blocks and inode, do not fit in the free space below `destination`.
// Writing never goes past the declared sizes (write_entry), so a package whose
// extraction fails here or later cannot fill the disk.
Result<void> check_room(const ArchiveTotals& totals, const fs::path& destination) {
  const std::uint64_t needed = saturating_add(totals.bytes, saturating_multiply(totals.entries, room_per_entry));
  auto free = free_space(destination);
  if (!free) return free.error().within(free_space_failed);
  if (needed > free.value()) return not_enough_space(needed, free.value(), destination);
  return {};
}

// Opens the same archive once more, for one more worker.
using ArchiveOpener = std::function<Result<Archive>()>;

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
  Extraction(const fs::path& destination, const UnpackWatch& watch, const ArchiveTotals& totals)
      : destination_(destination), watch_(watch), totals_(totals) {}

  void run(zip_t* archive, const std::vector<zip_uint64_t>& entries) {
    std::vector<char> buffer(copy_buffer_size);
    fs::path made_folder;  // the last parent folder made, so a run of siblings makes it once
    for (const zip_uint64_t index : entries) {
      if (failed_before(index)) return;
      if (stopped()) return fail(index, error(ErrorKind::Io, std::string(unpacking_stopped)));
      if (auto written = extract_entry(archive, index, buffer, made_folder); !written) {
        fail(index, written.error());
        return;
      }
      entry_done(archive, index);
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
    if (!watch_.file_written) return write_entry(entry.get(), info.size, target, buffer, nullptr);
    // The digest is taken from the bytes as they are written, while they are
    // still in the buffer: reading the file back would cost a second pass.
    Sha256 digest;
    if (auto written = write_entry(entry.get(), info.size, target, buffer, &digest); !written) return written;
    std::lock_guard lock(watch_mutex_);
    watch_.file_written(fs::path(name).lexically_normal().generic_string(), info.size, digest.hex_digest());
    return {};
  }

  bool stopped() {
    if (!watch_.stopped) return false;
    std::lock_guard lock(watch_mutex_);
    return watch_.stopped();
  }

  void entry_done(zip_t* archive, zip_uint64_t index) {
    if (!watch_.progress) return;
    zip_stat_t info;
    const std::uint64_t size =
        zip_stat_index(archive, index, 0, &info) == 0 && (info.valid & ZIP_STAT_SIZE) ? info.size : 0;
    std::lock_guard lock(watch_mutex_);
    entries_done_ += 1;
    bytes_done_ = saturating_add(bytes_done_, size);
    watch_.progress(entries_done_, totals_.entries, bytes_done_, totals_.bytes);
  }

  const fs::path& destination_;
  const UnpackWatch& watch_;
  const ArchiveTotals totals_;
  std::mutex mutex_;
  std::optional<std::pair<zip_uint64_t, Error>> failure_;
  std::mutex watch_mutex_;  // one watch call at a time
  std::uint64_t entries_done_ = 0;
  std::uint64_t bytes_done_ = 0;
};

// Writes the archive's entries below `destination` (see extract_zip), on as
// many threads as there are cores, up to four: inflating is most of the work.
// Each worker reads through an archive of its own.
Result<void> extract_entries(Archive first, const ArchiveOpener& open_again, const ArchiveReader& read,
                             std::uint64_t archive_size, const fs::path& destination, const UnpackWatch& watch) {
  if (auto apart = check_layout(read, archive_size, first.get()); !apart) return apart;
  const ArchiveTotals totals = archive_totals(first.get());
  if (auto room = check_room(totals, destination); !room) return room;
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  const auto lists = plan_workers(first.get(), cores);
  Extraction extraction(destination, watch, totals);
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
        helpers.push_back(start_thread("extraction", [&work_on, list] { work_on(list); }));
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
                         archive_bytes.size(), destination, {});
}

Result<void> unpack_package(const fs::path& package, const fs::path& destination, const UnpackWatch& watch) {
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
  return extract_entries(std::move(opened.value()), open_again, read, archive_size, destination, watch);
}

}  // namespace ta::archive
