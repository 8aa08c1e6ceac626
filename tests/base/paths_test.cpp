/*
 * Checks how TMPDIR and HOME decide the temporary and home folders, and what comes back without
 * them. Each ScopedEnv holds for its block, so the cases do not disturb one another.
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_env.hpp"

namespace ta {
namespace {

TEST(SystemTempFolder, TmpdirWhenSetElseTmp) {
  {
    testing::ScopedEnv tmpdir("TMPDIR", "/some/where");
    EXPECT_EQ(system_temp_folder(), "/some/where");
  }
  // An empty TMPDIR has to count as unset, since paths built on it would not start at a real
  // folder.
  for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>("")}) {
    testing::ScopedEnv tmpdir("TMPDIR", unusable);
    EXPECT_EQ(system_temp_folder(), "/tmp");
  }
}

// Settings and plug-in folders need HOME itself; the log falls back to the
// account's home folder.
TEST(HomeFolder, EachRuleWithAndWithoutHome) {
  {
    testing::ScopedEnv home("HOME", "/Users/ana");
    EXPECT_EQ(home_folder().value(), "/Users/ana");
    EXPECT_EQ(home_folder(HomeRule::EnvironmentOrAccount).value(), "/Users/ana");
  }
  testing::ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(home_folder().error().message, "HOME is not set");
  // getpwuid gives null for a user id without an entry, so that is ruled out before pw_dir is
  // read.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(home_folder(HomeRule::EnvironmentOrAccount).value(), account->pw_dir);
}

}  // namespace
}  // namespace ta
