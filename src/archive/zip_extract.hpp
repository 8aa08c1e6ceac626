#pragma once
// Unpacking ZIP archives, and the rule for entry names that may be written.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace ta::archive {

// True when an archive entry's name stays inside the extraction folder: no
// NUL, no leading "/", and no ".." that climbs above where it started.
bool is_safe_entry_name(std::string_view name);

// Writes the archive's entries below `destination` as if in central-directory
// order (the later of two names wins; entries that cannot touch one another are
// written by several threads at once), skipping unsafe names silently. Files get 0666 and folders 0777 before the
// umask; no permission bits, time stamps or symbolic links are taken from the
// archive (a link entry becomes a file holding the link text). The first failure
// ends the extraction and keeps what was written. Errors:
// "failed to create extraction directory: {error}", "invalid zip file: {error}",
// "failed to read zip entry #{number}: {error}",
// "failed to create extraction subdirectory: {error}",
// "failed to create extraction parent directory: {error}",
// "failed to create extracted file {path}: {error}",
// "failed to write extracted file {path}: {error}" (a failed CRC check too).
Result<void> extract_zip(std::string_view archive, const std::filesystem::path& destination);

// Unpacks the package file at `package` into a fresh `destination` (an earlier
// extraction there is removed first), reading the file as it goes rather than
// into memory. Errors:
// "failed to open downloaded zip: {error}", "failed to read downloaded zip: {error}",
// "failed to clear previous extraction directory: {error}", those of extract_zip.
Result<void> unpack_package(const std::filesystem::path& package, const std::filesystem::path& destination);

}  // namespace ta::archive
