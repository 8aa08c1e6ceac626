#pragma once
// The table the build generates from the page's output folder.

#include <cstddef>

namespace ta::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-3f2a.js", ...; nullptr ends the table
  const char* bytes;
  std::size_t size;
};

extern const EmbeddedFile embedded_files[];

}  // namespace ta::shell
