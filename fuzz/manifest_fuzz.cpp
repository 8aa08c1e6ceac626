// Arbitrary text as an installed manifest: the reader may refuse it, but a
// record it accepts must survive being written and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "plugins/manifest.hpp"

using namespace ta;
using namespace ta::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  auto record = record_from_json(parsed.value());
  if (!record) return 0;

  auto text = to_indented_text(to_json(record.value()));
  if (!text) return 0;
  auto reparsed = parse_json_text(text.value());
  if (!reparsed) std::abort();
  auto again = record_from_json(reparsed.value());
  if (!again || to_json(again.value()) != to_json(record.value())) std::abort();
  return 0;
}
