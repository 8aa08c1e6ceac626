#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/log.hpp"
#include "support/temp_env.hpp"

namespace ta {
namespace {

// Calls itself until the stack runs out; the volatile frame keeps each call.
int go_deeper(int depth) {
  volatile char frame[1024];
  frame[depth % sizeof frame] = 1;
  if (frame[0] == 2) return depth;
  return go_deeper(depth + 1) + frame[1];
}

using StartThreadTest = testing::IsolatedTest;

// The child is this program started afresh, so that it can be told to give
// its threads no signal stacks of the sanitizer's own: then only the stack
// start_thread gives can carry the crash hook's handler. It runs this test
// again up to the death statement (its own folders go below the parent's
// TMPDIR), and writes its crash line under the HOME the parent hands it.
TEST_F(StartThreadTest, AStackOverflowOnTheThreadIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* parent_home = std::getenv("TA_TEST_CRASH_HOME");
  testing::ScopedEnv crash_home("TA_TEST_CRASH_HOME", parent_home ? parent_home : home().string());
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  testing::ScopedEnv no_sanitizer_stacks(
      "ASAN_OPTIONS", std::string(sanitizer_options ? sanitizer_options : "") + ":use_sigaltstack=0");
  EXPECT_DEATH(
      {
        ::setenv("HOME", std::getenv("TA_TEST_CRASH_HOME"), 1);
        install_panic_logger();
        start_thread("deep", [] { go_deeper(0); }).join();
      },
      "");
  const std::string panic_log = testing::read_file(log::log_folder(home()) / "panic.log");
  EXPECT_TRUE(panic_log.starts_with("[PANIC] epoch=")) << panic_log;
  EXPECT_NE(panic_log.find(" | thread='deep' | at <unknown>:0:0 | fatal signal 11 (SIGSEGV)\n"), std::string::npos)
      << panic_log;
}

}  // namespace
}  // namespace ta
