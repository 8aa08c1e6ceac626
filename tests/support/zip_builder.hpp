#pragma once
// ZIP archives for tests, written with libzip in memory.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ta::testing {

struct ZipEntry {
  enum class Kind { File, Directory, Symlink };

  // A symbolic link's content is its target.
  ZipEntry(std::string name, std::string content = {}, Kind kind = Kind::File)
      : name(std::move(name)), content(std::move(content)), kind(kind) {}

  // Uncompressed, so a test can find and change the content bytes.
  ZipEntry& stored() {
    is_stored = true;
    return *this;
  }
  ZipEntry& encrypted() {
    is_encrypted = true;
    return *this;
  }
  // Permission bits and modification time recorded for the entry.
  ZipEntry& mode(unsigned bits) {
    unix_mode = bits;
    return *this;
  }
  ZipEntry& modified(std::time_t time) {
    mtime = time;
    return *this;
  }

  std::string name;
  std::string content;
  Kind kind;
  bool is_stored = false;
  bool is_encrypted = false;
  std::optional<unsigned> unix_mode;
  std::optional<std::time_t> mtime;
};

// The archive's bytes, entries in the given order.
std::string make_zip(const std::vector<ZipEntry>& entries);

// `bytes` with every occurrence of `from` replaced by `to` (same length), for
// archives libzip would refuse to write: duplicate names, corrupted content.
std::string patch_bytes(std::string bytes, std::string_view from, std::string_view to);

// 32-bit fields of an entry's central directory record, by their offset in it.
enum class CentralField : std::size_t { CompressedSize = 20, UncompressedSize = 24, LocalHeaderOffset = 42 };

// A field of the central directory record of the entry named `name`.
std::uint32_t central_field(std::string_view archive, std::string_view name, CentralField field);

// `archive` with that field set to `value`, for archives that lie about their
// entries: sizes they do not have, entries that share stored bytes.
std::string set_central_field(std::string archive, std::string_view name, CentralField field, std::uint32_t value);

}  // namespace ta::testing
