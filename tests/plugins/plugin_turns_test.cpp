// A revert or an uninstall while another process installs the same plug-in:
// each holds the plug-in's download cache folder as an installation does, so
// the two take turns and the plug-in ends whole in one of them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "base/path_lock.hpp"
#include "base/sha256.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/receipts.hpp"
#include "plugins/uninstall.hpp"
#include "support/child_process.hpp"
#include "support/file_watch.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"
#include "support/zip_builder.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PluginTurnsTest : public testing::IsolatedTest {
 protected:
  testing::ToolFolder tools{TA_SOURCE_DIR "/hosttools/linux:/usr/bin:/bin"};
  fs::path vst3() const { return home() / "Library/Audio/Plug-Ins/VST3"; }
  fs::path data() const { return home() / "Library/Application Support/TarnvaleAudio/Manager"; }

  // Installs `version` of "delay" from a package file, as a pack import does.
  Result<InstallResult> install(const std::string& version) {
    const std::string package = testing::make_zip({{"Delay.vst3/Contents/Info.plist", "vst3 " + version},
                                                   {"Delay.component/Contents/Info.plist", "au " + version}});
    const fs::path file = tmp() / "pack" / ("delay-" + version + ".zip");
    testing::write_file(file, package);
    return install_package_file(places(), {{}, hex_sha256(package), file.filename().string(), "delay", version}, file);
  }

  std::string installed_version() const { return testing::read_file(vst3() / "Delay.vst3/Contents/Info.plist"); }

  // The kept versions, as "{slug} {version}: {what its VST3 bundle says}".
  std::vector<std::string> kept() const {
    std::vector<std::string> versions;
    for (const PreviousVersion& previous : previous_versions(places()))
      versions.push_back(previous.plugin_slug + " " + previous.version + ": " +
                         testing::read_file(data() / "previous" / previous.plugin_slug / previous.version /
                                            "Delay.vst3/Contents/Info.plist"));
    return versions;
  }
};

// The window reverts 2.0 to 1.0 while the program installs 3.0 with "keep the
// previous version" on. The revert is held while it places its first bundle;
// the install then waits for the plug-in and, once the revert is done, keeps
// the reverted 1.0 as 1.0, never under the name of the version it replaced.
TEST_F(PluginTurnsTest, AnInstallWaitingForARevertKeepsTheVersionTheRevertPutBack) {
  ASSERT_TRUE(install("1.0"));
  ASSERT_TRUE(install("2.0"));

  // The window's revert, forked before any thread of this test starts.
  testing::StartedLater window([this] {
    auto reverted = revert_to_previous_version(places(), "delay");
    return reverted ? std::string("reverted") : reverted.error().message;
  });
  // A placement of a bundle of its name holds the revert at its first bundle.
  auto placing = PathLock::acquire(vst3() / "Delay.vst3");
  ASSERT_TRUE(placing) << placing.error().message;
  std::optional<PathLock> placement(std::move(placing.value()));
  testing::FileWatch revert_placing;
  revert_placing.add(vst3(), ".Delay.vst3.ta-lock", IN_OPEN);
  window.start();
  ASSERT_TRUE(revert_placing.seen_within(std::chrono::seconds(20)));

  // The program's install has tried the plug-in's cache folder and let go of
  // it (waiting), or is waiting for the kept versions.
  testing::FileWatch install_waiting;
  install_waiting.add(places().download_cache_root, ".delay.ta-lock", IN_CLOSE_NOWRITE)
      .add(data() / "previous", ".delay.ta-lock", IN_OPEN);
  auto program = std::async(std::launch::async, [&] { return install("3.0"); });
  EXPECT_TRUE(install_waiting.seen_within(std::chrono::seconds(20)));
  placement.reset();
  EXPECT_EQ(window.text(), "reverted");
  auto installed = program.get();
  ASSERT_TRUE(installed) << installed.error().message;

  EXPECT_EQ(installed_version(), "vst3 3.0");
  EXPECT_EQ(read_receipt(places(), "delay").value()->version, "3.0");
  EXPECT_THAT(kept(), ElementsAre("delay 1.0: vst3 1.0"));
}

// The window uninstalls "delay" while the program installs 2.0. The uninstall
// is held after its bundles are gone, before it writes the manifest; the
// install waits for the plug-in until the uninstall is done, so the receipt of
// what it placed stays beside it.
TEST_F(PluginTurnsTest, AnInstallWaitingForAnUninstallKeepsItsReceipt) {
  auto first = install("1.0");
  ASSERT_TRUE(first);
  ASSERT_TRUE(record_install(places(), {"delay", "1.0", "2026-12-16T00:00:00.000Z", first.value().installed_paths,
                                        first.value().downloaded_path, false}));

  testing::StartedLater window([this] {
    auto removed = uninstall(places(), "delay");
    return removed ? std::string("uninstalled") : removed.error().message;
  });
  auto writing = PathLock::acquire(data() / manifest_file_name);
  ASSERT_TRUE(writing) << writing.error().message;
  std::optional<PathLock> manifest_write(std::move(writing.value()));
  testing::FileWatch uninstall_recording;
  uninstall_recording.add(data(), ".installed.json.ta-lock", IN_OPEN);
  window.start();
  ASSERT_TRUE(uninstall_recording.seen_within(std::chrono::seconds(20)));

  // The install has tried the plug-in's cache folder and let go (waiting), or is done.
  testing::FileWatch install_let_go;
  install_let_go.add(places().download_cache_root, ".delay.ta-lock", IN_CLOSE_NOWRITE);
  auto program = std::async(std::launch::async, [&] { return install("2.0"); });
  EXPECT_TRUE(install_let_go.seen_within(std::chrono::seconds(20)));
  manifest_write.reset();
  EXPECT_EQ(window.text(), "uninstalled");
  auto installed = program.get();
  ASSERT_TRUE(installed) << installed.error().message;

  EXPECT_EQ(installed_version(), "vst3 2.0");
  auto receipt = read_receipt(places(), "delay");
  ASSERT_TRUE(receipt && receipt.value());
  EXPECT_EQ(receipt.value()->version, "2.0");
  EXPECT_THAT(load_manifest(places()).value(), IsEmpty());  // the program records its install next
}

}  // namespace
}  // namespace ta::plugins
