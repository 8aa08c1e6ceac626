/*
 * Runs uninstall and uninstall_preview on real files in temporary folders and checks what is left
 * on disk, what the call answers and which manifest records survive. A test lays out its files,
 * saves a manifest naming them and then makes the call; the recorded paths tell uninstall what to
 * remove, so the manifest comes first. Two rules run through the cases: a bundle path that is
 * refused or cannot be removed keeps the record and the package, while a refused package holds up
 * neither the bundles nor the record.
 */
#include "plugins/uninstall.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "base/log.hpp"
#include "base/path_lock.hpp"
#include "plugins/manifest.hpp"
#include "support/child_process.hpp"
#include "support/plugin_folders.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::make_bundle;
using testing::read_file;
using ::testing::StartsWith;
using testing::tree;
using testing::write_file;

class UninstallTest : public testing::PluginFoldersTest {
 protected:
  fs::path cache() const { return tmp() / "tarnvale-manager/downloads"; }

  // Version and time are fixed, so two records differ only in slug, paths and package, and one
  // read back can be compared whole with the one saved. The last field is beta_only.
  InstalledPluginRecord record(const std::string& slug, std::vector<std::string> paths, const fs::path& package) const {
    return {slug, "1.0", "2024-05-01T10:00:00Z", std::move(paths), package.string(), false};
  }

  // A manifest that cannot be loaded fails the test and answers an empty list, so a later IsEmpty
  // check may hold but cannot turn the failure into a pass.
  std::vector<InstalledPluginRecord> manifest() const {
    auto records = load_manifest(places());
    EXPECT_TRUE(records.ok()) << records.error().message;
    return records.ok() ? records.value() : std::vector<InstalledPluginRecord>{};
  }
};

TEST_F(UninstallTest, RemovesTheBundlesThePackageAndEveryRecordOfTheSlug) {
  const fs::path vst3 = make_bundle(plugins() / "VST3/Foo.vst3", "1.0");
  const fs::path plain_file = plugins() / "Components/Foo.component";
  write_file(plain_file, "a file where a bundle was");
  // A link to a folder goes, what it points to stays.
  const fs::path elsewhere = make_bundle(tmp() / "elsewhere/Shared.vst3", "1.0");
  const fs::path link = plugins() / "VST3/Shared.vst3";
  fs::create_directory_symlink(elsewhere, link);
  const fs::path package = cache() / "foo/foo.zip";
  write_file(package, "zip");
  const auto other = record("bar", {}, tmp() / "bar.zip");
  // Two records of "foo" stand around the one of "bar" and name the same package: both have to go,
  // and naming a file twice must not fail the call.
  ASSERT_TRUE(save_manifest(places(), {record("foo", {vst3.string(), plain_file.string(), link.string()}, package),
                                       other, record("foo", {}, package)})
                  .ok());

  auto removed = uninstall(places(), "foo");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_THAT(removed.value(), ElementsAre(vst3.string(), plain_file.string(), link.string()));
  // symlink_status looks at the entry itself. A plain exists follows links and would call a
  // dangling link gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(vst3)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(plain_file)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(elsewhere / "Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(package));
  EXPECT_THAT(manifest(), ElementsAre(other));
}

// A path that is already gone is neither an error nor answered as removed, and the package and the
// record still go. This also lets an uninstall that failed halfway be repeated.
TEST_F(UninstallTest, BundlesAlreadyDeletedByHandAreSkipped) {
  const fs::path package = cache() / "foo/foo.zip";
  write_file(package, "zip");
  ASSERT_TRUE(save_manifest(places(), {record("foo", {(plugins() / "VST3/Gone.vst3").string()}, package)}).ok());

  auto removed = uninstall(places(), "foo");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_THAT(removed.value(), IsEmpty());
  EXPECT_FALSE(fs::exists(package));
  EXPECT_THAT(manifest(), IsEmpty());
}

