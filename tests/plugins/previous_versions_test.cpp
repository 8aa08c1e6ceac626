#include "plugins/previous_versions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/sha256.hpp"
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
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class PreviousVersionTest : public testing::InstalledPluginTest {
 protected:
  std::string installed_version() const { return testing::read_file(vst3() / "Delay.vst3/Contents/Info.plist"); }
  std::vector<std::string> kept() const {
    std::vector<std::string> versions;
    for (const PreviousVersion& previous : previous_versions(places()))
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

  auto reverted = revert_to_previous_version(places(), "delay");
  ASSERT_TRUE(reverted.ok()) << reverted.error().message;
  EXPECT_EQ(to_json(reverted.value()),
            to_json(InstallResult{"installed",
                                  (cache() / "delay-1.0.zip").string(),
                                  {(vst3() / "Delay.vst3").string(), (au() / "Delay.component").string()}}));
  EXPECT_EQ(installed_version(), "vst3 1.0");
  EXPECT_EQ(testing::read_file(au() / "Delay.component/Contents/Info.plist"), "au 1.0");
  EXPECT_EQ(read_receipt(places(), "delay").value()->version, "1.0");
  EXPECT_EQ(verify_installed_plugin(places(), "delay", true).value().status, "ok");
  EXPECT_THAT(kept(), IsEmpty());
  EXPECT_FALSE(fs::exists(data() / "previous/delay"));

  auto again = revert_to_previous_version(places(), "delay");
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

  ASSERT_TRUE(save_config(places(), {std::nullopt, std::nullopt, false}));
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
  ASSERT_TRUE(revert_to_previous_version(places(), "delay").ok());
  EXPECT_EQ(installed_version(), "vst3 2.0");
  EXPECT_EQ(verify_installed_plugin(places(), "delay", true).value().status, "ok");
}

TEST_F(PreviousVersionTest, RepairInstallsFromTheKeptPackageWithoutADownload) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  fs::remove(vst3() / "Delay.vst3/Contents/MacOS/Delay");
  ASSERT_EQ(verify_installed_plugin(places(), "delay", false).value().status, "missing");

  auto repaired = reinstall_kept_package(places(), "delay");
  ASSERT_TRUE(repaired.ok()) << repaired.error().message;
  EXPECT_EQ(repaired.value().installed.mode, "installed");
  EXPECT_EQ(repaired.value().version, "1.0");
  EXPECT_EQ(verify_installed_plugin(places(), "delay", true).value().status, "ok");
  EXPECT_THAT(kept(), IsEmpty());  // the same version replaced itself

  testing::write_file(cache() / "delay-1.0.zip", "altered");
  auto altered = reinstall_kept_package(places(), "delay");
  ASSERT_FALSE(altered.ok());
  EXPECT_EQ(altered.error().message, no_kept_package);
  fs::remove(cache() / "delay-1.0.zip");
  EXPECT_EQ(reinstall_kept_package(places(), "delay").error().message, no_kept_package);
  EXPECT_EQ(reinstall_kept_package(places(), "reverb").error().message, no_kept_package);
}

