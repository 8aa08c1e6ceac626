// Arbitrary text as a paused download's record, partial.json in a cache
// folder: the reader may refuse it, but what it accepts is a record as the
// manager writes one (for this folder, a one-component file name, a digest,
// a validator that cannot break a request header), and it survives being
// written and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "plugins/paused.hpp"
#include "scratch_folder.hpp"

using namespace ta;
using namespace ta::plugins;

namespace {

bool is_as_written(const PartialRecord& record) {
  const bool header_text =
      !record.validator || record.validator->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
  return record.plugin_slug == "delay" && check_path_component("filename", record.filename).ok() &&
         is_hex_sha256(ascii_lower(record.expected_sha256)) && header_text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    std::filesystem::path made = ta::fuzzing::scratch_folder("partial") / "delay";
    std::filesystem::create_directory(made);
    return made;
  }();
  if (!write_file_atomic(folder / "partial.json", std::string_view(reinterpret_cast<const char*>(data), size)))
    std::abort();
  auto read = kept_partial(folder);
  if (!read) return 0;
  if (!read.value() || !is_as_written(*read.value())) std::abort();
  if (!record_partial(folder, *read.value())) std::abort();
  auto again = kept_partial(folder);
  if (!again || again.value() != read.value()) std::abort();
  return 0;
}
