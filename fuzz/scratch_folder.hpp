#pragma once
// A folder for a fuzz target's files on a memory-backed file system, so a run
// costs no disk writes: /dev/shm where it exists, else TMPDIR or /tmp. It is
// removed when the fuzzer exits normally.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/places.hpp"

namespace ta::fuzzing {

inline std::filesystem::path scratch_folder(const std::string& target) {
  namespace fs = std::filesystem;
  static fs::path made;
  fs::path base = "/dev/shm";
  if (!fs::is_directory(base)) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  std::string pattern = (base / ("ta-" + target + "-fuzz-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  made = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(made, ignored);
  });
  return made;
}

// The places of a fuzz target that reads the manager's files: its home and
// temporary folder are one scratch folder.
inline Places scratch_places(const std::string& target) {
  const std::filesystem::path folder = scratch_folder(target);
  return Places::below(folder, folder);
}

}  // namespace ta::fuzzing
