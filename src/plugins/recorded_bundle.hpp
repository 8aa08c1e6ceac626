#pragma once
// A bundle path read back from a record (the installed manifest, a receipt, a
// kept version): the one check a recorded path passes before anything acts on
// it. Records can be edited by hand, by a disk tool or by another program, so
// a path in them may name any folder at all.

#include <filesystem>
#include <string_view>

#include "base/places.hpp"
#include "base/result.hpp"

namespace ta::plugins {

// Whether `name` ends in ".vst3" or ".component", in any letter case.
bool is_bundle_name(std::string_view name);

class RecordedBundle {
 public:
  // Accepts `recorded` when it is absolute with no empty, "." or ".." step,
  // its last component is a bundle name and no folder above it is one, and no
  // folder above it is a link that leads elsewhere. The last component itself
  // may be a link: it is acted on as the link. Errors (Corrupt), each
  // "{path}: {reason}": "not a plug-in bundle (.vst3 or .component)",
  // "not a plain absolute path", "inside another bundle",
  // "a folder above it leads elsewhere ({resolved})",
  // "cannot look at the folders above it: {error}".
  static Result<RecordedBundle> check(const Places& places, std::string_view recorded);

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit RecordedBundle(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace ta::plugins