// A bundle of the same name may be being placed for another plug-in: its
// removal waits until that placement is whole.
TEST_F(UninstallTest, WaitsWhileABundleOfTheSameNameIsPlaced) {
  const fs::path bundle = make_bundle(plugins() / "VST3/Shared.vst3", "1.0");
  ASSERT_TRUE(save_manifest(places(), {record("foo", {bundle.string()}, cache() / "foo/foo.zip")}).ok());
  // Stands in for an installation placing the bundle: uninstall has to wait for the lock of the
  // same path before it may touch the folder.
  auto placing = PathLock::acquire(bundle);
  ASSERT_TRUE(placing) << placing.error().message;
  std::optional<PathLock> placement(std::move(placing.value()));

  // launch::async gives the call its own thread; a deferred call would not start before get(). The
  // future is destroyed before placement and its destructor waits for the thread, so leaving the
  // test before placement.reset() would hang. Until then only EXPECT checks may be used.
  auto removing = std::async(std::launch::async, [this] { return uninstall(places(), "foo"); });
  // A timeout is the expected answer: an uninstall that did not wait would normally be ready
  // within the 300 ms.
  EXPECT_EQ(removing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(read_file(bundle / "Contents/Info.plist"), "version 1.0");
  placement.reset();
  auto removed = removing.get();
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_THAT(removed.value(), ElementsAre(bundle.string()));
  EXPECT_THAT(tree(plugins() / "VST3"), IsEmpty());
}

// Uninstall removes a bundle that is a link as the link: what it points to
// is not counted, however much that is.
TEST_F(UninstallTest, PreviewSizesABundleThatIsALinkAsNothing) {
  const fs::path bundle = make_bundle(plugins() / "VST3/Foo.vst3", "1.0");
  write_file(home() / "Music/song.wav", std::string(4096, 'x'));
  const fs::path link = plugins() / "Components/Foo.component";
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(home(), link);
  ASSERT_TRUE(save_manifest(places(), {record("foo", {bundle.string(), link.string()}, cache() / "foo/foo.zip")}).ok());

  auto preview = uninstall_preview(places(), "foo");
  ASSERT_TRUE(preview.ok()) << preview.error().message;
  ASSERT_EQ(preview.value().bundles.size(), 2u);
  // The bundle's two files hold 11 and 10 bytes, so the size is 21: contents only, nothing for the
  // folders.
  EXPECT_EQ(preview.value().bundles[0].bytes, std::string("version 1.0binary 1.0").size());
  EXPECT_EQ(preview.value().bundles[1].path, link.string());
  EXPECT_EQ(preview.value().bundles[1].bytes, 0u);
}

// No installation can use a cache that cannot be the user's, so there is
// nothing to wait for: the plug-in still goes.
TEST_F(UninstallTest, ACacheThatIsNotTheUsersDoesNotStopTheUninstall) {
  const fs::path vst3 = make_bundle(plugins() / "VST3/Foo.vst3", "1.0");
  fs::create_directory(tmp() / "elsewhere");
  // The link takes the place of the folder above downloads, so the cache's path leads into
  // "elsewhere", which must still be empty at the end.
  fs::create_directory_symlink(tmp() / "elsewhere", tmp() / "tarnvale-manager");
  ASSERT_TRUE(save_manifest(places(), {record("foo", {vst3.string()}, cache() / "foo/foo.zip")}).ok());

  auto removed = uninstall(places(), "foo");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_THAT(removed.value(), ElementsAre(vst3.string()));
  EXPECT_THAT(manifest(), IsEmpty());
  EXPECT_THAT(tree(tmp() / "elsewhere"), IsEmpty());
}

TEST_F(UninstallTest, UnknownSlugChangesNothing) {
  const auto records = {record("foo", {}, tmp() / "foo.zip")};
  ASSERT_TRUE(save_manifest(places(), records).ok());
  // A slug has to match whole and in case: "Foo" differs in one capital, "foo-beta" merely begins
  // with the recorded slug, "bar" shares nothing with it.
  for (const std::string slug : {"Foo", "foo-beta", "bar"}) {
    auto removed = uninstall(places(), slug);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message, "plugin '" + slug + "' is not in the installed manifest");
  }
  EXPECT_THAT(manifest(), ElementsAre(*records.begin()));

  // Overwrites the saved manifest with JSON that is cut off. The answer must then be the parse
  // error, not that the plug-in is unknown.
  write_file(home() / "Library/Application Support/TarnvaleAudio/Manager/installed.json", "[{");
  auto unreadable = uninstall(places(), "foo");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_THAT(unreadable.error().message, StartsWith("failed to parse installed manifest: "));
}

