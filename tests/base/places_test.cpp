#include "base/places.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_env.hpp"

namespace ta {
namespace {

TEST(PlacesFromEnvironment, TemporaryFoldersBelowTmpdirWhenSetElseTmp) {
  const struct {
    std::optional<std::string> tmpdir;
    std::string temp_folder;
  } cases[] = {{"/some/where", "/some/where"}, {std::nullopt, "/tmp"}, {"", "/tmp"}};
  for (const auto& c : cases) {
    testing::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    const Places places = Places::from_environment();
    EXPECT_EQ(places.temp_folder, c.temp_folder);
    EXPECT_EQ(places.download_cache_root, c.temp_folder + "/tarnvale-manager/downloads");
    EXPECT_EQ(places.update_folder, c.temp_folder + "/tarnvale-manager/update");
  }
}

// The data and plug-in folders need HOME itself, as text; the log falls back
// to the account's home folder, and takes HOME as it is.
TEST(PlacesFromEnvironment, EachHomeWithAndWithoutHome) {
  {
    testing::ScopedEnv home("HOME", "/Users/ana");
    const Places places = Places::from_environment();
    EXPECT_EQ(places.home_folder().value(), "/Users/ana");
    EXPECT_EQ(places.data_folder_path().value(), "/Users/ana/Library/Application Support/TarnvaleAudio/Manager");
    EXPECT_EQ(places.log_home, "/Users/ana");
    EXPECT_EQ(places.log_folder, "/Users/ana/Library/Logs/com.tarnvaleaudio.manager");
  }
  {
    testing::ScopedEnv not_text("HOME", "/Users/\xff");
    const Places places = Places::from_environment();
    EXPECT_EQ(places.home_folder().error().message, "HOME is not set");
    EXPECT_EQ(places.log_home, "/Users/\xff");
  }
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  {
    testing::ScopedEnv unset("HOME", std::nullopt);
    const Places places = Places::from_environment();
    EXPECT_EQ(places.home, std::nullopt);
    EXPECT_EQ(places.home_folder().error().message, "HOME is not set");
    EXPECT_EQ(places.data_folder_path().error().message, "HOME is not set");
    EXPECT_EQ(places.log_home, account->pw_dir);
  }
  // An empty HOME names no folder: the log would land below whatever folder
  // the program was started in.
  testing::ScopedEnv empty("HOME", "");
  const Places places = Places::from_environment();
  EXPECT_EQ(places.log_home, account->pw_dir);
  EXPECT_TRUE(places.log_folder.is_absolute()) << places.log_folder;
}

// What tests build for their folders is what the environment naming them gives.
TEST(PlacesBelow, AsTheEnvironmentNamingTheSameFolders) {
  testing::ScopedEnv home("HOME", "/Users/ana"), tmpdir("TMPDIR", "/some/where");
  const Places read = Places::from_environment(), built = Places::below("/Users/ana", "/some/where");
  EXPECT_EQ(built.home, read.home);
  EXPECT_EQ(built.data_folder, read.data_folder);
  EXPECT_EQ(built.log_home, read.log_home);
  EXPECT_EQ(built.log_folder, read.log_folder);
  EXPECT_EQ(built.temp_folder, read.temp_folder);
  EXPECT_EQ(built.download_cache_root, read.download_cache_root);
  EXPECT_EQ(built.update_folder, read.update_folder);

  const Places homeless = Places::below(std::nullopt, "/some/where");
  EXPECT_EQ(homeless.data_folder_path().error().message, "HOME is not set");
  EXPECT_EQ(homeless.download_cache_root, read.download_cache_root);
}

}  // namespace
}  // namespace ta
