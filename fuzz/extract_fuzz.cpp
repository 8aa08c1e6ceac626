// Arbitrary bytes as a package: extraction may refuse them, but must never
// crash, write anything outside its destination folder or make a link.
//
// The destination sits three folders below the scratch folder, so a name that
// climbs out by up to three steps lands where the check below sees it; a name
// the safety rule accepts must also stay inside by its own spelling, which
// catches any climb however far. Archives with many entries or a large
// declared size are skipped, as they would slow the runs down; the rest go
// through the real extraction, worker threads included.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "archive/zip_extract.hpp"
#include "scratch_folder.hpp"

namespace fs = std::filesystem;

namespace {

constexpr zip_int64_t max_entries = 64;
constexpr zip_uint64_t max_declared_bytes = 8 * 1024 * 1024;

struct Layout {
  fs::path scratch;
  fs::path destination;
};

const Layout& layout() {
  static const Layout made = [] {
    const fs::path scratch = ta::fuzzing::scratch_folder("extract");
    return Layout{scratch, scratch / "a" / "b" / "c" / "extracted"};
  }();
  return made;
}

bool inside(const fs::path& folder, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Whether the archive is worth extracting; aborts when the safety rule lets a
// name through that leaves the destination.
bool worth_extracting(std::string_view bytes, const fs::path& destination) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return true;  // the refusal is worth running too
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  bool worth = count <= max_entries;
  zip_uint64_t declared = 0;
  for (zip_int64_t index = 0; worth && index < count; ++index) {
    zip_stat_t info;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &info) == 0 && (info.valid & ZIP_STAT_SIZE))
      declared += info.size;
    worth = declared <= max_declared_bytes;
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), 0);
    if (name && ta::archive::is_safe_entry_name(name) && !inside(destination, destination / name))
      std::abort();  // the rule accepted a name that leaves the destination
  }
  zip_discard(archive);
  return worth;
}

// The scratch folder must hold exactly the chain of folders down to the
// destination, and the destination no symbolic link.
void check_nothing_escaped(const Layout& where) {
  for (fs::path folder = where.destination.parent_path();; folder = folder.parent_path()) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const bool expected =
          where.destination.string().starts_with(entry.path().string() + "/") || entry.path() == where.destination;
      if (!expected || entry.is_symlink()) std::abort();  // something escaped the extraction folder
    }
    if (folder == where.scratch) break;
  }
  if (!fs::exists(where.destination)) return;
  for (const auto& entry : fs::recursive_directory_iterator(where.destination))
    if (entry.is_symlink()) std::abort();  // extraction makes no links
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Layout& where = layout();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!worth_extracting(bytes, where.destination)) return -1;  // keeps it out of the corpus

  fs::remove_all(where.destination);
  (void)ta::archive::extract_zip(bytes, where.destination);
  check_nothing_escaped(where);
  fs::remove_all(where.destination);
  return 0;
}
