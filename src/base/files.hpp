#pragma once
// Whole-file reads and crash-safe whole-file writes for the small files the
// manager keeps.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ta {

// The file's bytes. The error is the system's text, e.g.
// "Is a directory (os error 21)".
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` so that it holds either its old
// content or the new one, never a mix: the bytes go to a temporary file in the
// same folder, are flushed to disk and renamed over `path`. A new file gets
// 0666 before the umask; a replaced file keeps its permission bits. On failure
// the old file is untouched, the temporary file is removed and the error is the
// system's text.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ta
