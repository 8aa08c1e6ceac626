#include "plugins/disk_use.hpp"

#include <gtest/gtest.h>

#include "base/path_lock.hpp"
#include "plugins/paused.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using testing::names_in;
using testing::write_file;

// Two plug-ins' download cache folders: one with a package and its unpacked
// copy beside a paused download of its next version, one whose installation
// runs; and an installed bundle, which is no copy of the manager's.
class DiskUseTest : public testing::IsolatedTest {
 protected:
  fs::path cache(const std::string& slug) const { return tmp() / "tarnvale-manager/downloads" / slug; }
  fs::path bundle() const { return home() / "Library/Audio/Plug-Ins/VST3/Delay.vst3/Contents/MacOS/Delay"; }

  void SetUp() override {
    write_file(cache("delay") / "delay-1.0.zip", std::string(100, 'p'));
    write_file(cache("delay") / "extracted/Delay.vst3/Contents/MacOS/Delay", std::string(50, 'x'));
    write_file(partial_package_path(cache("delay"), "delay-1.1.zip"), std::string(40, 'k'));
    ASSERT_TRUE(record_partial(cache("delay"), {"delay", "delay-1.1.zip", "ab", 80, "\"v1\""}));
    write_file(cache("verb") / "verb-2.0.zip", std::string(7, 'v'));
    write_file(bundle(), "installed");
  }
};

TEST_F(DiskUseTest, CountsEachKindOfCopy) {
  const DiskUse use = disk_use(places());
  EXPECT_EQ(use.downloaded_packages, 107u);
  EXPECT_EQ(use.unpacked_copies, 50u);
  EXPECT_EQ(use.paused_downloads, 40u + fs::file_size(cache("delay") / "partial.json"));
}

TEST_F(DiskUseTest, ClearingLeavesPausedDownloadsRunningInstallsAndInstalledBundles) {
  {
    auto running = PathLock::acquire(cache("verb"));
    ASSERT_TRUE(running);
    clear_downloaded_files(places());
  }
  EXPECT_EQ(names_in(cache("delay")), (std::vector<std::string>{"delay-1.1.zip.partial", "partial.json"}));
  EXPECT_EQ(names_in(cache("verb")), (std::vector<std::string>{"verb-2.0.zip"}));
  EXPECT_EQ(testing::read_file(bundle()), "installed");

  clear_paused_downloads(places());
  EXPECT_TRUE(names_in(cache("delay")).empty());
  EXPECT_EQ(disk_use(places()).paused_downloads, 0u);
}

}  // namespace
}  // namespace ta::plugins
