// Arbitrary bytes to the hand-written ZIP layout reader, with the entry names
// libzip reads from them (none when libzip refuses them): it must never read
// outside the bytes, and what it answers must hold together.
//
// A layout lists every name once, in order, and each span starts with a whole
// local header inside the archive, before a directory that lies inside it too.
// The check that entries lie apart must agree with a plain comparison of every
// pair of spans; when it passes, the stored bytes the entries claim fit in the
// archive, which is what keeps a small archive from claiming many times its size.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/zip_layout.hpp"

using ta::archive::EntryNames;
using ta::archive::EntrySpan;
using ta::archive::ZipLayout;

namespace {

constexpr std::uint64_t local_header_size = 30;

EntryNames names_libzip_reads(std::string_view bytes) {
  EntryNames names;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source && !bytes.empty() ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return names;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    names.push_back(name ? std::optional<std::string>(name) : std::nullopt);
  }
  zip_discard(archive);
  return names;
}

// Whether any two spans share a byte or one reaches into the directory.
bool any_overlap(const ZipLayout& layout) {
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const EntrySpan& one = layout.entries[i];
    if (one.end > layout.directory_offset) return true;
    for (std::size_t j = i + 1; j < layout.entries.size(); ++j) {
      const EntrySpan& other = layout.entries[j];
      if (one.start < other.end && other.start < one.end) return true;
    }
  }
  return false;
}

void check(const ZipLayout& layout, const EntryNames& names, std::uint64_t size) {
  if (layout.entries.size() != names.size() || layout.directory_offset > size) std::abort();
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const EntrySpan& span = layout.entries[i];
    if (span.index != i || span.start > size || size - span.start < local_header_size ||
        span.end < span.start + local_header_size)
      std::abort();  // a span that is not this entry's, or no whole local header
  }
  const bool apart = ta::archive::check_entries_apart(layout).ok();
  if (apart == any_overlap(layout)) std::abort();  // the check disagrees with comparing every pair
  if (!apart) return;
  std::uint64_t claimed = 0;
  for (const EntrySpan& span : layout.entries) claimed += span.end - span.start;
  if (claimed > layout.directory_offset) std::abort();  // entries that lie apart claim more than there is
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input, so a read past its end is caught.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const EntryNames names = names_libzip_reads(bytes);
  const auto read = [&](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
    if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
    return bytes.substr(offset, length);
  };
  auto layout = ta::archive::read_zip_layout(read, bytes.size(), names);
  if (layout) {
    check(layout.value(), names, bytes.size());
  } else if (layout.error().kind != ta::ErrorKind::Corrupt) {
    std::abort();  // bytes in memory are always there to read
  }
  return 0;
}