// A damaged or edited manifest may name any path; only what an installation
// puts there is removed, and a path that cannot be looked at is not taken for
// one already gone.
TEST_F(UninstallTest, RemovesOnlyBundlesAndPackagesInTheDownloadCache) {
  ASSERT_TRUE(log::attach({.folder = log::log_folder(home()), .to_stdout = false}));
  const fs::path disk = tmp() / "disk";
  const std::string not_bundle = ": not a plug-in bundle (.vst3 or .component)";
  const std::string not_cached = ": not in the download cache";
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // lays out the case and answers the recorded path
    bool is_package;                 // recorded as package_path, else as the one install path
    bool removed;                    // gone afterwards and answered as removed
    std::string error;               // "{path}" stands for the recorded path; empty: success
  };
  const Case cases[] = {
      {"bundle folder", [&] { return make_bundle(disk / "VST3/Foo.vst3", "1.0"); }, false, true, ""},
      {"bundle suffix in capitals",
       [&] {
         write_file(disk / "Components/Foo.COMPONENT", "x");
         return disk / "Components/Foo.COMPONENT";
       },
       false, true, ""},
      {"plain folder",
       [&] {
         write_file(disk / "Documents/thesis.txt", "x");
         return disk / "Documents";
       },
       false, false, "not removing {path}" + not_bundle},
      {"parent of a bundle", [&] { return make_bundle(disk / "VST3/Foo.vst3", "1.0") / ".."; }, false, false,
       "not removing {path}" + not_bundle},
      {"suffix not at the end", [&] { return make_bundle(disk / "Foo.vst3.backup", "1.0"); }, false, false,
       "not removing {path}" + not_bundle},
      {"missing plain folder", [&] { return disk / "never"; }, false, false, ""},
      {"missing below a file",
       [&] {
         // A path below a regular file fails with "not a directory" rather than "no such file";
         // both mean that nothing is there, so it counts as gone.
         write_file(disk / "a-file", "x");
         return disk / "a-file/Foo.vst3";
       },
       false, false, ""},
      {"bundle path that cannot be looked at",
       [&] {
         fs::create_directories(disk);
         // The target is resolved in the link's own folder, so the link points to itself and
         // following it fails with ELOOP, which is 40 on Linux. That does not show the bundle to
         // be gone, so it is an error.
         fs::create_symlink("Loop.vst3", disk / "Loop.vst3");
         return disk / "Loop.vst3";
       },
       false, false, "could not remove {path}: Too many levels of symbolic links (os error 40)"},
      {"package in the cache",
       [&] {
         write_file(cache() / "foo/foo.zip", "zip");
         return cache() / "foo/foo.zip";
       },
       true, true, ""},
      {"package climbing out of the cache",
       [&] {
         write_file(tmp() / "outside.zip", "zip");
         fs::create_directories(cache() / "foo");
         // From downloads/foo the three ".." lead to downloads, tarnvale-manager and tmp(), so the
         // path begins with the cache yet means tmp()/outside.zip. The folder foo has to exist, or
         // the system could not resolve the path at all.
         return cache() / "foo/../../../outside.zip";
       },
       true, false, ""},
      {"package through a link out of the cache",
       [&] {
         write_file(disk / "x.zip", "zip");
         fs::create_directories(cache() / "foo");
         // No ".." this time: the path looks as if it were inside the cache until the link is
         // resolved.
         fs::create_directory_symlink(disk, cache() / "foo/out");
         return cache() / "foo/out/x.zip";
       },
       true, false, ""},
      {"package outside the cache, already gone", [&] { return disk / "old.zip"; }, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(disk);
    fs::remove_all(cache());
    const fs::path path = c.make();
    // A bundle case records a package that could be removed on its own, so its fate shows whether
    // the package follows the record.
    const fs::path package = c.is_package ? path : cache() / "foo/foo.zip";
    if (!c.is_package) write_file(package, "zip");
    const auto records = {
        record("foo", c.is_package ? std::vector<std::string>{} : std::vector{path.string()}, package)};
    ASSERT_TRUE(save_manifest(places(), records).ok());
    // Taken before the call, since some cases never create their path. "plain folder" is there and
    // kept, so it must still exist; "missing plain folder" was not there, so it must not appear;
    // "bundle folder" must be gone.
    const bool was_there = fs::exists(fs::symlink_status(path));

    auto removed = uninstall(places(), "foo");
    if (c.error.empty()) {
      ASSERT_TRUE(removed.ok()) << removed.error().message;
      EXPECT_THAT(removed.value(),
                  c.removed && !c.is_package ? std::vector{path.string()} : std::vector<std::string>{});
      EXPECT_THAT(manifest(), IsEmpty());
    } else {
      ASSERT_FALSE(removed.ok());
      std::string expected = c.error;
      expected.replace(expected.find("{path}"), 6, path.string());
      EXPECT_EQ(removed.error().message, expected);
      EXPECT_THAT(manifest(), ElementsAre(*records.begin()));
      EXPECT_TRUE(fs::exists(fs::symlink_status(package))) << "the package stays with the record";
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), was_there && !c.removed) << "removed, or left as it was";
  }
  // A package outside the cache is left on disk with a warning, but its
  // bundles and its record go: removing a package is only tidying up.
  const std::string log_text = read_file(log::log_folder(home()) / "manager.log");
  for (const std::string& left :
       {(disk / "Documents").string() + not_bundle, (cache() / "foo/../../../outside.zip").string() + not_cached,
        (cache() / "foo/out/x.zip").string() + not_cached})
    EXPECT_THAT(log_text, ::testing::HasSubstr("[app_lib::commands][WARN] uninstall_plugin: not removing " + left));
}

