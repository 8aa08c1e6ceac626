// Arbitrary text as a plug-in's placing record (receipts/foo.placing.json):
// the reader may refuse it, but what it accepts names only bundles that pass
// the recorded bundle check, and the next placement's record, which joins
// what it accepted, reads back as the same bundles.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "plugins/placing_record.hpp"
#include "scratch_folder.hpp"

using namespace ta;
using namespace ta::plugins;

namespace {

std::set<std::filesystem::path> paths_of(const std::vector<RecordedBundle>& bundles) {
  std::set<std::filesystem::path> paths;
  for (const RecordedBundle& bundle : bundles) paths.insert(bundle.path());
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Places places = ta::fuzzing::scratch_places("placing");
  static const std::filesystem::path record_file = [] {
    const std::filesystem::path file = placing_record_path(places, "foo").value();
    if (!create_folders(file.parent_path())) std::abort();
    return file;
  }();
  if (!write_file_atomic(record_file, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();

  auto listed = read_placing_record(places, "foo");
  if (listed)
    for (const RecordedBundle& bundle : listed.value())
      if (!RecordedBundle::check(places, bundle.path().string())) std::abort();
  // A damaged record is replaced; an accepted one is joined.
  if (!record_placing(places, "foo", {})) std::abort();
  auto again = read_placing_record(places, "foo");
  if (!again || paths_of(again.value()) != (listed ? paths_of(listed.value()) : std::set<std::filesystem::path>{}))
    std::abort();
  return 0;
}
