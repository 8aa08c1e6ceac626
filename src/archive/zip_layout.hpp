#pragma once
// The layout of a ZIP archive read by hand, beside libzip: where its central
// directory lies and which bytes each entry's local header and stored data
// take. Extraction uses it to refuse archives whose entries share stored bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ta::archive {

// Reads `size` bytes at `offset` of the archive; nothing when they are not all there.
using ArchiveReader = std::function<std::optional<std::string>(std::uint64_t offset, std::size_t size)>;

// The bytes one entry takes before the central directory: its local header,
// name, extra field and stored data.
struct EntrySpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t index = 0;  // its place in the central directory

  bool operator==(const EntrySpan&) const = default;
};

struct ZipLayout {
  std::uint64_t directory_offset = 0;  // where the central directory begins
  std::vector<EntrySpan> entries;      // in central-directory order

  bool operator==(const ZipLayout&) const = default;
};

// The entry names libzip read, in central-directory order; nothing for one it
// could not give.
using EntryNames = std::vector<std::optional<std::string>>;

// The layout of the `archive_size` bytes behind `read` whose central directory
// lists exactly `names`, in their order (so libzip and this reading agree on
// the entries). End records are searched from the back, through the ZIP64
// locator when a record's fields are full; the first whose directory lists
// `names` wins. Errors: "{error}" (Io, errno's text) when the archive's last
// bytes cannot be read, "Zip archive inconsistent" (Corrupt, libzip's words)
// when no end record describes such a directory.
Result<ZipLayout> read_zip_layout(const ArchiveReader& read, std::uint64_t archive_size, const EntryNames& names);

// Refuses a layout whose entries share bytes with one another or with the
// central directory: the same compressed data listed many times over is how a
// small archive claims an enormous unpacked size. Errors (Corrupt):
// "entry #{a} overlaps entry #{b}", "entry #{a} overlaps the central directory".
Result<void> check_entries_apart(ZipLayout layout);

}  // namespace ta::archive