// A pack's package for the installed version that is refused (a studio's
// copy damaged on the way: its digest does not match, or it was listed with
// the digest of the damaged copy and will not unpack) changes nothing on
// disk: the kept package of the same name stays, and repair still installs
// from it. (The last unpacking's "extracted" folder is scratch space, which
// any unpacking clears first.)
TEST_F(PreviousVersionTest, ARefusedPackageFileLeavesTheKeptPackageOfItsNameAlone) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  const auto cache_files = [&] {
    std::vector<std::string> files = testing::tree(cache());
    std::erase_if(files, [](const std::string& file) { return file.starts_with("extracted/"); });
    return files;
  };
  const std::string kept = testing::read_file(cache() / "delay-1.0.zip");
  const std::string cut = kept.substr(0, kept.size() / 2);
  struct Case {
    const char* name;
    std::string listed_sha256;
    std::string error;
  };
  for (const Case& c : {Case{"a digest mismatch", hex_sha256(kept), "file integrity check failed (SHA-256 mismatch)"},
                        Case{"a package that will not unpack", hex_sha256(cut), "invalid zip file"}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> cache_before = cache_files();
    const fs::path damaged = tmp() / "pack/delay-1.0.zip";
    testing::write_file(damaged, cut);

    auto refused = install_package_file(places(), {{}, c.listed_sha256, "delay-1.0.zip", "delay", "1.0"}, damaged);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message, HasSubstr(c.error));
    EXPECT_EQ(testing::read_file(cache() / "delay-1.0.zip"), kept);
    EXPECT_EQ(cache_files(), cache_before);

    fs::remove(vst3() / "Delay.vst3/Contents/MacOS/Delay");
    auto repaired = reinstall_kept_package(places(), "delay");
    ASSERT_TRUE(repaired.ok()) << repaired.error().message;
    EXPECT_EQ(verify_installed_plugin(places(), "delay", true).value().status, "ok");
  }
}

// A beta build's record keeps its files under the release's slug: they go
// with the last record that shares them.
TEST_F(PreviousVersionTest, UninstallShowsThenRemovesTheReceiptAndTheKeptVersionOnceNoRecordSharesThem) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  auto installed = install("2.0", release("2.0"));
  ASSERT_TRUE(installed.ok());
  for (const auto& [slug, beta] : {std::pair{"delay", false}, std::pair{"delay-beta", true}})
    ASSERT_TRUE(record_install(places(), {slug, "2.0", "2026-12-16T00:00:00.000Z", installed.value().installed_paths,
                                          installed.value().downloaded_path, beta}));

  auto beta = uninstall_preview(places(), "delay-beta");
  ASSERT_TRUE(beta.ok()) << beta.error().message;
  ASSERT_EQ(beta.value().bundles.size(), 2u);
  EXPECT_EQ(beta.value().bundles[0].path, (vst3() / "Delay.vst3").string());
  EXPECT_EQ(beta.value().bundles[0].bytes, std::string("vst3 2.0binary 2.0").size());
  EXPECT_EQ(beta.value().package->path, (cache() / "delay-2.0.zip").string());
  EXPECT_FALSE(beta.value().receipt);
  EXPECT_FALSE(beta.value().previous_version);
  ASSERT_TRUE(uninstall(places(), "delay-beta").ok());
  EXPECT_TRUE(fs::exists(data() / "receipts/delay.json"));
  EXPECT_THAT(kept(), ElementsAre("delay 1.0"));

  auto release = uninstall_preview(places(), "delay");
  ASSERT_TRUE(release.ok()) << release.error().message;
  ASSERT_TRUE(release.value().receipt && release.value().previous_version);
  EXPECT_EQ(release.value().receipt->path, (data() / "receipts/delay.json").string());
  EXPECT_EQ(release.value().previous_version->path, (data() / "previous/delay").string());
  EXPECT_GT(release.value().previous_version->bytes, 0u);
  ASSERT_TRUE(uninstall(places(), "delay").ok());
  EXPECT_FALSE(fs::exists(data() / "receipts/delay.json"));
  EXPECT_FALSE(fs::exists(data() / "previous/delay"));
  EXPECT_EQ(uninstall_preview(places(), "delay-beta").error().message,
            "plugin 'delay-beta' is not in the installed manifest");
}

TEST_F(PreviousVersionTest, DiskUseCountsKeptVersionsAndClearingThemLeavesTheInstalledOnes) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  ASSERT_TRUE(install("2.0", release("2.0")).ok());
  EXPECT_EQ(disk_use(places()).previous_versions,
            std::string("vst3 1.0binary 1.0au 1.0").size() +
                testing::read_file(data() / "previous/delay/1.0/receipt.json").size());
  clear_previous_versions(places());
  EXPECT_EQ(disk_use(places()).previous_versions, 0u);
  EXPECT_THAT(kept(), IsEmpty());
  EXPECT_EQ(installed_version(), "vst3 2.0");
  EXPECT_EQ(verify_installed_plugin(places(), "delay", true).value().status, "ok");
}

