#pragma once
// Where the running copy of the manager lives, so the page can warn about a copy
// running from its disk image or a second installed copy.

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace ta::update {

// The system folders the manager is installed into and disk images are mounted
// under. Tests pass their own.
struct SystemRoots {
  std::string applications = "/Applications";
  std::string volumes = "/Volumes";

  // {applications}/Tarnvale Audio Download Manager.app: where updates install.
  std::filesystem::path install_target() const;
};

// Whether the last component's extension is "app" in any letter case
// ("Name.app", "Name.APP"; not ".app").
bool has_app_extension(const std::filesystem::path& path);

struct AppInstallInfo {
  std::string current_exe;
  std::string bundle_path;
  bool in_applications = false;
  bool running_from_dmg = false;
  std::optional<std::string> other_install_path;

  static constexpr auto fields() {
    return std::tuple{field("currentExe", &AppInstallInfo::current_exe),
                      field("bundlePath", &AppInstallInfo::bundle_path),
                      field("inApplications", &AppInstallInfo::in_applications),
                      field("runningFromDmg", &AppInstallInfo::running_from_dmg),
                      field("otherInstallPath", &AppInstallInfo::other_install_path)};
  }
};

// The record as JSON, keys in field order.
using ta::to_json;

// The record for an executable at `exe`, with `home` the HOME value (empty when
// unset).
AppInstallInfo app_install_info(const std::filesystem::path& exe, const std::string& home,
                                const SystemRoots& roots = {});

// The application bundle `exe` lives in: its nearest ancestor with the "app"
// extension, or `exe` itself when there is none.
std::filesystem::path enclosing_bundle(const std::filesystem::path& exe);

// The enclosing bundle of the running executable.
Result<std::filesystem::path> running_bundle();

// app_install_info for the running executable and the places' home.
Result<AppInstallInfo> running_app_install_info(const Places& places);

}  // namespace ta::update
