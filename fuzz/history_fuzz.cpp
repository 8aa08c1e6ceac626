// Arbitrary bytes as the history file: the reader skips what is not a whole
// entry, and each entry it takes stays within its limits and survives being
// appended and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/files.hpp"
#include "plugins/history.hpp"
#include "scratch_folder.hpp"

using namespace ta;
using namespace ta::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = ta::fuzzing::scratch_folder("history");
  const std::filesystem::path file = folder / "history.log", again = folder / "again.log";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!write_file_atomic(file, text)) std::abort();

  auto read = read_history(file, 1'000'000);
  if (!read || read.value() != parse_history(text)) std::abort();
  std::error_code ignored;
  std::filesystem::remove(again, ignored);
  for (const HistoryEntry& entry : read.value()) {
    if (entry.plugin.size() > history_name_limit || entry.result.size() > history_result_limit) std::abort();
    if (!append_history(again, entry)) std::abort();
    // Appended after whatever the file holds, it is read back as the newest entry.
    if (!append_history(file, entry)) std::abort();
    auto newest = read_history(file, 1);
    if (!newest || newest.value() != std::vector<HistoryEntry>{entry}) std::abort();
  }
  auto copied = read_history(again, 1'000'000);
  if (!copied || copied.value() != read.value()) std::abort();
  return 0;
}
