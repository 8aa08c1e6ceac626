// Arbitrary bytes as a package: extraction may refuse them, but must never
// crash or write anything outside its destination folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "archive/zip_extract.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path sandbox = [] {
    char pattern[] = "/tmp/ta-extract-fuzz-XXXXXX";
    return fs::path(::mkdtemp(pattern));
  }();
  const fs::path destination = sandbox / "extracted";
  fs::remove_all(destination);
  fs::create_directories(destination);

  (void)ta::archive::extract_zip(std::string_view(reinterpret_cast<const char*>(data), size), destination);

  for (const auto& entry : fs::directory_iterator(sandbox))
    if (entry.path() != destination) std::abort();  // something escaped the extraction folder
  return 0;
}