TEST_F(PreviousVersionTest, ARevertRestoresExactlyTheKeptSetOfBundles) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  auto newer = release("2.0");
  newer.push_back({"Delay Mono.vst3/Contents/Info.plist", "mono 2.0"});
  const std::vector<std::string> kept_set{(vst3() / "Delay.vst3").string(), (au() / "Delay.component").string()};
  // What the newer version placed is known from its receipt, or from the
  // manifest when the receipt could not be written.
  for (const bool receipt_lost : {false, true}) {
    SCOPED_TRACE(receipt_lost ? "by the manifest" : "by the receipt");
    auto installed = install("2.0", newer);
    ASSERT_TRUE(installed.ok());
    ASSERT_THAT(testing::names_in(vst3()), ElementsAre("Delay Mono.vst3", "Delay.vst3"));
    if (receipt_lost) {
      ASSERT_TRUE(
          record_install(places(), {"delay", "2.0", "2026-12-16T00:00:00.000Z", installed.value().installed_paths,
                                    installed.value().downloaded_path, false}));
      fs::remove(data() / "receipts/delay.json");
    }

    auto reverted = revert_to_previous_version(places(), "delay");
    ASSERT_TRUE(reverted.ok()) << reverted.error().message;
    EXPECT_EQ(reverted.value().installed_paths, kept_set);
    EXPECT_THAT(testing::names_in(vst3()), ElementsAre("Delay.vst3"));
    const auto receipt = read_receipt(places(), "delay");
    ASSERT_TRUE(receipt.ok() && receipt.value());
    std::vector<std::string> receipt_set;
    for (const BundleReceipt& bundle : receipt.value()->bundles) receipt_set.push_back(bundle.path);
    EXPECT_EQ(receipt_set, kept_set);
    EXPECT_EQ(verify_installed_plugin(places(), "delay", true).value().status, "ok");
  }
}

// What a kill inside an update's keeping leaves, and what the start makes of it.
TEST_F(PreviousVersionTest, TheStartFinishesOrRemovesWhatAKilledUpdateGathered) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  ASSERT_TRUE(install("2.0", release("2.0")).ok());
  const fs::path plugin_folder = data() / "previous/delay";
  // Gathered in full, killed before the rename into place.
  fs::rename(plugin_folder / "1.0", plugin_folder / ".gathering-1.0");
  // Killed part-way through removals, and through gathering from a version
  // that is no longer installed.
  testing::write_file(data() / "previous/.other.discarded/a", "x");
  testing::write_file(plugin_folder / ".0.9.discarded/a", "x");
  testing::write_file(plugin_folder / ".gathering-0.5/Delay.vst3/a", "x");
  // Gathering from the installed version: that update may be tried again.
  testing::write_file(plugin_folder / ".gathering-2.0/Delay.vst3/a", "x");

  tidy_previous_versions(places());
  EXPECT_THAT(testing::names_in(data() / "previous"), ElementsAre("delay"));
  EXPECT_THAT(testing::names_in(plugin_folder), ElementsAre(".gathering-2.0", "1.0"));
  EXPECT_THAT(kept(), ElementsAre("delay 1.0"));
  auto reverted = revert_to_previous_version(places(), "delay");
  ASSERT_TRUE(reverted.ok()) << reverted.error().message;
  EXPECT_EQ(installed_version(), "vst3 1.0");
}

