// Arbitrary text as an offline pack's pack.json: reading it never throws, every
// entry it accepts keeps to plain names, and what it accepts survives being
// written and read back unchanged, its statements too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/files.hpp"
#include "base/record.hpp"
#include "cli/pack_file.hpp"
#include "scratch_folder.hpp"

using namespace ta;
using namespace ta::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path pack = ta::fuzzing::scratch_folder("pack");
  if (!write_file_atomic(pack / pack_file_name, std::string_view(reinterpret_cast<const char*>(data), size)))
    std::abort();

  auto contents = read_pack(pack);
  if (!contents) return 0;
  for (const PackEntry& entry : contents.value().entries)
    if (!check_pack_names(entry)) std::abort();
  if (!write_pack(pack, contents.value().entries)) std::abort();
  auto again = read_pack(pack);
  if (!again || !again.value().refused.empty() || again.value().entries.size() != contents.value().entries.size())
    std::abort();
  for (std::size_t index = 0; index < again.value().entries.size(); ++index)
    if (pack_entry_json(again.value().entries[index]) != pack_entry_json(contents.value().entries[index])) std::abort();
  return 0;
}
