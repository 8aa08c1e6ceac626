/*
 * Checks how a plug-in bundle is copied, swapped into a plug-in folder and found in an extracted
 * tree, on real files below a temporary folder. An installation copies the bundle to a staging
 * name beside its target, runs xattr on that copy and then brings it into place, by exchanging two
 * names or by first moving the old version to a backup name. SwapTest runs the cases in which both
 * ways must end alike. RenameWatch and a scripted xattr show what happens in the middle of an
 * installation, which the final tree cannot tell.
 */
#include "plugins/bundles.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/unique_fd.hpp"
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
using ::testing::UnorderedElementsAre;
using testing::write_file;

using BundlesTest = testing::PluginFoldersTest;

TEST_F(BundlesTest, CopyCarriesContentAndPermissionBitsAndFollowsLinks) {
  const fs::path source = tmp() / "source", destination = tmp() / "a/b/destination";
  write_file(source / "tool", "#!/bin/sh");
  fs::permissions(source / "tool", fs::perms(0750));
  write_file(source / "Contents/secret", "private");
  fs::permissions(source / "Contents/secret", fs::perms(0600));
  fs::create_symlink("Contents/secret", source / "link");
  // The file already there is longer than the new one, so a copy that wrote over it without
  // truncating would leave a tail behind.
  write_file(destination / "tool", "older and longer content");

  // Under this mask a newly created file loses its group and other bits, so 0750 would end as
  // 0700. The copy has to set the permissions itself to pass.
  const mode_t old_mask = ::umask(077);
  auto copied = copy_dir_recursive(source, destination);
  ::umask(old_mask);
  ASSERT_TRUE(copied.ok()) << copied.error().message;

  EXPECT_THAT(tree(destination), ElementsAre("Contents/", "Contents/secret", "link", "tool"));
  EXPECT_EQ(read_file(destination / "tool"), "#!/bin/sh");
  EXPECT_EQ(fs::status(destination / "tool").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(destination / "Contents/secret").permissions(), fs::perms(0600));
  // symlink_status does not follow links, so this holds only if the copy is a real file and not
  // another link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination / "link")));
  EXPECT_EQ(read_file(destination / "link"), "private");
}

TEST_F(BundlesTest, CopyFailuresNameTheirStep) {
  auto missing = copy_dir_recursive(tmp() / "missing", tmp() / "out");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "failed to read source directory: No such file or directory (os error 2)");

  const fs::path source = tmp() / "source";
  fs::create_directories(source);
  // Links are followed when copying, so one that leads nowhere fails like a missing file, and the
  // message names the link and not its target.
  fs::create_symlink("nowhere", source / "dangling");
  auto dangling = copy_dir_recursive(source, tmp() / "out");
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().message,
            "failed to copy file " + (source / "dangling").string() + ": No such file or directory (os error 2)");
}

