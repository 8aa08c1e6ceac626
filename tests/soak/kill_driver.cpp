// The process that tests/soak/kill_soak.py kills at random moments. Each
// command runs one step the manager runs, under the HOME and TMPDIR it is given:
//   ta_kill_driver start            the manager's start-up tidying of leftovers
//   ta_kill_driver install FOLDER   install_bundles: every bundle in FOLDER over the installed ones
//   ta_kill_driver save a|b         save_manifest, then save_config, with version a or b of their content
//   ta_kill_driver download URL SHA256
//                                   install_package of the file at URL as the plug-in "soak" (no
//                                   unpacking: a ".bin" file), kept as a partial package while it arrives
//   ta_kill_driver update URL SHA256 VERSION
//                                   install_package of the ZIP package at URL as VERSION of the plug-in
//                                   "soak", keeping the version it replaces
//   ta_kill_driver revert URL SHA256 VERSION
//                                   revert_to_previous_version of "soak", which brings VERSION back;
//                                   when another or none is kept, install_package of VERSION as "update" does
//   ta_kill_driver import FOLDER    `tarnvale pack import FOLDER`
// Every step but "start" prints "go" once everything before the step itself is
// done, so the killer's delay counts from the step's start. A failed step
// prints its text and exits 1.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/places.hpp"
#include "base/result.hpp"
#include "cli/cli.hpp"
#include "plugins/install.hpp"
#include "plugins/leftovers.hpp"
#include "plugins/manifest.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/settings.hpp"

namespace {

// The places the environment names, read once, as a front end reads them.
const ta::Places& places() {
  static const ta::Places read = ta::Places::from_environment();
  return read;
}

using ta::plugins::InstalledPluginRecord;
using ta::plugins::ManagerConfig;

// Two versions of the manifest and the settings, different in size and in every
// record, so that a file holding a mix of them or a cut-off copy is told apart.
std::vector<InstalledPluginRecord> manifest_version(char version) {
  const int count = version == 'a' ? 24 : 31;
  std::vector<InstalledPluginRecord> records;
  for (int i = 0; i < count; ++i) {
    const std::string slug = "soak-plugin-" + std::to_string(i);
    const std::string release = version == 'a' ? "1." + std::to_string(i) + ".0" : "2." + std::to_string(i) + ".3";
    records.push_back({.plugin_slug = slug,
                       .version = release,
                       .installed_at = version == 'a' ? "2026-03-01T10:00:00Z" : "2026-04-02T11:30:00Z",
                       .install_paths = {"/Users/soak/Library/Audio/Plug-Ins/VST3/" + slug + ".vst3",
                                         "/Users/soak/Library/Audio/Plug-Ins/Components/" + slug + ".component"},
                       .package_path = "/tmp/tarnvale-manager/downloads/" + slug + "/" + slug + "-" + release + ".zip",
                       .beta_only = version == 'b' && i % 3 == 0});
  }
  return records;
}

ManagerConfig config_version(char version) {
  if (version == 'a') return {};
  return {.custom_vst3_path = "/Volumes/Studio/Plug-Ins/VST3", .custom_au_path = "/Volumes/Studio/Plug-Ins/Components"};
}

void announce_start() {
  std::puts("go");
  std::fflush(stdout);
}

int fail(const ta::Error& error) {
  std::printf("%s\n", error.message.c_str());
  return 1;
}

struct NoProgress : ta::net::ProgressSink {
  void send(const ta::net::DownloadProgress&) override {}
};

int usage() {
  std::fputs(
      "usage: ta_kill_driver start | install FOLDER | save a|b | download URL SHA256 | update URL SHA256 VERSION | "
      "revert URL SHA256 VERSION | import FOLDER\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "start") == 0) {
    // What the manager does at start, before anything else touches the data
    // folder, the download cache or the plug-in folders.
    ta::plugins::remove_leftover_temporaries(places());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "install") == 0) {
    announce_start();
    auto installed = ta::plugins::install_bundles(places(), argv[2]);
    return installed ? 0 : fail(installed.error());
  }
  if (argc == 3 && std::strcmp(argv[1], "save") == 0 && (argv[2] == std::string("a") || argv[2] == std::string("b"))) {
    const char version = argv[2][0];
    const auto records = manifest_version(version);
    const auto config = config_version(version);
    announce_start();
    if (auto saved = ta::plugins::save_manifest(places(), records); !saved) return fail(saved.error());
    if (auto saved = ta::plugins::save_config(places(), config); !saved) return fail(saved.error());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "download") == 0) {
    NoProgress progress;
    announce_start();
    auto downloaded = ta::plugins::install_package(places(), {argv[2], argv[3], "package.bin", "soak"}, progress);
    return downloaded ? 0 : fail(downloaded.error());
  }
  if (argc == 5 && std::strcmp(argv[1], "update") == 0) {
    NoProgress progress;
    announce_start();
    auto updated = ta::plugins::install_package(
        places(), {argv[2], argv[3], "soak-" + std::string(argv[4]) + ".zip", "soak", argv[4]}, progress);
    return updated ? 0 : fail(updated.error());
  }
  if (argc == 5 && std::strcmp(argv[1], "revert") == 0) {
    NoProgress progress;
    announce_start();
    const auto kept = ta::plugins::previous_versions(places());
    if (!kept.empty() && kept.front().version == argv[4]) {
      auto reverted = ta::plugins::revert_to_previous_version(places(), "soak");
      return reverted ? 0 : fail(reverted.error());
    }
    // VERSION not kept (an update killed after it had placed a bundle cannot
    // keep the version it replaced whole): it comes back as a download.
    auto installed = ta::plugins::install_package(
        places(), {argv[2], argv[3], "soak-" + std::string(argv[4]) + ".zip", "soak", argv[4]}, progress);
    return installed ? 0 : fail(installed.error());
  }
  if (argc == 3 && std::strcmp(argv[1], "import") == 0) {
    announce_start();
    const ta::cli::Console console{std::cout, std::cout, std::cin};
    return ta::cli::run({"pack", "import", argv[2]}, console) == ta::cli::all_done ? 0 : 1;
  }
  return usage();
}
