#pragma once
// ZIP archives for tests, written with libzip in memory.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ta::testing {

struct ZipEntry {
  enum class Kind { File, Directory, Symlink };

  std::string name;
  std::string content;  // a symbolic link's content is its target
  Kind kind = Kind::File;
  bool stored = false;  // uncompressed, so a test can find and change the content bytes
  bool encrypted = false;
  std::optional<unsigned> unix_mode;  // permission bits recorded for the entry
};

// The archive's bytes, entries in the given order.
std::string make_zip(const std::vector<ZipEntry>& entries);

// `bytes` with every occurrence of `from` replaced by `to` (same length), for
// archives libzip would refuse to write: duplicate names, corrupted content.
std::string patch_bytes(std::string bytes, std::string_view from, std::string_view to);

}  // namespace ta::testing
