#include "plugins/recorded_bundle.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "plugins/bundles.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

// Whether `folder` is `known` or a folder above it, as both are written.
bool is_at_or_above(const fs::path& folder, fs::path known) {
  known = known.lexically_normal();
  if (!known.has_filename()) known = known.parent_path();  // a trailing "/"
  return std::mismatch(folder.begin(), folder.end(), known.begin(), known.end()).first == folder.end();
}

}  // namespace

bool is_bundle_name(std::string_view name) {
  const std::string folded = ascii_lower(name);
  return folded.ends_with(vst3_suffix) || folded.ends_with(au_suffix);
}

Result<RecordedBundle> RecordedBundle::check(const Places& places, std::string_view recorded) {
  const auto refused = [&](std::string_view reason) {
    return error(ErrorKind::Corrupt, to_display_text(recorded) + ": " + std::string(reason));
  };
  const fs::path path(recorded);
  if (!is_bundle_name(path.filename().string())) return refused("not a plug-in bundle (.vst3 or .component)");
  if (!recorded.starts_with('/') || !is_plain_steps(recorded.substr(1))) return refused("not a plain absolute path");
  const fs::path parent = path.parent_path();
  if (std::any_of(parent.begin(), parent.end(), [](const fs::path& step) { return is_bundle_name(step.string()); }))
    return refused("inside another bundle");

  // A user may make a plug-in folder, or a folder above one, a link (to a
  // larger disk, say), so there a link is theirs. Anywhere else a link above
  // the bundle would let an edited record lead to any folder: the folders
  // above it must be what they read.
  // The settings are read only when the folders do not read as written.
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(parent, ec);
  if (!ec && resolved == parent) return RecordedBundle(path);
  const std::vector<fs::path> known = known_plugin_folders(places);
  if (std::any_of(known.begin(), known.end(), [&](const fs::path& folder) { return is_at_or_above(parent, folder); }))
    return RecordedBundle(path);
  if (ec) return refused("cannot look at the folders above it: " + os_error_text(ec));
  return refused("a folder above it leads elsewhere (" + to_display_text(resolved.string()) + ")");
}

}  // namespace ta::plugins
