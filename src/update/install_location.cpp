/*
 * Works out which bundle an executable belongs to and describes its place by comparing path text
 * with the system folders. The two functions for the running copy only look up the executable's
 * path and pass it on.
 */
#include "update/install_location.hpp"

#include "base/app_info.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"

namespace ta::update {
namespace fs = std::filesystem;
bool has_app_extension(const fs::path& path) { return has_extension(path.filename().string(), "app"); }

fs::path SystemRoots::install_target() const {
  return fs::path(applications) / (std::string(app_info::product_name) + ".app");
}

fs::path enclosing_bundle(const fs::path& exe) {
  // Climbs from the executable: "/Applications/X.app/Contents/MacOS/x" reaches "X.app" after three
  // steps, and a bundle nested in another stops at the inner one.
  for (fs::path candidate = exe; !candidate.empty(); candidate = candidate.parent_path()) {
    if (has_app_extension(candidate)) return candidate;
    // The parent of "/" is "/", so the loop would not end without this.
    if (candidate == candidate.parent_path()) break;
  }
  return exe;
}

Result<fs::path> running_bundle() {
  auto exe = platform::executable_path();
  if (!exe) return exe.error();
  return enclosing_bundle(exe.value());
}

AppInstallInfo app_install_info(const fs::path& exe, const std::string& home, const SystemRoots& roots) {
  AppInstallInfo info;
  info.current_exe = to_display_text(exe.string());

  info.bundle_path = to_display_text(enclosing_bundle(exe).string());

  // The added slash keeps a sibling such as "/Applications2/X.app" from matching.
  info.in_applications = info.bundle_path.starts_with(roots.applications + "/") ||
                         (!home.empty() && info.bundle_path.starts_with(home + "/Applications/"));
  info.running_from_dmg = info.bundle_path.starts_with(roots.volumes + "/");

  const std::string standard = roots.install_target().string();
  std::error_code ignored;
  // A failed lookup counts as no other copy.
  if (info.bundle_path != standard && fs::exists(standard, ignored)) info.other_install_path = standard;
  return info;
}

Result<AppInstallInfo> running_app_install_info(const Places& places) {
  auto exe = platform::executable_path();
  if (!exe) return exe.error();
  return app_install_info(exe.value(), places.home ? places.home->string() : std::string());
}

}  // namespace ta::update
