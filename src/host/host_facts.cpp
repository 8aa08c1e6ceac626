/*
 * Derives a stable id and a readable name for the machine from system tools, with environment
 * values as the fallback. Tool output is made valid UTF-8 before it is parsed or trimmed.
 */
#include "host/host_facts.hpp"

#include <optional>
#include <string_view>

#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"

namespace ta::host {

std::optional<std::string> platform_uuid(std::string_view ioreg_output) {
  while (!ioreg_output.empty()) {
    const auto end = ioreg_output.find('\n');
    std::string_view line = ioreg_output.substr(0, end);
    // The line is consumed before it is examined, so every `continue` below moves on; a last line
    // without a line feed empties the view.
    ioreg_output.remove_prefix(end == std::string_view::npos ? ioreg_output.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    const auto closing = line.rfind('"');
    // A quote at position 0 has none before it, and closing - 1 would wrap around.
    if (closing == std::string_view::npos || closing == 0) continue;
    const auto opening = line.rfind('"', closing - 1);
    // A line ending in `= "AB-12"` yields AB-12. An empty pair of quotes is passed over and the
    // search goes on.
    if (opening == std::string_view::npos || closing - opening == 1) continue;
    return std::string(line.substr(opening + 1, closing - opening - 1));
  }
  return std::nullopt;
}

Result<std::string> machine_id() {
  auto ioreg = process::run("ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"});
  if (!ioreg) return ioreg.error().within("ioreg failed");
  // The tool's exit status is not looked at: without a UUID the user and home
  // folder stand in for the machine.
  if (auto uuid = platform_uuid(to_display_text(ioreg.value().standard_output))) return hex_sha256(*uuid);
  return hex_sha256("macos|" + env_text("USER").value_or("unknown-user") + "|" +
                    env_text("HOME").value_or("unknown-home"));
}

std::string machine_name() {
  if (auto scutil = process::run("scutil", {"--get", "ComputerName"})) {
    const std::string output = to_display_text(scutil.value().standard_output);
    // `name` is a view into `output`, hence the copy on return. Blank output falls through to the
    // environment.
    if (auto name = trim_whitespace(output); !name.empty()) return std::string(name);
  }
  // HOSTNAME counts even when empty.
  if (auto name = env_text("HOSTNAME")) return *name;
  if (auto name = env_text("COMPUTERNAME")) return *name;
  return "Unknown Machine";
}

}  // namespace ta::host