// Runs a test body once with the exchange of two names and once with the
// two-rename fallback that systems without it take.
class SwapTest : public BundlesTest, public ::testing::WithParamInterface<bool> {
 protected:
  Result<std::string> install(const fs::path& bundle, const fs::path& target) {
    // The parameter is true for the two-rename way, hence the negation.
    return install_bundle_atomic(bundle, target, {.exchange_in_one_step = !GetParam()});
  }
};
INSTANTIATE_TEST_SUITE_P(BothWays, SwapTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TwoRenames" : "Exchange"; });

TEST_P(SwapTest, SwapReplacesTheOldVersionAndLeavesNoStagingOrBackup) {
  const fs::path target = plugins() / "VST3";
  // The version goes both into the text of Info.plist and into a file name below MacOS, so a
  // leftover of the old version would show up in the tree.
  make_bundle(target / "Foo.vst3", "1.0");
  // Leftovers of an interrupted installation.
  write_file(target / ".Foo.vst3.ta-install-tmp/Contents/stale", "x");
  // With the final path present, a backup is only a leftover and is deleted. It is put back only
  // where the final path is missing, as in the next test.
  write_file(target / ".Foo.vst3.ta-install-old/Contents/stale", "x");
  const fs::path bundle = make_bundle(tmp() / "extracted/Foo.vst3", "2.0");

  auto installed = install(bundle, target);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(installed.value(), (target / "Foo.vst3").string());
  // Replaced whole: nothing of 1.0 is merged into 2.0.
  EXPECT_THAT(tree(target), ElementsAre("Foo.vst3/", "Foo.vst3/Contents/", "Foo.vst3/Contents/Info.plist",
                                        "Foo.vst3/Contents/MacOS/", "Foo.vst3/Contents/MacOS/2.0"));
  EXPECT_EQ(read_file(target / "Foo.vst3/Contents/Info.plist"), "version 2.0");
}

// A swap cut short between its two renames leaves the old version only under
// the backup name; an installation that then fails must not lose it.
TEST_P(SwapTest, BackupOfAnInterruptedSwapIsPutBackFirst) {
  const fs::path target = plugins() / "VST3";
  make_bundle(target / ".Foo.vst3.ta-install-old", "1.0");

  auto failed = install(tmp() / "extracted/Foo.vst3", target);  // no such bundle
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message, StartsWith("failed to read source directory: "));
  EXPECT_EQ(read_file(target / "Foo.vst3/Contents/Info.plist"), "version 1.0");
  EXPECT_THAT(tree(target / "Foo.vst3"),
              ElementsAre("Contents/", "Contents/Info.plist", "Contents/MacOS/", "Contents/MacOS/1.0"));
  EXPECT_FALSE(fs::exists(target / ".Foo.vst3.ta-install-old"));

  // The same starting state again, this time with an installation that succeeds: the backup must
  // be gone and only 2.0 remain.
  make_bundle(target / ".Foo.vst3.ta-install-old", "1.0");
  fs::remove_all(target / "Foo.vst3");
  auto installed = install(make_bundle(tmp() / "extracted/Foo.vst3", "2.0"), target);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_THAT(tree(target), ElementsAre("Foo.vst3/", "Foo.vst3/Contents/", "Foo.vst3/Contents/Info.plist",
                                        "Foo.vst3/Contents/MacOS/", "Foo.vst3/Contents/MacOS/2.0"));
}

// Whether this file system can exchange two names in one step.
bool exchange_supported(const fs::path& folder) {
  // Exchanging needs both names to exist, so two empty folders are made for the trial. The probe
  // has to lie in the folder under test, since support depends on the file system there.
  fs::create_directories(folder / "a");
  fs::create_directories(folder / "b");
  const bool supported =
      ::renameat2(AT_FDCWD, (folder / "a").c_str(), AT_FDCWD, (folder / "b").c_str(), RENAME_EXCHANGE) == 0;
  fs::remove_all(folder);
  return supported;
}

// The names every rename in `folder` moved an entry to, as inotify reports them.
class RenameWatch {
 public:
  // Without IN_NONBLOCK the read in names() would wait for more events once the queue is empty.
  // With it the read fails at that point, which ends the loop.
  explicit RenameWatch(const fs::path& folder) : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_TRUE(inotify_) << "inotify_init1 failed";
    // Only entries directly inside the folder are reported, so renames deeper in a bundle do not
    // count.
    EXPECT_GE(::inotify_add_watch(inotify_.get(), folder.c_str(), IN_MOVED_TO), 0);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> moved_to;
    // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t length;
    // One read may deliver several events, so the inner loop walks through all it returned before
    // reading again.
    while ((length = ::read(inotify_.get(), buffer, sizeof buffer)) > 0)
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) moved_to.emplace_back(event->name);
        // An event is a fixed header followed by len bytes of name, padding included. The next one
        // starts after both, and a step by the header alone would land inside the name.
        at += sizeof(inotify_event) + event->len;
      }
    return moved_to;
  }

 private:
  // The watch lasts as long as this descriptor is open.
  UniqueFd inotify_;
};

