#pragma once
// Handing things to the desktop.

#include <string>

#include "base/result.hpp"

namespace ta::host {

// Hands `path` to the file manager through `open` without waiting for it.
// Error: "failed to open folder: {error}" when `open` cannot be started.
Result<void> show_in_file_manager(const std::string& path);

}  // namespace ta::host
