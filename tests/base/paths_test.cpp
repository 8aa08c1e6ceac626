#include "base/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_env.hpp"

namespace ta {
namespace {

TEST(SystemTempDir, TmpdirWhenSetElseTmp) {
  {
    testing::ScopedEnv tmpdir("TMPDIR", "/some/where");
    EXPECT_EQ(system_temp_dir(), "/some/where");
  }
  for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>("")}) {
    testing::ScopedEnv tmpdir("TMPDIR", unusable);
    EXPECT_EQ(system_temp_dir(), "/tmp");
  }
}

}  // namespace
}  // namespace ta