TEST_F(BundlesTest, ExchangeNeverMovesTheInstalledVersionAside) {
  const fs::path target = plugins() / "VST3";
  if (!exchange_supported(target / "probe")) GTEST_SKIP() << "no RENAME_EXCHANGE on this file system";
  make_bundle(target / "Foo.vst3", "1.0");
  // The watch starts after the probe and the old version are in place, so it sees only the
  // installation's own renames. One exchange reports both names as moved to, which gives two
  // events. The two-rename way would add the backup name.
  const RenameWatch watch(target);

  auto installed = install_bundle_atomic(make_bundle(tmp() / "extracted/Foo.vst3", "2.0"), target);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  // Moved to the backup name, the final path would have been missing until
  // the copy was renamed in.
  EXPECT_THAT(watch.names(), UnorderedElementsAre("Foo.vst3", ".Foo.vst3.ta-install-tmp"));
  EXPECT_EQ(read_file(target / "Foo.vst3/Contents/Info.plist"), "version 2.0");
}

TEST_F(BundlesTest, QuarantineIsRemovedFromTheStagingCopyBeforeTheSwap) {
  const fs::path target = plugins() / "VST3", log = tmp() / "xattr.log";
  // Records its arguments and what the staging copy and the final path hold.
  tools.add("xattr", "echo \"$@\" >> '" + log.string() + "'; cat \"$3/Contents/Info.plist\" '" +
                         (target / "Foo.vst3/Contents/Info.plist").string() + "' >> '" + log.string() + "'; exit 3");
  // An old version has to be in place, since it is what the script prints for the final path while
  // the staging copy already holds 2.0.
  make_bundle(target / "Foo.vst3", "1.0");

  auto installed = install_bundle_atomic(make_bundle(tmp() / "extracted/Foo.vst3", "2.0"), target);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  // echo ends its line, while the two plist texts have no line end and run together. Reading 2.0
  // before 1.0 proves that xattr ran after the copy and before the swap. The script's exit status
  // of 3 does not stop the installation.
  EXPECT_EQ(read_file(log),
            "-dr com.apple.quarantine " + (target / ".Foo.vst3.ta-install-tmp").string() + "\nversion 2.0version 1.0");
}

TEST_F(BundlesTest, MissingXattrStillInstalls) {
  // Nothing is put in place of xattr here: together with the failing script above, this shows that
  // clearing the quarantine mark is optional to an installation.
  auto installed = install_bundle_atomic(make_bundle(tmp() / "extracted/Foo.vst3", "2.0"), plugins() / "VST3");
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(read_file(plugins() / "VST3/Foo.vst3/Contents/Info.plist"), "version 2.0");
}

TEST_P(SwapTest, FailedFinalRenamePutsTheOldVersionBack) {
  const fs::path target = plugins() / "VST3";
  // In the two-rename way the old version has already been moved to the backup name when the
  // second rename fails, so it must be renamed back. The test expects the same message and the
  // same folder from both ways.
  make_bundle(target / "Foo.vst3", "1.0");
  // The staging copy vanishes after the copy, so the rename into place fails.
  tools.add("xattr", "rm -rf \"$3\"");

  auto installed = install(make_bundle(tmp() / "extracted/Foo.vst3", "2.0"), target);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "failed installing bundle into place: No such file or directory (os error 2)");
  EXPECT_EQ(read_file(target / "Foo.vst3/Contents/Info.plist"), "version 1.0");
  EXPECT_FALSE(fs::exists(target / ".Foo.vst3.ta-install-old"));
  EXPECT_FALSE(fs::exists(target / ".Foo.vst3.ta-install-tmp"));
}

