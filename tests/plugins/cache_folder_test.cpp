#include "plugins/cache_folder.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {

TEST(DownloadCacheDir, IsBelowTheSystemTemporaryFolder) {
  EXPECT_EQ(download_cache_folder(Places::below(std::nullopt, "/some/where"), "foo"),
            "/some/where/tarnvale-manager/downloads/foo");
}

using FreeSpaceTest = testing::IsolatedTest;

// The plug-in folders are not made yet: their free space is that of the
// folder they would be made in.
TEST_F(FreeSpaceTest, IsReadWhereTheFoldersWouldBeMade) {
  auto space = free_space_for_installs(places());
  ASSERT_TRUE(space) << space.error().message;
  auto home_disk = free_space(home());
  ASSERT_TRUE(home_disk);
  // Other programs write meanwhile: the figures agree to within 64 MiB.
  const auto near = [free = home_disk.value()](std::uint64_t bytes) {
    return (bytes > free ? bytes - free : free - bytes) < (std::uint64_t{64} << 20);
  };
  EXPECT_TRUE(near(space.value().vst3)) << space.value().vst3;
  EXPECT_TRUE(near(space.value().au)) << space.value().au;
  EXPECT_GT(space.value().download_cache, 0u);
}

}  // namespace
}  // namespace ta::plugins
