/*
 * Builds small zip archives in memory, alters chosen fields and compares what read_zip_layout
 * answers with spans taken from the archive's own bytes. A layout holds the offset of the central
 * directory and a span (start, end, index) for each entry, and it is given only when the directory
 * lists the names passed in. Spans that overlap still come back as a layout; check_entries_apart
 * is the separate step that refuses them. A broken archive is answered with ErrorKind::Corrupt, a
 * failing reader with ErrorKind::Io.
 */
#include "archive/zip_layout.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <variant>

#include "support/zip_builder.hpp"

namespace ta::archive {
namespace {
using testing::central_field;
using testing::CentralField;
using testing::make_zip;
using testing::set_central_field;
using testing::ZipEntry;

// Signature 4, disk numbers 4, two entry counts 4, directory size 4, directory offset 4 and
// comment length 2 make 22 bytes. With an empty comment the record starts exactly this far before
// the end of the archive.
constexpr std::size_t end_record_size = 22;

// Reads from `bytes` as extraction reads from memory.
ArchiveReader reader_of(const std::string& bytes) {
  // The string is captured by reference, so it must outlive the reader.
  return [&bytes](std::uint64_t offset, std::size_t size) -> std::optional<std::string> {
    // Testing the offset first keeps the subtraction from wrapping. Of 100 bytes, 20 at offset 90
    // are refused because only 10 remain.
    if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
    return bytes.substr(offset, size);
  };
}

Result<ZipLayout> layout_of(const std::string& bytes, const EntryNames& names) {
  return read_zip_layout(reader_of(bytes), bytes.size(), names);
}

// Lowest byte first: 0x1234 in width 2 gives the bytes 34 12. Bits above the width are dropped.
std::string little_endian(std::uint64_t value, std::size_t width) {
  std::string bytes;
  for (std::size_t i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
  return bytes;
}

std::uint64_t field_of(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  // Starts at the last byte, the highest, and shifts it up as the lower ones follow, so 34 12
  // reads back as 0x1234. Without the cast, a byte from 0x80 up could be sign-extended over the
  // bits already read.
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// An end record for `entries` entries whose directory of `size` bytes starts at `offset`.
std::string end_record(std::uint64_t entries, std::uint64_t size, std::uint64_t offset) {
  return "PK\5\6" + little_endian(0, 4) + little_endian(entries, 2) + little_endian(entries, 2) +
         little_endian(size, 4) + little_endian(offset, 4) + little_endian(0, 2);
}

// `archive` (without a comment) with its end record moved to a ZIP64 end
// record and locator, its own fields all ones.
std::string as_zip64(const std::string& archive) {
  const std::string end = archive.substr(archive.size() - end_record_size);
  // Within the end record the total entry count lies at 10, the directory size at 12 and the
  // directory offset at 16.
  const std::uint64_t entries = field_of(end, 10, 2), size = field_of(end, 12, 4), offset = field_of(end, 16, 4);
  std::string bytes = archive.substr(0, archive.size() - end_record_size);
  // Taken before the record is appended, since the locator must hold the offset at which it
  // starts.
  const std::uint64_t zip64_end_at = bytes.size();
  // The record's size field leaves out the signature and itself: 56 - 12 = 44.
  bytes += "PK\6\6" + little_endian(44, 8) + little_endian(45, 2) + little_endian(45, 2) + little_endian(0, 4) +
           little_endian(0, 4) + little_endian(entries, 8) + little_endian(entries, 8) + little_endian(size, 8) +
           little_endian(offset, 8);
  bytes += "PK\6\7" + little_endian(0, 4) + little_endian(zip64_end_at, 8) + little_endian(1, 4);
  // All ones send a reader to the ZIP64 record for the true values, by way of the locator just
  // before this record.
  return bytes + end_record(0xffff, 0xffffffff, 0xffffffff);
}

TEST(ZipLayout, ReadsWhereEachEntryLiesOrFindsNoDirectoryThatListsTheNames) {
  const std::string plain =
      make_zip({ZipEntry("a.txt", std::string(100, 'a')).stored(), ZipEntry("b.txt", std::string(100, 'b')).stored()});
  const EntryNames names = {"a.txt", "b.txt"};
  // The entries tile the archive from its start up to the central directory.
  auto read = layout_of(plain, names);
  ASSERT_TRUE(read.ok()) << read.error().message;
  const ZipLayout& layout = read.value();
  const std::uint64_t directory_offset = field_of(plain, plain.size() - end_record_size + 16, 4);
  ASSERT_EQ(layout.directory_offset, directory_offset);
  ASSERT_EQ(layout.entries.size(), 2u);
  // Ends are exclusive, so the first entry's end equals the second's start. The last number is the
  // entry's index in the directory.
  EXPECT_EQ(layout.entries[0], (EntrySpan{0, layout.entries[1].start, 0}));
  EXPECT_EQ(layout.entries[1],
            (EntrySpan{central_field(plain, "b.txt", CentralField::LocalHeaderOffset), directory_offset, 1}));

  // The directory runs right up to the end record, so its size is what remains between the two.
  const std::uint64_t directory_size = plain.size() - end_record_size - directory_offset;
  const std::uint32_t a_offset = central_field(plain, "a.txt", CentralField::LocalHeaderOffset);
  const std::uint32_t a_stored = central_field(plain, "a.txt", CentralField::CompressedSize);
  // Expected when b's record points at a's local header: b takes over a's start and end but keeps
  // index 1.
  ZipLayout shared = layout;
  shared.entries[1].start = a_offset;
  shared.entries[1].end = layout.entries[0].end;
  // The end follows the declared size, not the start of the next entry, so 40 bytes more reach
  // into b's span and are still reported as a layout.
  ZipLayout longer = layout;
  longer.entries[0].end += 40;

  struct Case {
    std::string what;
    std::string archive;
    EntryNames names;
    std::variant<ZipLayout, std::string> answer;  // the layout, or the error's text
  };
  const std::string inconsistent = "Zip archive inconsistent";
  // The appended end record announces 5 entries against two names, so the search has to go on to
  // the earlier one. The directory cut short is declared 10 bytes smaller than its two records. An
  // empty archive is corrupt even though no names are expected.
  const Case cases[] = {
      {"the archive as written", plain, names, layout},
      {"a ZIP64 end record", as_zip64(plain), names, layout},
      {"a later end record that lists other entries", plain + end_record(5, 0, 0), names, layout},
      {"two records of one entry", set_central_field(plain, "b.txt", CentralField::LocalHeaderOffset, a_offset), names,
       shared},
      {"data declared longer than it is",
       set_central_field(plain, "a.txt", CentralField::CompressedSize, a_stored + 40), names, longer},
      {"other names than libzip read", plain, {"a.txt", "c.txt"}, inconsistent},
      {"a name libzip could not give", plain, {"a.txt", std::nullopt}, inconsistent},
      {"fewer entries than libzip read", plain, {"a.txt", "b.txt", "c.txt"}, inconsistent},
      {"a central directory cut short",
       plain.substr(0, plain.size() - end_record_size) + end_record(2, directory_size - 10, directory_offset), names,
       inconsistent},
      {"an entry pointing into the central directory",
       set_central_field(plain, "b.txt", CentralField::LocalHeaderOffset, static_cast<std::uint32_t>(directory_offset)),
       names, inconsistent},
      {"an entry pointing past the end",
       set_central_field(plain, "b.txt", CentralField::LocalHeaderOffset, static_cast<std::uint32_t>(plain.size())),
       names, inconsistent},
      {"fields all ones without a ZIP64 locator",
       plain.substr(0, plain.size() - end_record_size) + end_record(0xffff, 0, 0), names, inconsistent},
      {"no end record", plain.substr(0, plain.size() - end_record_size), names, inconsistent},
      {"nothing", "", {}, inconsistent},
  };
  for (const auto& c : cases) {
    auto answer = layout_of(c.archive, c.names);
    // get_if gives null when the case holds an error text, which selects the other branch.
    if (const auto* expected = std::get_if<ZipLayout>(&c.answer)) {
      ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error().message;
      EXPECT_EQ(answer.value(), *expected) << c.what;
    } else {
      ASSERT_FALSE(answer.ok()) << c.what;
      EXPECT_EQ(answer.error().kind, ErrorKind::Corrupt) << c.what;
      EXPECT_EQ(answer.error().message, std::get<std::string>(c.answer)) << c.what;
    }
  }
}

TEST(ZipLayout, UnreadableLastBytesAreAReadFailure) {
  // The reader below fails without touching errno, so this value has to reach the message. The
  // kind is Io, not Corrupt, because bytes that could not be read say nothing about the archive.
  errno = EIO;
  auto answer = read_zip_layout([](std::uint64_t, std::size_t) { return std::nullopt; }, 1000, {});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, ErrorKind::Io);
  EXPECT_EQ(answer.error().message, "Input/output error (os error 5)");
}

TEST(ZipLayout, EntriesMayTouchButNotShareBytes) {
  struct Case {
    std::string what;
    ZipLayout layout;
    std::string error;  // empty when the entries lie apart
  };
  // The entry that starts later is named first in the error, whatever its index: 40 to 100 and 0
  // to 41 share byte 40, giving "#0 overlaps #1". On equal starts the higher index comes first. An
  // end of 100 may touch a directory at 100, while 101 runs into it.
  const Case cases[] = {
      {"back to back, in any order", {100, {{50, 100, 0}, {0, 50, 1}}}, ""},
      {"no entries", {0, {}}, ""},
      {"one inside another", {100, {{0, 90, 0}, {10, 20, 1}}}, "entry #1 overlaps entry #0"},
      {"the earlier by place named second", {100, {{40, 100, 0}, {0, 41, 1}}}, "entry #0 overlaps entry #1"},
      {"one entry listed twice", {100, {{0, 50, 0}, {0, 50, 1}}}, "entry #1 overlaps entry #0"},
      {"data running into the directory", {100, {{0, 50, 0}, {50, 101, 1}}}, "entry #1 overlaps the central directory"},
  };
  for (const auto& c : cases) {
    auto apart = check_entries_apart(c.layout);
    if (c.error.empty()) {
      EXPECT_TRUE(apart.ok()) << c.what << ": " << apart.error().message;
    } else {
      ASSERT_FALSE(apart.ok()) << c.what;
      EXPECT_EQ(apart.error().kind, ErrorKind::Corrupt) << c.what;
      EXPECT_EQ(apart.error().message, c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace ta::archive
