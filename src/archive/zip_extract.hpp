#pragma once
// Unpacking ZIP archives, and the rule for entry names that may be written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ta::archive {

// True when an archive entry's name stays inside the extraction folder: no
// NUL, no leading "/", and no ".." that climbs above where it started.
bool is_safe_entry_name(std::string_view name);

// The steps of an entry's name as a file system that ignores letter case may
// compare them: ASCII letters in lower case whatever the process's locale.
// Nothing for a name whose file cannot be told from here: one that steps back
// up ("a/../b"), or one with a non-ASCII byte, which such a file system may
// fold or normalise into another name (the Kelvin sign is a "k" there, the
// long s an "s"). Entries whose steps may meet are written one after another,
// in archive order, and so is every entry of an archive with a name of nothing.
std::optional<std::vector<std::string>> folded_entry_steps(std::string_view name);

// Writes the archive's entries below `destination` as if in central-directory
// order (the later of two names wins; entries that cannot touch one another are
// written by several threads at once), skipping unsafe names silently. Files get 0666 and folders 0777 before the
// umask; no permission bits, time stamps or symbolic links are taken from the
// archive (a link entry becomes a file holding the link text). The first failure
// ends the extraction and keeps what was written.
//
// Before anything is written, an archive whose entries share stored bytes with
// one another or with the central directory is refused ("invalid zip file:
// entry #{a} overlaps entry #{b}", "... overlaps the central directory"), and
// so is one whose declared unpacked sizes, with room for each entry's blocks,
// exceed the destination's free space ("not enough free space: {needed} bytes
// needed, {free} bytes free in {folder}"). An entry whose content runs past its
// declared size fails before the excess is written. Errors:
// "failed to create extraction directory: {error}", "invalid zip file: {error}",
// "failed to read zip entry #{number}: {error}",
// "failed to create extraction subdirectory: {error}",
// "failed to create extraction parent directory: {error}",
// "failed to create extracted file {path}: {error}",
// "failed to write extracted file {path}: {error}" (a failed CRC check and
// content larger than declared too),
// "failed to read the free space of the extraction directory: {error}".
Result<void> extract_zip(std::string_view archive, const std::filesystem::path& destination);

// What an unpacking tells as it goes, and asks whether to go on. Both are
// called from its worker threads, one call at a time.
struct UnpackWatch {
  // After each entry: the entries and their declared bytes done, of the totals.
  std::function<void(std::uint64_t entries_done, std::uint64_t entries_total, std::uint64_t bytes_done,
                     std::uint64_t bytes_total)>
      progress;
  // Asked before each entry; true ends the unpacking with "unpacking stopped".
  std::function<bool()> stopped;
  // After each file written: its name below the destination (lexically
  // normal, "/" between steps), its size and the SHA-256 of its content.
  std::function<void(const std::string& name, std::uint64_t size, const std::string& sha256)> file_written;
};

// Unpacks the package file at `package` into a fresh `destination` (an earlier
// extraction there is removed first), reading the file as it goes rather than
// into memory. Errors:
// "failed to open downloaded zip: {error}", "failed to read downloaded zip: {error}",
// "failed to clear previous extraction directory: {error}", those of extract_zip,
// "unpacking stopped".
Result<void> unpack_package(const std::filesystem::path& package, const std::filesystem::path& destination,
                            const UnpackWatch& watch = {});

}  // namespace ta::archive