TEST_F(BundlesTest, BundleNameComesFromTheLastComponent) {
  const fs::path bundle = make_bundle(tmp() / "extracted/Foo.vst3", "2.0");
  // A path that ends in a slash has an empty filename() in the standard library, so the name must
  // be taken from the component before the slash.
  auto trailing_slash = install_bundle_atomic(bundle.string() + "/", plugins() / "VST3");
  ASSERT_TRUE(trailing_slash.ok()) << trailing_slash.error().message;
  EXPECT_EQ(trailing_slash.value(), (plugins() / "VST3/Foo.vst3").string());

  // None of these paths ends in a usable name. The last one does have a final component, but as a
  // name beside the target it would mean the parent folder.
  for (const fs::path& nameless : {fs::path("/"), fs::path(""), tmp() / ".."}) {
    auto installed = install_bundle_atomic(nameless, plugins() / "VST3");
    ASSERT_FALSE(installed.ok()) << nameless;
    EXPECT_EQ(installed.error().message, "invalid plugin bundle filename");
  }
}

// The bundles find_plugin_bundles finds below `folder`.
std::vector<fs::path> bundles_below(const fs::path& folder, std::string_view suffix) {
  // The walk appends to the caller's vector and returns only success or failure, so the vector has
  // to start empty here.
  std::vector<fs::path> found;
  auto walked = find_plugin_bundles(folder, suffix, found);
  // What follows << is evaluated only when the check fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(walked.ok()) << walked.error().message;
  return found;
}

TEST_F(BundlesTest, BundleWalkFollowsTheNamingRules) {
  const fs::path extracted = tmp() / "extracted";
  for (const auto& [file, why] : {std::pair{"Plugins/VST3/Foo.vst3/Contents/PlugIns/Inner.vst3/x", "nested bundle"},
                                  {"__MACOSX/Plugins/._Foo.vst3/x", "resource fork"},
                                  {"x.vst3", "a file, not a folder"},
                                  {"Shout.VST3/x", "wrong letter case"},
                                  {"Both.component/Contents/Resources/Side.vst3/x", "inside an AU bundle"},
                                  {"Both.component/Contents/Info.plist", "au"}})
    write_file(extracted / file, why);
  // This folder carries no ._ prefix, so it stays out of the result only if everything below
  // __MACOSX is passed over.
  fs::create_directories(extracted / "__MACOSX/Bar.vst3");
  // A symbolic link to a folder counts as the folder.
  fs::create_directories(tmp() / "elsewhere/Linked.vst3");
  fs::create_directory_symlink(tmp() / "elsewhere", extracted / "linked");

  // A match ends the descent, which is why Inner.vst3 inside Foo.vst3 is missing. Both.component
  // does not match this suffix, so the walk goes into it and finds Side.vst3. Directory order is
  // unspecified, hence the unordered comparison.
  EXPECT_THAT(bundles_below(extracted, vst3_suffix),
              UnorderedElementsAre(extracted / "Plugins/VST3/Foo.vst3",
                                   extracted / "Both.component/Contents/Resources/Side.vst3",
                                   extracted / "linked/Linked.vst3"));
  EXPECT_THAT(bundles_below(extracted, au_suffix), ElementsAre(extracted / "Both.component"));
}

TEST_F(BundlesTest, BundleWalkDescendsIntoFoldersWhoseNamesAreNotText) {
  const fs::path extracted = tmp() / "extracted";
  // The bytes ff and fe do not occur in valid UTF-8. Such a folder is not reported as a bundle
  // despite its ending, but the walk still enters it.
  fs::create_directories(extracted / "\xff\xfe.vst3/Real.vst3");
  EXPECT_THAT(bundles_below(extracted, vst3_suffix), ElementsAre(extracted / "\xff\xfe.vst3/Real.vst3"));
}

TEST_F(BundlesTest, BundleWalkOfAMissingFolderFindsNothingAndOfAFileFails) {
  std::vector<fs::path> found;
  // A missing folder counts as an empty one, while the plain file below is an error because it
  // exists and cannot be listed.
  EXPECT_TRUE(find_plugin_bundles(tmp() / "missing", vst3_suffix, found).ok());
  EXPECT_THAT(found, IsEmpty());

  write_file(tmp() / "plain-file", "x");
  auto walked = find_plugin_bundles(tmp() / "plain-file", vst3_suffix, found);
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().message, "failed to scan extraction tree: Not a directory (os error 20)");
}

}  // namespace
}  // namespace ta::plugins
