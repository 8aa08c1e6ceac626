/*
 * Builds ZIP archives in memory through libzip and then edits their raw bytes, so a test can have
 * archives that a normal writer would not produce. `make_zip` writes the entries into a libzip
 * buffer source and reads the finished bytes back once the archive is closed. The other functions
 * treat those bytes as a plain string: one pair reads and overwrites a number in an entry's
 * central directory record, and `patch_bytes` swaps text of equal length. Failures are thrown as
 * exceptions.
 */
#include "support/zip_builder.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>

namespace ta::testing {
namespace {

void check(bool ok, zip_t* archive, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + zip_strerror(archive));
}

std::string read_all(zip_source_t* source) {
  if (zip_source_open(source) != 0) throw std::runtime_error("cannot reopen the written archive");
  zip_source_seek(source, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(zip_source_tell(source)), '\0');
  zip_source_seek(source, 0, SEEK_SET);
  zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  return bytes;
}

// Where the central directory record of the entry `name` starts.
std::size_t central_record(std::string_view archive, std::string_view name) {
  // The fixed part of a record is 46 bytes; the name follows it, and its length is in bytes 28 and
  // 29, low byte first. The highest field offset, 42, plus four bytes ends exactly at 46, so a
  // record returned from here holds the whole field. Of two entries with the same name, the first
  // is found.
  constexpr std::size_t header_size = 46;
  for (auto at = archive.find("PK\1\2"); at != archive.npos; at = archive.find("PK\1\2", at + 1)) {
    if (archive.size() - at < header_size) break;
    const std::size_t name_size =
        static_cast<unsigned char>(archive[at + 28]) | static_cast<unsigned char>(archive[at + 29]) << 8;
    if (archive.substr(at + header_size, name_size) == name) return at;
  }
  throw std::invalid_argument("no central directory record for " + std::string(name));
}

}  // namespace

std::uint32_t central_field(std::string_view archive, std::string_view name, CentralField field) {
  const std::size_t at = central_record(archive, name) + static_cast<std::size_t>(field);
  std::uint32_t value = 0;
  // Little-endian, so the highest byte goes in first: 2C 01 00 00 gives 0, 0, 1, then 1 * 256 + 44
  // = 300.
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(archive[at + i]);
  return value;
}

std::string set_central_field(std::string archive, std::string_view name, CentralField field, std::uint32_t value) {
  const std::size_t at = central_record(archive, name) + static_cast<std::size_t>(field);
  for (std::size_t i = 0; i < 4; ++i) archive[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
  return archive;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error(zip_error_strerror(&error));
  zip_source_keep(target);  // still needed after zip_close to read the result

  for (const ZipEntry& entry : entries) {
    zip_int64_t index;
    if (entry.kind == ZipEntry::Kind::Directory) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the bytes with the caller. libzip reads them during `zip_close`, so
      // `entries` must stay unchanged until then.
      zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    }
    check(index >= 0, archive, "zip_file_add");
    const zip_uint64_t at = static_cast<zip_uint64_t>(index);
    if (entry.is_stored) check(zip_set_file_compression(archive, at, ZIP_CM_STORE, 0) == 0, archive, "store");
    if (entry.is_encrypted)
      check(zip_file_set_encryption(archive, at, ZIP_EM_TRAD_PKWARE, "secret") == 0, archive, "encrypt");
    if (entry.mtime) check(zip_file_set_mtime(archive, at, *entry.mtime, 0) == 0, archive, "mtime");
    if (entry.kind == ZipEntry::Kind::Symlink || entry.unix_mode) {
      const unsigned type = entry.kind == ZipEntry::Kind::Symlink ? S_IFLNK : S_IFREG;
      const unsigned mode = type | entry.unix_mode.value_or(0777);
      // The Unix mode sits in the upper 16 bits: a link with no mode of its own is 0120777, or
      // 0xA1FF, recorded as 0xA1FF0000.
      check(zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, mode << 16) == 0, archive, "mode");
    }
  }
  check(zip_close(archive) == 0, archive, "zip_close");
  std::string bytes = read_all(target);
  zip_source_free(target);
  return bytes;
}

std::string patch_bytes(std::string bytes, std::string_view from, std::string_view to) {
  if (from.size() != to.size()) throw std::invalid_argument("patches keep the length");
  // The search resumes behind the new text, so a match that the replacement itself forms is left
  // alone: "abb" with "ab" to "ca" ends as "cab".
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
    bytes.replace(at, from.size(), to);
  return bytes;
}

}  // namespace ta::testing
