// Arbitrary text as ioreg's output: the platform UUID found in it, if any, is
// non-empty text between two double quotes on one line that names
// IOPlatformUUID.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "host/host_facts.hpp"

namespace {

void check(std::string_view output) {
  const auto uuid = ta::host::platform_uuid(output);
  if (!uuid) return;
  if (uuid->empty() || uuid->find_first_of("\"\n") != std::string::npos) std::abort();
  const std::string quoted = "\"" + *uuid + "\"";
  for (auto at = output.find(quoted); at != std::string_view::npos; at = output.find(quoted, at + 1)) {
    const auto line_start = output.rfind('\n', at);
    const auto from_line = output.substr(line_start == std::string_view::npos ? 0 : line_start + 1);
    if (from_line.substr(0, from_line.find('\n')).find("IOPlatformUUID") != std::string_view::npos) return;
  }
  std::abort();  // not quoted on any line that names IOPlatformUUID
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  check(output);
  // As the machine id reads it: the tool's bytes made displayable first.
  check(ta::to_display_text(output));
  return 0;
}