// One refused path and one failing path stand around a bundle that can go: uninstall works through
// the whole list instead of stopping at the first trouble, and joins the texts in recorded order.
TEST_F(UninstallTest, EveryPathLeftOrNotRemovedIsReportedTogether) {
  const fs::path kept = tmp() / "disk/Documents", bundle = make_bundle(tmp() / "disk/Foo.vst3", "1.0");
  const fs::path loop = tmp() / "disk/Loop.vst3";
  write_file(kept / "thesis.txt", "x");
  fs::create_symlink("Loop.vst3", loop);
  const fs::path package = cache() / "foo/foo.zip";
  write_file(package, "zip");
  const auto records = {record("foo", {kept.string(), bundle.string(), loop.string()}, package)};
  ASSERT_TRUE(save_manifest(places(), records).ok());

  auto removed = uninstall(places(), "foo");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message, "not removing " + kept.string() +
                                         ": not a plug-in bundle (.vst3 or .component); could not remove " +
                                         loop.string() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(bundle)) << "what is ours goes all the same";
  EXPECT_TRUE(fs::exists(kept / "thesis.txt"));
  EXPECT_TRUE(fs::exists(package));
  // The record comes back unchanged, still naming the bundle just removed; a repeated call passes
  // over that path as already gone.
  EXPECT_THAT(manifest(), ElementsAre(*records.begin()));
}

// Root ignores permission bits, so the call runs in a child without root's rights, while the
// parent prepares the layout and checks the result.
TEST_F(UninstallTest, PathsThatCannotBeRemovedKeepTheRecordAndThePackage) {
  const fs::path removable = make_bundle(tmp() / "writable/Foo.vst3", "1.0");
  const fs::path stuck = make_bundle(tmp() / "read-only/Foo.component", "1.0");
  const fs::path package = cache() / "foo/foo.zip";
  write_file(package, "zip");
  const auto records = {record("foo", {removable.string(), stuck.string()}, package)};
  ASSERT_TRUE(save_manifest(places(), records).ok());
  // The child may reach everything, write the manifest folder and "writable",
  // but change nothing inside "read-only".
  fs::permissions(home(), fs::perms(0755));
  fs::permissions(tmp(), fs::perms(0755));
  testing::give_to_unprivileged_user(home() / "Library");
  testing::give_to_unprivileged_user(tmp() / "writable");
  // The child could delete the package, so that it stays is uninstall's decision and not a matter
  // of permissions.
  testing::give_to_unprivileged_user(tmp() / "tarnvale-manager");
  // 0555 still lets the child list and enter the folders, but removing an entry needs write
  // permission on the folder holding it. The iterator leaves out the top folder, which gets its
  // mode separately.
  for (const auto& entry : fs::recursive_directory_iterator(tmp() / "read-only"))
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0555));
  fs::permissions(tmp() / "read-only", fs::perms(0555));

  const std::string error = testing::text_from_unprivileged_child([this] {
    auto removed = uninstall(places(), "foo");
    return removed.ok() ? std::string("removed") : removed.error().message;
  });
  EXPECT_EQ(error, "could not remove " + stuck.string() + ": Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(removable));
  EXPECT_TRUE(fs::exists(stuck / "Contents/Info.plist"));
  EXPECT_TRUE(fs::exists(package));
  EXPECT_THAT(manifest(), ElementsAre(*records.begin()));
}

}  // namespace
}  // namespace ta::plugins
