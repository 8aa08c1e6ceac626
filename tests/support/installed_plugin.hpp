#pragma once
// A fixture for what follows an installation: the plug-in "delay" installed
// from a package served on loopback, into the test's own home folder.

#include <filesystem>
#include <string>
#include <vector>

#include "plugins/install.hpp"
#include "support/package_server.hpp"
#include "support/progress_recorder.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"
#include "support/zip_builder.hpp"

namespace ta::testing {

class InstalledPluginTest : public IsolatedTest {
 protected:
  ToolFolder tools{TA_SOURCE_DIR "/hosttools/linux:/usr/bin:/bin"};
  ProgressRecorder progress;
  PackageServer server;

  std::filesystem::path vst3() const { return home() / "Library/Audio/Plug-Ins/VST3"; }
  std::filesystem::path au() const { return home() / "Library/Audio/Plug-Ins/Components"; }
  std::filesystem::path data() const { return home() / "Library/Application Support/TarnvaleAudio/Manager"; }
  std::filesystem::path cache() const { return tmp() / "tarnvale-manager/downloads/delay"; }

  // Installs `version` of "delay" from a package holding `entries`.
  Result<plugins::InstallResult> install(const std::string& version, const std::vector<ZipEntry>& entries) {
    plugins::PackageDownload request = server.offer("delay-" + version + ".zip", make_zip(entries));
    request.version = version;
    return plugins::install_package(places(), request, progress);
  }

  // Two bundles whose files say which version they are.
  static std::vector<ZipEntry> release(const std::string& version) {
    return {{"Delay.vst3/Contents/Info.plist", "vst3 " + version},
            {"Delay.vst3/Contents/MacOS/Delay", "binary " + version},
            {"Delay.component/Contents/Info.plist", "au " + version},
            {"Docs/Manual.txt", "manual"}};
  }
};

}  // namespace ta::testing
