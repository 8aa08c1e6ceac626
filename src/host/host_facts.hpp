#pragma once
// Facts about the host, worked out afresh on every call.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ta::host {

// SHA-256 (hex) of the platform UUID that `ioreg` reports, or of
// "macos|{USER}|{HOME}" when it reports none. Fails with
// "ioreg failed: {error}" only when ioreg cannot be started.
Result<std::string> machine_id();

// The platform UUID in `ioreg -rd1 -c IOPlatformExpertDevice` output: the
// text between the last two double quotes of the first line that mentions
// IOPlatformUUID and has something there.
std::optional<std::string> platform_uuid(std::string_view ioreg_output);

// The computer name from `scutil`, else HOSTNAME, else COMPUTERNAME, else
// "Unknown Machine".
std::string machine_name();

}  // namespace ta::host
