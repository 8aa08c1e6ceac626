/*
 * Works out which bytes of a ZIP file each entry occupies and refuses archives where those ranges
 * meet. Reading goes from the end record to the central directory, and from there to each entry's
 * local header, through the caller's reader. The directory counts only if its names match the ones
 * passed in, which ties the spans to the entries libzip will unpack. The resulting layout then
 * goes to the overlap check.
 */
#include "archive/zip_layout.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "base/os_error.hpp"

namespace ta::archive {
namespace {

// The little-endian number of `width` bytes at `at` in `bytes` (which holds them).
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  // Starts at the last byte, the most significant: the bytes 34 12 give 0x1234.
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

constexpr std::string_view end_record_signature = "PK\5\6";
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
// A 32-bit field holding this value says that the real one is in a ZIP64 record.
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
  // The locator sits directly before the end record, so there must be room for it in front.
  if (at < zip64_locator_size) return std::nullopt;
  const auto locator = read(at - zip64_locator_size, zip64_locator_size);
  if (!locator || !locator->starts_with("PK\6\7")) return std::nullopt;
  const auto end = read(little_endian(*locator, 8, 8), zip64_end_record_size);
  if (!end || !end->starts_with("PK\6\6")) return std::nullopt;
  return CentralDirectory{little_endian(*end, 48, 8), little_endian(*end, 40, 8), little_endian(*end, 32, 8)};
}

// The spans of the entries the directory lists, in its order, provided their
// names are `names` (so libzip and this reading read one directory).
std::optional<std::vector<EntrySpan>> entry_spans(const ArchiveReader& read, const CentralDirectory& directory,
                                                  const EntryNames& names) {
  const std::uint64_t count = names.size();
  // The size check keeps the cast below from cutting the size short where size_t is 32 bits wide.
  if (directory.entries != count || directory.size > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  const auto headers = read(directory.offset, static_cast<std::size_t>(directory.size));
  if (!headers) return std::nullopt;
  std::vector<EntrySpan> spans;
  std::size_t at = 0;
  for (std::uint64_t index = 0; index < count; ++index) {
    // `at` never passes the end of `headers`, because the check of the variable parts below comes
    // before each advance; the subtraction therefore can't wrap.
    if (headers->size() - at < central_header_size || headers->compare(at, 4, "PK\1\2") != 0) return std::nullopt;
    const std::size_t name_size = little_endian(*headers, at + 28, 2);
    const std::size_t extra_size = little_endian(*headers, at + 30, 2);
    const std::size_t comment_size = little_endian(*headers, at + 32, 2);
    if (headers->size() - at - central_header_size < name_size + extra_size + comment_size) return std::nullopt;
    // libzip's names end at a NUL byte.
    std::string_view name(headers->data() + at + central_header_size, name_size);
    name = name.substr(0, name.find('\0'));
    if (!names[index] || name != *names[index]) return std::nullopt;

    // Fields too large for their place are in the ZIP64 extra block, in this order.
    std::uint64_t uncompressed = little_endian(*headers, at + 24, 4);
    std::uint64_t compressed = little_endian(*headers, at + 20, 4);
    std::uint64_t local_offset = little_endian(*headers, at + 42, 4);
    const std::string_view extra(headers->data() + at + central_header_size + name_size, extra_size);
    // Each extra block is a 2-byte id, a 2-byte size and that many bytes of data.
    for (std::size_t field = 0; field + 4 <= extra.size();) {
      const std::size_t field_size = little_endian(extra, field + 2, 2);
      if (little_endian(extra, field, 2) == 1) {
        // substr stops at the end of `extra`, so a block claiming more than is there comes out
        // short and fails the size check below.
        const std::string_view zip64 = extra.substr(field + 4, field_size);
        std::size_t next = 0;
        // Only full fields have a place in the block. If just the offset is full, it is at byte 0;
        // if the compressed size is full too, the offset is at byte 8.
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
    // The local header has name and extra lengths of its own, which may differ from the central
    // ones. With an offset of 100, a 5-byte name, no extra and 20 compressed bytes, data starts at
    // 135 and the span ends at 155.
    const std::uint64_t data_start =
        local_offset + local_header_size + little_endian(*local, 26, 2) + little_endian(*local, 28, 2);
    // A sum that wrapped would give a small end and hide an overlap.
    if (compressed > std::numeric_limits<std::uint64_t>::max() - data_start) return std::nullopt;
    spans.push_back({local_offset, data_start + compressed, index});
    at += central_header_size + name_size + extra_size + comment_size;
  }
  return spans;
}

}  // namespace

Result<ZipLayout> read_zip_layout(const ArchiveReader& read, std::uint64_t archive_size, const EntryNames& names) {
  // The end record is followed by a comment of at most 0xffff bytes.
  const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(archive_size, end_record_size + 0xffff));
  const auto tail = read(archive_size - tail_size, tail_size);
  if (!tail) return error(ErrorKind::Io, last_os_error_text());
  // Searches backwards, since the signature bytes may also occur by chance, for instance in the
  // comment. A candidate that leads to no matching directory is passed over for the next one
  // towards the front. At 0 the search must stop: `at - 1` would wrap to npos and start again from
  // the end.
  for (std::size_t at = tail->rfind(end_record_signature); at != tail->npos;
       at = at == 0 ? tail->npos : tail->rfind(end_record_signature, at - 1)) {
    if (tail->size() - at < end_record_size) continue;
    // `at` counts from the start of the tail, while the locator is found by its place in the whole
    // archive.
    const auto directory = directory_of(read, archive_size - tail_size + at, std::string_view(*tail).substr(at));
    if (!directory) continue;
    if (auto spans = entry_spans(read, *directory, names)) return ZipLayout{directory->offset, std::move(*spans)};
  }
  return error(ErrorKind::Corrupt, "Zip archive inconsistent");
}

// Takes the layout by value because it reorders the spans; each keeps its index so that messages
// name the entry's place in the directory.
Result<void> check_entries_apart(ZipLayout layout) {
  std::vector<EntrySpan>& spans = layout.entries;
  std::ranges::sort(spans, {}, &EntrySpan::start);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const EntrySpan& span = spans[i];
    const std::string entry = "entry #" + std::to_string(span.index);
    // Comparing neighbours is enough: once sorted by start, spans that each begin at or after the
    // previous end can't meet an earlier one. Spans 0-50 and 40-90 fail, 0-50 and 50-90 pass, as
    // the end is exclusive.
    if (i > 0 && span.start < spans[i - 1].end)
      return error(ErrorKind::Corrupt, entry + " overlaps entry #" + std::to_string(spans[i - 1].index));
    if (span.end > layout.directory_offset) return error(ErrorKind::Corrupt, entry + " overlaps the central directory");
  }
  return {};
}

}  // namespace ta::archive
