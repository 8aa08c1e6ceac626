// An update killed between two of its bundles: what it had placed is known
// from the record it wrote first, so verify tells, uninstall removes all of
// it, and the next installation leaves exactly its own set.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/sha256.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/uninstall.hpp"
#include "plugins/verify.hpp"
#include "support/child_process.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"
#include "support/zip_builder.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::names_in;
using testing::ZipEntry;

// Ends the process, as a kill would, when the second bundle is about to be placed.
class KilledBeforeSecondBundle : public StatusSink {
 public:
  void send(const InstallStatus& status) override {
    if (status.phase == InstallPhase::installing && ++placing_ == 2) ::_exit(0);
  }

 private:
  int placing_ = 0;
};

class PlacingTest : public testing::IsolatedTest {
 protected:
  testing::ToolFolder tools{TA_SOURCE_DIR "/hosttools/linux:/usr/bin:/bin"};

  fs::path vst3() const { return home() / "Library/Audio/Plug-Ins/VST3"; }
  fs::path au() const { return home() / "Library/Audio/Plug-Ins/Components"; }
  fs::path receipts() const { return home() / "Library/Application Support/TarnvaleAudio/Manager/receipts"; }

  // Installs `version` of "foo" from a package file holding `bundles`, each with one file.
  Result<InstallResult> install(const std::string& version, const std::vector<std::string>& bundles,
                                StatusSink* status = nullptr) {
    std::vector<ZipEntry> entries;
    for (const std::string& bundle : bundles)
      entries.emplace_back(bundle + "/Contents/Info.plist", bundle + " " + version);
    const std::string bytes = testing::make_zip(entries);
    const fs::path package = tmp() / ("foo-" + version + ".zip");
    testing::write_file(package, bytes);
    const PackageDownload request{{}, hex_sha256(bytes), package.filename().string(), "foo", version};
    InstallOptions options;
    options.status = status;
    return install_package_file(places(), request, package, options);
  }

  // Installs 2.0.0, which adds "Foo Mono.vst3", killed once its first bundle is in place.
  void killed_update() {
    testing::text_from_child([&] {
      KilledBeforeSecondBundle killed;
      (void)install("2.0.0", {"Foo Mono.vst3", "Foo.vst3", "Foo.component"}, &killed);
      return std::string("not killed");
    });
    ASSERT_THAT(names_in(vst3()), ElementsAre("Foo Mono.vst3", "Foo.vst3"));
  }

  // 1.0.0 installed and recorded, then the update killed.
  void cut_short_update() {
    auto first = install("1.0.0", {"Foo.vst3", "Foo.component"});
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_TRUE(save_manifest(places(), {{"foo", "1.0.0", "2024-05-01T10:00:00Z", first.value().installed_paths,
                                          first.value().downloaded_path, false}})
                    .ok());
    killed_update();
  }
};

TEST_F(PlacingTest, AnUpdateCutShortIsReportedChangedWithTheBundleNothingElseRecords) {
  cut_short_update();
  auto report = verify_installed_plugin(places(), "foo", false);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report.value().status, verified_modified);
  EXPECT_THAT(to_json(report.value()).dump(), HasSubstr(R"({"path":")" + (vst3() / "Foo Mono.vst3").string() +
                                                        R"(","missing":[],"changed":[],"added":[""]})"));

  // While an installation holds the plug-in, its record is its own business.
  auto held = CacheFolder::of_plugin(places(), "foo", net::StopSignal{});
  ASSERT_TRUE(held.ok());
  auto while_held = verify_installed_plugin(places(), "foo", false);
  ASSERT_TRUE(while_held.ok()) << while_held.error().message;
  EXPECT_EQ(while_held.value().status, verified_ok);
}

TEST_F(PlacingTest, UninstallRemovesWhatAnUpdateCutShortPlaced) {
  cut_short_update();
  auto removed = uninstall(places(), "foo");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_THAT(names_in(vst3()), IsEmpty());
  EXPECT_THAT(names_in(au()), IsEmpty());
  EXPECT_THAT(names_in(receipts()), IsEmpty());
}

TEST_F(PlacingTest, TheNextInstallationLeavesExactlyItsOwnSet) {
  cut_short_update();
  auto repaired = reinstall_kept_package(places(), "foo");
  ASSERT_TRUE(repaired.ok()) << repaired.error().message;
  EXPECT_THAT(names_in(vst3()), ElementsAre("Foo.vst3"));
  EXPECT_THAT(names_in(au()), ElementsAre("Foo.component"));
  EXPECT_THAT(names_in(receipts()), ElementsAre("foo.json"));
  auto report = verify_installed_plugin(places(), "foo", false);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report.value().status, verified_ok);
}

TEST_F(PlacingTest, ARevertAfterAnUpdateCutShortLeavesExactlyTheKeptSet) {
  ASSERT_TRUE(install("1.0.0", {"Foo.vst3", "Foo.component"}).ok());
  ASSERT_TRUE(install("1.5.0", {"Foo.vst3", "Foo.component"}).ok());  // keeps 1.0.0 aside
  killed_update();
  auto reverted = revert_to_previous_version(places(), "foo");
  ASSERT_TRUE(reverted.ok()) << reverted.error().message;
  EXPECT_THAT(names_in(vst3()), ElementsAre("Foo.vst3"));
  EXPECT_EQ(testing::read_file(vst3() / "Foo.vst3/Contents/Info.plist"), "Foo.vst3 1.0.0");
  EXPECT_THAT(names_in(receipts()), ElementsAre("foo.json"));
}

TEST_F(PlacingTest, ADamagedRecordIsAnErrorNamingItsFile) {
  auto first = install("1.0.0", {"Foo.vst3"});
  ASSERT_TRUE(first.ok()) << first.error().message;
  for (const std::string_view text :
       {"{", R"({"pluginSlug":"foo","bundles":["/home"]})", R"({"pluginSlug":"bar","bundles":[]})"}) {
    testing::write_file(receipts() / "foo.placing.json", std::string(text));
    auto report = verify_installed_plugin(places(), "foo", false);
    ASSERT_FALSE(report.ok()) << text;
    EXPECT_THAT(report.error().message, HasSubstr((receipts() / "foo.placing.json").string() + " is damaged: "));
  }
  // The next installation puts its own in place.
  auto again = install("1.0.0", {"Foo.vst3"});
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_THAT(names_in(receipts()), ElementsAre("foo.json"));
}

// A record that names another installed plug-in's bundle (edited, or left by
// a suite cut short that ships a bundle of that name) must not take that
// plug-in away when foo's next installation ends.
TEST_F(PlacingTest, TheNextInstallationKeepsABundleAnotherRecordOwns) {
  const fs::path bar = vst3() / "Bar.vst3";
  testing::write_file(bar / "Contents/Info.plist", "bar 1.0");
  ASSERT_TRUE(save_manifest(places(), {{"bar", "1.0", "2024-05-01T10:00:00Z", {bar.string()}, "", false}}).ok());
  testing::write_file(receipts() / "foo.placing.json", R"({"pluginSlug":"foo","bundles":[")" + bar.string() + R"("]})");
  auto installed = install("1.0.0", {"Foo.vst3"});
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_THAT(names_in(vst3()), ElementsAre("Bar.vst3", "Foo.vst3"));
}

}  // namespace
}  // namespace ta::plugins
