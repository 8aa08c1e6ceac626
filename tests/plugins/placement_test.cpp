/*
 * Checks install_bundles: which folder each bundle of an extracted package ends in, which folders
 * are created on the way, and which settings make it fail. Custom folders reach it through the
 * saved config, so some tests write that config first, with save_config or by hand. One test races
 * two installations of the same bundle name and compares the result with both sources.
 */
#include "plugins/placement.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "plugins/settings.hpp"
#include "support/child_process.hpp"
#include "support/plugin_folders.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::make_bundle;
using testing::read_file;
using testing::tree;
using ::testing::UnorderedElementsAre;
using testing::write_file;

using PlacementTest = testing::PluginFoldersTest;

// Two plug-ins that ship a bundle of one name (a suite and a single product)
// installed at the same moment, from two threads or two processes: placements
// take turns, so the bundle ends as one whole version, never a mix or nothing.
TEST_F(PlacementTest, SameBundleNameInstalledTwiceAtOnceEndsAsOneWholeVersion) {
  // Many files widen the window in which two placements could meet.
  const auto extracted = [&](const std::string& version) {
    const fs::path bundle = tmp() / version / "Shared.vst3";
    // The version is in each file's name and text (suite0 to suite39), so files of one version
    // left among those of the other give a tree equal to neither source.
    for (int i = 0; i < 40; ++i) write_file(bundle / "Contents/Resources" / (version + std::to_string(i)), version);
    return bundle.parent_path();
  };
  const fs::path suite = extracted("suite"), single = extracted("single");
  // Gives the outcome as text, a form that a child process can hand back as well as a thread.
  const auto install_from = [this](const fs::path& folder) {
    auto installed = install_bundles(places(), folder);
    return installed ? std::string("ok") : installed.error().message;
  };
  const auto from_suite = [&] { return install_from(suite); };
  const auto from_single = [&] { return install_from(single); };
  const fs::path target = plugins() / "VST3";

  for (const bool in_processes : {false, true}) {
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(std::string(in_processes ? "processes" : "threads") + ", round " + std::to_string(round));
      std::vector<std::string> outcomes;
      if (in_processes) {
        outcomes = testing::texts_from_children_at_once({from_suite, from_single});
      } else {
        std::future<std::string> other = std::async(std::launch::async, from_single);
        // A braced list is evaluated left to right, so from_suite() runs on this thread while the
        // other one works, and get() waits only afterwards.
        outcomes = {from_suite(), other.get()};
      }
      ASSERT_EQ(outcomes, (std::vector<std::string>{"ok", "ok"}));
      const auto installed = tree(target / "Shared.vst3");
      ASSERT_TRUE(installed == tree(suite / "Shared.vst3") || installed == tree(single / "Shared.vst3"))
          << ::testing::PrintToString(installed);
      // tree() lists folders as well as files, so the bundle's own folder accounts for the one
      // extra entry.
      ASSERT_EQ(tree(target).size(), installed.size() + 1) << "nothing is left beside the bundle";
    }
  }
}

TEST_F(PlacementTest, PackageBundlesGoToTheirFoldersVst3First) {
  const fs::path extracted = tmp() / "extracted";
  make_bundle(extracted / "Delay.component", "1.0");
  // Lies one folder down, so bundles must be found below the top level of the package too.
  make_bundle(extracted / "Plugins/Delay.vst3", "1.0");
  make_bundle(extracted / "Delay Mono.vst3", "1.0");

  auto installed = install_bundles(places(), extracted);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  ASSERT_EQ(installed.value().size(), 3u);
  // The order among the VST3 bundles is left open; only their place before the AU bundle is fixed.
  EXPECT_THAT(
      std::vector(installed.value().begin(), installed.value().begin() + 2),
      UnorderedElementsAre((plugins() / "VST3/Delay.vst3").string(), (plugins() / "VST3/Delay Mono.vst3").string()));
  EXPECT_EQ(installed.value()[2], (plugins() / "Components/Delay.component").string());
  EXPECT_EQ(read_file(plugins() / "Components/Delay.component/Contents/Info.plist"), "version 1.0");
}

