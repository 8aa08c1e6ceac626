#include "plugins/paused.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/path_lock.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using testing::names_in;
using testing::write_file;

class PausedTest : public testing::IsolatedTest {
 protected:
  fs::path cache(const std::string& slug) const { return tmp() / "tarnvale-manager/downloads" / slug; }
  // A partial package of `bytes` bytes as a pause leaves it.
  void keep(const std::string& slug, std::size_t bytes) {
    write_file(partial_package_path(cache(slug), slug + ".zip"), std::string(bytes, 'p'));
    ASSERT_TRUE(record_partial(cache(slug), {slug, slug + ".zip", "ab", 5000, "\"v1\""}));
  }
};

TEST_F(PausedTest, ListsKeptPackagesButNotOnesBeingDownloaded) {
  keep("delay", 1200);
  keep("verb", 10);
  write_file(cache("other") / "other.zip", "a finished package, nothing kept");
  auto running = PathLock::acquire(cache("verb"));
  ASSERT_TRUE(running);

  const auto listed = paused_installs();
  ASSERT_EQ(listed.size(), 1u);
  const Json json = to_json(listed[0]);
  EXPECT_EQ(json["pluginSlug"], "delay");
  EXPECT_EQ(json["receivedBytes"], 1200);
  EXPECT_EQ(json["totalBytes"], 5000);
  EXPECT_TRUE(
      std::regex_match(json["pausedAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << json["pausedAt"];
}

TEST_F(PausedTest, DiscardRemovesTheKeptPackageUnlessItsInstallationRuns) {
  keep("delay", 100);
  {
    auto running = PathLock::acquire(cache("delay"));
    ASSERT_TRUE(running);
    auto refused = discard_paused_install("delay");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "failed to discard paused install: an installation of this plug-in is running");
  }
  ASSERT_TRUE(discard_paused_install("delay"));
  EXPECT_TRUE(names_in(cache("delay")).empty());
  EXPECT_TRUE(discard_paused_install("delay")) << "nothing kept is no failure";
  EXPECT_FALSE(discard_paused_install("../up"));
}

TEST_F(PausedTest, OnlyPackagesLastWrittenLongAgoAreRemovedAsStale) {
  keep("old", 10);
  keep("fresh", 10);
  fs::last_write_time(partial_package_path(cache("old"), "old.zip"),
                      fs::file_time_type::clock::now() - std::chrono::days(31));
  remove_partials_older_than(std::chrono::days(30));
  EXPECT_TRUE(names_in(cache("old")).empty());
  EXPECT_EQ(names_in(cache("fresh")), (std::vector<std::string>{"fresh.zip.partial", "partial.json"}));
}

}  // namespace
}  // namespace ta::plugins
