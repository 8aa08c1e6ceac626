// Arbitrary text as the receipt of a kept version (previous/foo/1.0/receipt.json):
// the reader may refuse it, and then the version is not listed; what it
// accepts is version 1.0 of foo, names only bundles that pass the recorded
// bundle check, and is listed as the one kept version.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/files.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/recorded_bundle.hpp"
#include "scratch_folder.hpp"

using namespace ta;
using namespace ta::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Places places = ta::fuzzing::scratch_places("kept_version");
  static const std::filesystem::path receipt_file = [] {
    const std::filesystem::path version = previous_plugin_folder(places, "foo").value() / "1.0";
    if (!create_folders(version)) std::abort();
    return version / "receipt.json";
  }();
  if (!write_file_atomic(receipt_file, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();

  auto kept = read_kept_version(places, "foo");
  const std::vector<PreviousVersion> listed = previous_versions(places);
  if (!kept) {
    if (!listed.empty()) std::abort();
    return 0;
  }
  if (!kept.value()) std::abort();  // there is a receipt: it is read or refused
  const Receipt& receipt = kept.value()->receipt;
  if (receipt.plugin_slug != "foo" || receipt.version != "1.0") std::abort();
  for (const BundleReceipt& bundle : receipt.bundles)
    if (!RecordedBundle::check(places, bundle.path)) std::abort();
  if (listed.size() != 1 || listed[0].plugin_slug != "foo" || listed[0].version != "1.0") std::abort();
  return 0;
}
