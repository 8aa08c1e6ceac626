#pragma once
// A temporary file as a writer that is still running holds it: open, with the
// lock AtomicFile takes on its temporaries.

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>

#include "base/unique_fd.hpp"

namespace ta::testing {

inline UniqueFd hold_as_live_writer(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file) ::flock(file.get(), LOCK_EX);
  return file;
}

}  // namespace ta::testing
