#pragma once
// One digest for a whole folder tree, to show that an installed bundle is
// exactly what it was.

#include <filesystem>
#include <string>

#include "base/sha256.hpp"
#include "support/temp_env.hpp"

namespace ta::testing {

// Covers every path below `root`, whether it is a folder, and each file's
// bytes; empty for a tree that does not exist.
inline std::string tree_digest(const std::filesystem::path& root) {
  if (!std::filesystem::exists(root)) return {};
  Sha256 digest;
  for (const std::string& path : tree(root)) {
    const std::string content = path.ends_with('/') ? std::string() : read_file(root / path);
    digest.update(std::to_string(path.size()) + ":" + path + std::to_string(content.size()) + ":");
    digest.update(content);
  }
  return digest.hex_digest();
}

}  // namespace ta::testing
