// Arbitrary text as a plug-in's receipt (receipts/foo.json): the reader may
// refuse it, but what it accepts names only bundles that pass the recorded
// bundle check, and survives being written and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/files.hpp"
#include "plugins/receipts.hpp"
#include "plugins/recorded_bundle.hpp"
#include "scratch_folder.hpp"

using namespace ta;
using namespace ta::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Places places = ta::fuzzing::scratch_places("receipt");
  static const std::filesystem::path receipt_file = [] {
    const std::filesystem::path file = receipt_path(places, "foo").value();
    if (!create_folders(file.parent_path())) std::abort();
    return file;
  }();
  if (!write_file_atomic(receipt_file, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();

  auto receipt = read_receipt(places, "foo");
  if (!receipt || !receipt.value()) return 0;
  for (const BundleReceipt& bundle : receipt.value()->bundles)
    if (!RecordedBundle::check(places, bundle.path)) std::abort();
  if (!write_receipt(places, *receipt.value())) std::abort();
  auto again = read_receipt(places, "foo");
  if (!again || !again.value() || to_json(*again.value()) != to_json(*receipt.value())) std::abort();
  return 0;
}
