#include "archive/zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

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

// Copies the entry's content to a new (or emptied) file at `target`.
Result<void> write_entry(zip_file_t* entry, const fs::path& target, std::vector<char>& buffer) {
  const std::string shown = to_display_text(target.string());
  Stream output = open_stream(target, O_WRONLY | O_CREAT | O_TRUNC, "wb");
  if (!output) return io_error(std::string(create_file_failed) + shown, last_os_error_text());

  const std::string write_failed = std::string(write_file_failed) + shown;
  while (true) {
    const zip_int64_t count = zip_fread(entry, buffer.data(), buffer.size());
    // A CRC mismatch shows up here, at the end.
    if (count < 0) return error(ErrorKind::Corrupt, zip_file_strerror(entry)).within(write_failed);
    if (count == 0) break;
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

// Writes the archive's entries below `destination` (see extract_zip).
Result<void> extract_entries(zip_t* archive, const fs::path& destination) {
  std::error_code ec;
  std::vector<char> buffer(copy_buffer_size);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t number = 0; number < count; ++number) {
    const auto index = static_cast<zip_uint64_t>(number);
    const char* name = zip_get_name(archive, index, 0);
    Entry entry(name ? zip_fopen_index(archive, index, 0) : nullptr);
    if (!entry)
      return error(ErrorKind::Corrupt,
                   "failed to read zip entry #" + std::to_string(number) + ": " + zip_strerror(archive));
    if (!is_safe_entry_name(name)) continue;

    const fs::path target = destination / name;
    if (std::string_view(name).ends_with('/')) {
      fs::create_directories(target, ec);
      if (ec) return io_error(create_subfolder_failed, os_error_text(ec));
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return io_error(create_parent_failed, os_error_text(ec));
    if (auto written = write_entry(entry.get(), target, buffer); !written) return written;
  }
  return {};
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
  return extract_entries(opened.value().get(), destination);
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
  auto opened = open_package_archive(std::move(file), info.st_size);
  if (!opened) return opened.error().within(invalid_archive);
  return extract_entries(opened.value().get(), destination);
}

}  // namespace ta::archive
