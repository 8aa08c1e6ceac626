#pragma once
// Facts about the host and the manager, worked out afresh on every call.

#include <string>

#include "lib/result.hpp"

namespace ta::commands {

// SHA-256 (hex) of the platform UUID that `ioreg` reports, or of
// "macos|{USER}|{HOME}" when it reports none. Fails with
// "ioreg failed: {error}" only when ioreg cannot be started.
Result<std::string> get_machine_id();

// The computer name from `scutil`, else HOSTNAME, else COMPUTERNAME, else
// "Unknown Machine".
std::string get_machine_name();

std::string get_current_platform();  // "macos-arm64"
std::string get_manager_version();   // "0.3.0"

}  // namespace ta::commands
