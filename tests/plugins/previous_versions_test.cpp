#include "plugins/previous_versions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugins/disk_use.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"
#include "plugins/uninstall.hpp"
#include "plugins/verify.hpp"
#include "support/installed_plugin.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PreviousVersionTest : public testing::InstalledPluginTest {
 protected:
  std::string installed_version() const { return testing::read_file(vst3() / "Delay.vst3/Contents/Info.plist"); }
  std::vector<std::string> kept() const {
    std::vector<std::string> versions;
    for (const PreviousVersion& previous : previous_versions())
      versions.push_back(previous.plugin_slug + " " + previous.version);
    return versions;
  }
};

TEST_F(PreviousVersionTest, AnUpdateKeepsTheReplacedVersionAndARevertPutsItBack) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  ASSERT_TRUE(install("2.0", release("2.0")).ok());
  EXPECT_EQ(installed_version(), "vst3 2.0");
  EXPECT_THAT(kept(), ElementsAre("delay 1.0"));
  EXPECT_EQ(testing::read_file(data() / "previous/delay/1.0/Delay.vst3/Contents/Info.plist"), "vst3 1.0");
  EXPECT_THAT(testing::names_in(vst3()), ElementsAre("Delay.vst3"));  // nothing left beside it

  auto reverted = revert_to_previous_version("delay");
  ASSERT_TRUE(reverted.ok()) << reverted.error().message;
  EXPECT_EQ(to_json(reverted.value()),
            to_json(InstallResult{"installed",
                                  (cache() / "delay-1.0.zip").string(),
                                  {(vst3() / "Delay.vst3").string(), (au() / "Delay.component").string()}}));
  EXPECT_EQ(installed_version(), "vst3 1.0");
  EXPECT_EQ(testing::read_file(au() / "Delay.component/Contents/Info.plist"), "au 1.0");
  EXPECT_EQ(read_receipt("delay").value()->version, "1.0");
  EXPECT_EQ(verify_installed_plugin("delay", true).value().status, "ok");
  EXPECT_THAT(kept(), IsEmpty());
  EXPECT_FALSE(fs::exists(data() / "previous/delay"));

  auto again = revert_to_previous_version("delay");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "no previous version of 'delay' is kept");
}

TEST_F(PreviousVersionTest, OneVersionIsKeptAndOnlyWhenAnUpdateReplacesAnother) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  ASSERT_TRUE(install("1.0", release("1.0")).ok());  // a reinstall of the same version
  EXPECT_THAT(kept(), IsEmpty());
  ASSERT_TRUE(install("2.0", release("2.0")).ok());
  ASSERT_TRUE(install("3.0", release("3.0")).ok());
  EXPECT_THAT(kept(), ElementsAre("delay 2.0"));
  EXPECT_THAT(testing::names_in(data() / "previous/delay"), ElementsAre("2.0"));

  ASSERT_TRUE(save_config({std::nullopt, std::nullopt, false}));
  ASSERT_TRUE(install("4.0", release("4.0")).ok());
  EXPECT_THAT(kept(), ElementsAre("delay 2.0"));  // the setting off keeps nothing new
  ASSERT_TRUE(install("2.0", release("2.0")).ok());
  EXPECT_THAT(kept(), IsEmpty());  // the kept version, installed again, is no way back
}

TEST_F(PreviousVersionTest, AnUpdateCutShortKeepsNothingNewAndTheNextOneFromTheSameVersionKeepsItWhole) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  ASSERT_TRUE(install("2.0", release("2.0")).ok());
  // Loses the Audio Unit's staging copy, so the second placement fails after
  // the VST3 bundle of 3.0 has replaced that of 2.0.
  tools.add("xattr", "case \"$3\" in *Delay.component*) rm -rf \"$3\" ;; esac");
  ASSERT_FALSE(install("3.0", release("3.0")).ok());
  EXPECT_EQ(installed_version(), "vst3 3.0");
  EXPECT_THAT(kept(), ElementsAre("delay 1.0"));

  // The 2.0 receipt still stands, but the VST3 bundle is no longer 2.0: what
  // the failed update gathered of 2.0 is used, not the bundle in place.
  tools.add("xattr", "true");
  ASSERT_TRUE(install("3.0", release("3.0")).ok());
  EXPECT_THAT(kept(), ElementsAre("delay 2.0"));
  ASSERT_TRUE(revert_to_previous_version("delay").ok());
  EXPECT_EQ(installed_version(), "vst3 2.0");
  EXPECT_EQ(verify_installed_plugin("delay", true).value().status, "ok");
}