// A beta record beside the release has bundles of its own; reverting the
// release takes away only what the release's last install placed.
TEST_F(PreviousVersionTest, ARevertLeavesTheBundlesOfABetaRecordBesideIt) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  auto installed = install("2.0", release("2.0"));
  ASSERT_TRUE(installed.ok());
  const fs::path beta_bundle = vst3() / "Delay Beta.vst3";
  testing::write_file(beta_bundle / "Contents/Info.plist", "beta 2.1");
  ASSERT_TRUE(record_install(places(), {"delay", "2.0", "2026-12-16T00:00:00.000Z", installed.value().installed_paths,
                                        installed.value().downloaded_path, false}));
  ASSERT_TRUE(record_install(places(), {"delay-beta",
                                        "2.1",
                                        "2026-12-16T00:00:00.000Z",
                                        {beta_bundle.string()},
                                        installed.value().downloaded_path,
                                        true}));

  auto reverted = revert_to_previous_version(places(), "delay");
  ASSERT_TRUE(reverted.ok()) << reverted.error().message;
  EXPECT_THAT(testing::names_in(vst3()), ElementsAre("Delay Beta.vst3", "Delay.vst3"));
  EXPECT_EQ(installed_version(), "vst3 1.0");
}

// An edited kept version must not reach anything but a bundle of its own.
TEST_F(PreviousVersionTest, AKeptVersionNamingAnythingButABundleIsRefusedAndNothingChanges) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  ASSERT_TRUE(install("2.0", release("2.0")).ok());
  testing::write_file(home() / "Documents/Album/mix.wav", "song");
  fs::create_directory_symlink(home() / "Documents", home() / "Music");
  const fs::path kept_folder = data() / "previous/delay/1.0";
  const Json receipt = Json::parse(testing::read_file(kept_folder / "receipt.json"));
  const std::pair<const char*, fs::path> cases[] = {
      {"a folder that is no bundle", home() / "Documents"},
      {"a bundle reached through \"..\"", vst3() / "../../../../../Documents/Delay.vst3"},
      {"a bundle below a link", home() / "Music/Delay.vst3"},
      {"a bundle inside a bundle", vst3() / "Delay.vst3/Contents/Delay.vst3"},
  };
  for (const auto& [name, recorded] : cases) {
    SCOPED_TRACE(name);
    Json edited = receipt;
    edited["bundles"][0]["path"] = recorded.string();
    testing::write_file(kept_folder / "receipt.json", edited.dump());
    // The kept copy under the recorded name, as a full edit would leave it.
    if (!fs::exists(kept_folder / recorded.filename()))
      fs::copy(kept_folder / "Delay.vst3", kept_folder / recorded.filename(), fs::copy_options::recursive);
    const std::vector<std::string> before = testing::tree(home());

    auto reverted = revert_to_previous_version(places(), "delay");
    ASSERT_FALSE(reverted.ok());
    EXPECT_THAT(reverted.error().message, HasSubstr((kept_folder / "receipt.json").string() + " is damaged: "));
    EXPECT_EQ(testing::tree(home()), before);
    EXPECT_EQ(installed_version(), "vst3 2.0");
  }
  EXPECT_THAT(kept(), IsEmpty());  // a damaged kept version is no way back
  EXPECT_EQ(testing::read_file(home() / "Documents/Album/mix.wav"), "song");
}

// The kept versions' folders are the manager's own: one that is a link is
// never written or cleared through.
TEST_F(PreviousVersionTest, AKeptVersionsFolderThatIsALinkIsNeverUsed) {
  testing::write_file(home() / "Documents/Album/mix.wav", "song");
  const std::pair<const char*, fs::path> links[] = {{"all kept versions", data() / "previous"},
                                                    {"the plug-in's", data() / "previous/delay"}};
  for (const auto& [name, link] : links) {
    SCOPED_TRACE(name);
    fs::remove_all(data() / "previous");
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(home() / "Documents", link);
    ASSERT_TRUE(install("1.0", release("1.0")).ok());
    ASSERT_TRUE(install("2.0", release("2.0")).ok());
    EXPECT_THAT(kept(), IsEmpty());
    clear_previous_versions(places());
    remove_previous_version(places(), "Album");
    EXPECT_THAT(testing::tree(home() / "Documents"), ElementsAre("Album/", "Album/mix.wav"));
  }
}

}  // namespace
}  // namespace ta::plugins
