// Sizes and speeds against the table of cases the page's tests run too.

#include "base/units.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/temp_env.hpp"

namespace ta {
namespace {

TEST(Units, SizesAndSpeedsReadAsOnThePage) {
  const Json units = Json::parse(testing::read_file(TA_SOURCE_DIR "/tests/shared/units.json"));
  for (const Json& c : units.at("bytes"))
    EXPECT_EQ(format_bytes(c.at("bytes").get<double>()), c.at("text").get<std::string>()) << c.at("bytes");
  for (const Json& c : units.at("speeds"))
    EXPECT_EQ(format_speed(c.at("bytesPerSecond").get<double>()), c.at("text").get<std::string>())
        << c.at("bytesPerSecond");
}

}  // namespace
}  // namespace ta
