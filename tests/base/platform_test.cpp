/*
 * Checks that the path reported for the running program ends in the test binary's name.
 */
#include "base/platform.hpp"

#include <gtest/gtest.h>

namespace ta::platform {
namespace {

TEST(Platform, ExecutablePathIsTheRunningTestBinary) {
  auto exe = executable_path();
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_EQ(exe.value().filename(), "ta_tests");
}

}  // namespace
}  // namespace ta::platform