TEST_F(PreviousVersionTest, RepairInstallsFromTheKeptPackageWithoutADownload) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  fs::remove(vst3() / "Delay.vst3/Contents/MacOS/Delay");
  ASSERT_EQ(verify_installed_plugin("delay", false).value().status, "missing");

  auto repaired = reinstall_kept_package("delay");
  ASSERT_TRUE(repaired.ok()) << repaired.error().message;
  EXPECT_EQ(repaired.value().mode, "installed");
  EXPECT_EQ(verify_installed_plugin("delay", true).value().status, "ok");
  EXPECT_THAT(kept(), IsEmpty());  // the same version replaced itself

  testing::write_file(cache() / "delay-1.0.zip", "altered");
  auto altered = reinstall_kept_package("delay");
  ASSERT_FALSE(altered.ok());
  EXPECT_EQ(altered.error().message, no_kept_package);
  fs::remove(cache() / "delay-1.0.zip");
  EXPECT_EQ(reinstall_kept_package("delay").error().message, no_kept_package);
  EXPECT_EQ(reinstall_kept_package("reverb").error().message, no_kept_package);
}

TEST_F(PreviousVersionTest, UninstallShowsThenRemovesTheReceiptAndTheKeptVersionToo) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  auto installed = install("2.0", release("2.0"));
  ASSERT_TRUE(installed.ok());
  ASSERT_TRUE(record_install({"delay-beta", "2.0", "2026-12-16T00:00:00.000Z", installed.value().installed_paths,
                              installed.value().downloaded_path, true}));

  auto preview = uninstall_preview("delay-beta");
  ASSERT_TRUE(preview.ok()) << preview.error().message;
  ASSERT_EQ(preview.value().bundles.size(), 2u);
  EXPECT_EQ(preview.value().bundles[0].path, (vst3() / "Delay.vst3").string());
  EXPECT_EQ(preview.value().bundles[0].bytes, std::string("vst3 2.0binary 2.0").size());
  EXPECT_EQ(preview.value().package->path, (cache() / "delay-2.0.zip").string());
  EXPECT_EQ(preview.value().receipt->path, (data() / "receipts/delay.json").string());
  EXPECT_EQ(preview.value().previous_version->path, (data() / "previous/delay").string());
  EXPECT_GT(preview.value().previous_version->bytes, 0u);

  ASSERT_TRUE(uninstall("delay-beta").ok());
  EXPECT_FALSE(fs::exists(data() / "receipts/delay.json"));
  EXPECT_FALSE(fs::exists(data() / "previous/delay"));
  EXPECT_EQ(uninstall_preview("delay-beta").error().message, "plugin 'delay-beta' is not in the installed manifest");
}

TEST_F(PreviousVersionTest, DiskUseCountsKeptVersionsAndClearingThemLeavesTheInstalledOnes) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  ASSERT_TRUE(install("2.0", release("2.0")).ok());
  EXPECT_EQ(disk_use().previous_versions, std::string("vst3 1.0binary 1.0au 1.0").size() +
                                              testing::read_file(data() / "previous/delay/1.0/receipt.json").size());
  clear_previous_versions();
  EXPECT_EQ(disk_use().previous_versions, 0u);
  EXPECT_THAT(kept(), IsEmpty());
  EXPECT_EQ(installed_version(), "vst3 2.0");
  EXPECT_EQ(verify_installed_plugin("delay", true).value().status, "ok");
}

}  // namespace
}  // namespace ta::plugins
