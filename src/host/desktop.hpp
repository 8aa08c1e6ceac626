#pragma once
// Handing things to the desktop, all through the system's `open`.

#include <string>

#include "base/result.hpp"

namespace ta::host {

// Hands `path` to the file manager through `open` without waiting for it.
// Error: "failed to open folder: {error}" when `open` cannot be started.
Result<void> show_in_file_manager(const std::string& path);

// Hands a web, mail or telephone address to its default handler through
// `open` without waiting for it. The caller decides which addresses may go.
// Error: the system's reason when `open` cannot be started.
Result<void> open_address(const std::string& address);

}  // namespace ta::host
