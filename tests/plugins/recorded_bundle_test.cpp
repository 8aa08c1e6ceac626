/*
 * Runs a table of recorded paths through RecordedBundle::check against a single folder layout and
 * compares either the accepted path or the exact refusal text. The layout holds symbolic links of
 * two kinds: those that lead to the plug-in folders themselves, which are tolerated, and one
 * elsewhere, which is not. The custom folder has to be saved before the loop, since check is given
 * only the places and the path.
 */
#include "plugins/recorded_bundle.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "plugins/settings.hpp"
#include "support/plugin_folders.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;

class RecordedBundleTest : public testing::PluginFoldersTest {};

TEST_F(RecordedBundleTest, OnlyABundleWhoseFoldersReadAsTheyAreIsAccepted) {
  const fs::path disk = tmp() / "disk", custom = tmp() / "custom/VST3";
  fs::create_directories(disk / "Documents");
  fs::create_directories(plugins());
  // The user's own links: the default VST3 folder and the folder above the
  // custom one lead to another disk.
  fs::create_directory_symlink(disk, plugins() / "VST3");
  fs::create_directory_symlink(disk, tmp() / "custom");
  ASSERT_TRUE(save_config(places(), {custom.string(), std::nullopt}));
  fs::create_directory_symlink(disk / "Documents", tmp() / "Music");
  const std::string_view not_bundle = "not a plug-in bundle (.vst3 or .component)";
  const std::string_view not_plain = "not a plain absolute path";

  // Folders need not exist: the one below "never" is accepted. A tolerated link covers bundles
  // directly in the plug-in folder only: VST3/Foo.VST3 passes, while VST3/Vendor/Foo.vst3 resolves
  // to disk/Vendor and is refused. The row with a NUL passes its length, 11, because a plain
  // literal would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      // recorded path, reason refused ("" accepted)
      {(plugins() / "Components/Foo.component").string(), ""},
      {(plugins() / "VST3/Foo.VST3").string(), ""},
      {(custom / "Foo.vst3").string(), ""},
      {(disk / "Foo.vst3").string(), ""},
      {(tmp() / "never/made/Foo.vst3").string(), ""},
      {(disk / "Documents").string(), std::string(not_bundle)},
      {(disk / "Foo.vst3/").string(), std::string(not_bundle)},
      {"Foo.vst3", std::string(not_plain)},
      {(disk / "./Foo.vst3").string(), std::string(not_plain)},
      {(disk / "Documents/../Foo.vst3").string(), std::string(not_plain)},
      {disk.string() + "//Foo.vst3", std::string(not_plain)},
      {disk.string() + std::string("/\0/Foo.vst3", 11), std::string(not_plain)},
      {(disk / "Foo.vst3/Contents/Bar.component").string(), "inside another bundle"},
      {(tmp() / "Music/Foo.vst3").string(),
       "a folder above it leads elsewhere (" + (disk / "Documents").string() + ")"},
      {(plugins() / "VST3/Vendor/Foo.vst3").string(),
       "a folder above it leads elsewhere (" + (disk / "Vendor").string() + ")"},
  };
  for (const auto& [recorded, reason] : cases) {
    SCOPED_TRACE(recorded);
    auto bundle = RecordedBundle::check(places(), recorded);
    if (reason.empty()) {
      ASSERT_TRUE(bundle.ok()) << bundle.error().message;
      // The path stays as recorded, with its links unresolved.
      EXPECT_EQ(bundle.value().path(), fs::path(recorded));
    } else {
      ASSERT_FALSE(bundle.ok());
      EXPECT_EQ(bundle.error().message, to_display_text(recorded) + ": " + reason);
    }
  }
}

}  // namespace
}  // namespace ta::plugins
