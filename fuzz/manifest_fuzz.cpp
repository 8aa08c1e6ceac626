// Arbitrary text as the installed manifest, both as one record and as the
// file installed.json: the reader may refuse it, but what it accepts must
// survive being written and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/files.hpp"
#include "base/json.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"
#include "scratch_folder.hpp"

using namespace ta;
using namespace ta::plugins;

namespace {

void check_record(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return;
  auto record = record_from_json(parsed.value());
  if (!record) return;

  auto written = to_indented_text(to_json(record.value()));
  if (!written) return;
  auto reparsed = parse_json_text(written.value());
  if (!reparsed) std::abort();
  auto again = record_from_json(reparsed.value());
  if (!again || again.value() != record.value()) std::abort();
}

void check_file(const Places& places, std::string_view text, const std::filesystem::path& file) {
  if (!write_file_atomic(file, text)) std::abort();
  auto records = load_manifest(places);
  if (!records) return;
  if (!save_manifest(places, records.value())) return;  // a record that cannot be written as JSON text
  auto again = load_manifest(places);
  if (!again || again.value() != records.value()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Places places = ta::fuzzing::scratch_places("manifest");
  static const std::filesystem::path manifest_file = [] {
    return manager_data_dir(places).value() / "installed.json";
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_record(text);
  check_file(places, text, manifest_file);
  return 0;
}
