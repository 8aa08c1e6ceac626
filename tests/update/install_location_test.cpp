/*
 * Checks what is worked out about the running copy from the path of its executable: its bundle,
 * whether that lies in an Applications folder or on a mounted volume, and whether another copy is
 * installed in the standard place. The system folders are redirected into the test's temporary
 * folder through `roots`, which is passed to each call. Bundles of the running copy are bare
 * paths, while the standard copy is really made on disk where a test needs one.
 */
#include "update/install_location.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace ta::update {
namespace {

class InstallLocationTest : public testing::IsolatedTest {
 protected:
  void SetUp() override {
    roots.applications = (tmp() / "Applications").string();
    roots.volumes = (tmp() / "Volumes").string();
  }
  // One file is enough to make the bundle folder exist; the executable is not needed for the copy
  // to be found.
  void install_standard_copy() { testing::write_file(roots.install_target() / "Contents/Info.plist", "x"); }
  static std::string exe_in(const std::string& bundle) { return bundle + "/Contents/MacOS/tarnvale-manager"; }

  SystemRoots roots;
};

TEST_F(InstallLocationTest, DiskImageAndSecondCopy) {
  install_standard_copy();
  const std::string dmg_bundle = roots.volumes + "/Image Name/Tarnvale Audio Download Manager.app";
  AppInstallInfo info = app_install_info(exe_in(dmg_bundle), home().string(), roots);
  EXPECT_EQ(to_json(info).dump(), Json({{"currentExe", exe_in(dmg_bundle)},
                                        {"bundlePath", dmg_bundle},
                                        {"inApplications", false},
                                        {"runningFromDmg", true},
                                        {"otherInstallPath", roots.install_target().string()}})
                                      .dump());

  // Neither a volume nor an Applications folder, but the standard copy is still reported.
  const std::string downloads = home().string() + "/Downloads/Tarnvale Audio Download Manager.app";
  info = app_install_info(exe_in(downloads), home().string(), roots);
  EXPECT_FALSE(info.in_applications);
  EXPECT_EQ(info.other_install_path, roots.install_target().string());
}

TEST_F(InstallLocationTest, StandardCopyHasNoOtherCopy) {
  install_standard_copy();
  // The running copy is the standard one here and must not be reported as another copy of itself.
  const AppInstallInfo info = app_install_info(exe_in(roots.install_target().string()), home().string(), roots);
  EXPECT_TRUE(info.in_applications);
  EXPECT_FALSE(info.running_from_dmg);
  EXPECT_EQ(info.other_install_path, std::nullopt);
}

TEST_F(InstallLocationTest, UserApplicationsFolderCountsOnlyWithHome) {
  install_standard_copy();
  // The ending in capitals still marks a bundle.
  const std::string bundle = home().string() + "/Applications/Manager.APP";
  AppInstallInfo info = app_install_info(exe_in(bundle), home().string(), roots);
  EXPECT_EQ(info.bundle_path, bundle);
  EXPECT_TRUE(info.in_applications);
  EXPECT_EQ(info.other_install_path, roots.install_target().string());

  // With no home folder there is no user Applications folder to compare with, so the same path no
  // longer counts.
  info = app_install_info(exe_in(bundle), "", roots);
  EXPECT_FALSE(info.in_applications);
}

TEST_F(InstallLocationTest, BundleIsTheNearestAppAncestorOrTheExecutable) {
  // In order: the inner of two bundles wins, no bundle gives the executable, a bare `.app` has no
  // name and is passed over, `.apps` is another ending, and an executable that itself ends in
  // `.app` is returned as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/Outer.app/Inner.app/Contents/MacOS/x", "/opt/Outer.app/Inner.app"},
      {"/opt/tools/manager", "/opt/tools/manager"},
      {"/opt/.app/x", "/opt/.app/x"},
      {"/opt/Name.apps/x", "/opt/Name.apps/x"},
      {"/opt/runner.app", "/opt/runner.app"},
  };
  for (const auto& [exe, bundle] : cases) EXPECT_EQ(app_install_info(exe, "", roots).bundle_path, bundle) << exe;
  // A prefix needs its slash: "/Applications-old/" is not the Applications folder.
  EXPECT_FALSE(app_install_info(roots.applications + "-old/M.app/x", "", roots).in_applications);
}

TEST_F(InstallLocationTest, StandardCopyReachedThroughASymbolicLinkCounts) {
  std::filesystem::create_directories(tmp() / "elsewhere.app");
  std::filesystem::create_directories(roots.applications);
  std::filesystem::create_symlink(tmp() / "elsewhere.app", roots.install_target());
  EXPECT_TRUE(app_install_info("/opt/M.app/x", "", roots).other_install_path);
  // The link itself stays, so the next check shows that its destination is what has to exist.
  std::filesystem::remove_all(tmp() / "elsewhere.app");
  EXPECT_FALSE(app_install_info("/opt/M.app/x", "", roots).other_install_path) << "a dangling link is nothing";
}

}  // namespace
}  // namespace ta::update