TEST_F(PlacementTest, PluginFoldersAreCreatedEvenWithoutBundlesForThem) {
  const fs::path custom_vst3 = tmp() / "custom/not/yet/VST3";
  // No folder of the custom path below tmp() is made here, and nullopt keeps the AU folder at its
  // default.
  ASSERT_TRUE(save_config(places(), {custom_vst3.string(), std::nullopt}).ok());
  make_bundle(tmp() / "extracted/Foo.vst3", "1.0");

  auto installed = install_bundles(places(), tmp() / "extracted");
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_THAT(installed.value(), ElementsAre((custom_vst3 / "Foo.vst3").string()));
  EXPECT_TRUE(fs::is_directory(plugins() / "Components"));
  // The custom folder replaces the default one, which is therefore not created.
  EXPECT_FALSE(fs::exists(plugins() / "VST3"));
}

TEST_F(PlacementTest, PluginFolderFailures) {
  write_file(tmp() / "a-file", "x");
  struct Case {
    std::optional<std::string> vst3, au;
    std::string error;
  };
  // a-file is a regular file, so making a folder below it fails with ENOTDIR, error 20. Each case
  // sets one custom folder, so the message must name the right kind.
  const Case cases[] = {
      {(tmp() / "a-file/VST3").string(), std::nullopt,
       "failed creating VST3 target directory: Not a directory (os error 20)"},
      {std::nullopt, (tmp() / "a-file/AU").string(),
       "failed creating AU target directory: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save_config(places(), {c.vst3, c.au}).ok());
    auto installed = install_bundles(places(), tmp() / "extracted");
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, c.error);
  }

  auto installed = install_bundles(Places::below(std::nullopt, tmp()), tmp() / "extracted");
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "HOME is not set");
}

// Older versions stored any folder text; a relative one would have put the
// bundles below whatever folder the manager was started in.
// Runs the test from another working folder and goes back at its end.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const fs::path& folder) { fs::current_path(folder); }
  ~ScopedWorkingFolder() { fs::current_path(before_); }

 private:
  // Initialised before the constructor's body runs, so it holds the folder from before the change.
  fs::path before_ = fs::current_path();
};

TEST_F(PlacementTest, RelativeCustomFolderOfAnOlderVersionIsRefusedAtInstall) {
  const fs::path working = tmp() / "working";
  fs::create_directories(working);
  // Needs a name: an unnamed object would be destroyed at once and go back before the
  // installations below.
  const ScopedWorkingFolder in_working(working);
  make_bundle(tmp() / "extracted/Foo.vst3", "1.0");
  const fs::path config = home() / "Library/Application Support/TarnvaleAudio/Manager/config.json";
  struct Case {
    std::string file, error;
  };
  // A "~" is not expanded, so "~/Plugins" counts as relative. In the second case "/v" is absolute
  // and only the AU folder is wrong, yet "/v" must not appear: both settings are checked before
  // either folder is made.
  const Case cases[] = {
      {R"({"custom_vst3_path": "~/Plugins", "custom_au_path": null})",
       R"(custom VST3 folder must be an absolute path (starting with "/"): ~/Plugins)"},
      {R"({"custom_vst3_path": "/v", "custom_au_path": "Components"})",
       R"(custom AU folder must be an absolute path (starting with "/"): Components)"},
  };
  for (const Case& c : cases) {
    write_file(config, c.file);
    auto installed = install_bundles(places(), tmp() / "extracted");
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, c.error);
  }
  // Would hold a folder such as "~" or "Components" if a relative path had been used after all.
  EXPECT_TRUE(fs::is_empty(working));
  EXPECT_FALSE(fs::exists("/v"));
}

}  // namespace
}  // namespace ta::plugins
