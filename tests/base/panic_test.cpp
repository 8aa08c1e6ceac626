/*
 * Crashes forked children in different ways and checks the line each one leaves in panic.log below
 * the test's home folder. A child installs the logger before it panics, lets an exception escape
 * or raises a signal; the parent outlives it and matches the file against a pattern from
 * crash_line. What a child writes to disk stays, so two crashes in one test add up in the same
 * file.
 */
#include "base/panic.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "support/temp_env.hpp"

namespace ta {
namespace {

using testing::IsolatedTest;
using testing::read_file;

// Each crash runs in a forked child (a death test); the parent reads what it left.
class PanicTest : public IsolatedTest {
 protected:
  // The "fast" style only forks, so the child works in the same home() that the parent reads
  // afterwards. The "threadsafe" style would run the test afresh in a new process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  std::filesystem::path folder() const { return log::log_folder(home()); }
  std::string panic_log() const { return read_file(folder() / "panic.log"); }
};

// Lets an exception escape to std::terminate on the calling thread.
template <class F>
void escape(F throwing) noexcept {
  // The noexcept makes the runtime call std::terminate here. Without it the exception would unwind
  // into the death test, which counts that as a failure to die.
  throwing();
}

// The crash line's shape, with the parts a case fixes.
std::regex crash_line(const std::string& thread, const std::string& location, const std::string& payload) {
  // The arguments are pasted in as regex source, so callers escape dots and brackets themselves,
  // as in `\(SIGSEGV\)`.
  return std::regex(R"(\[PANIC\] epoch=\d{10} \| thread=')" + thread + "' \\| at " + location + " \\| " + payload +
                    "\n");
}

TEST_F(PanicTest, NamedAndUnnamedThreads) {
  EXPECT_DEATH(
      {
        install_panic_logger();
        std::thread([] {
          set_current_thread_name("downloader");
          panic("gave up");
        }).join();
      },
      "thread 'downloader' panicked");
  EXPECT_DEATH(
      {
        install_panic_logger();
        std::thread([] { panic("no name"); }).join();
      },
      "");
  const std::string text = panic_log();
  std::smatch match;
  EXPECT_TRUE(std::regex_search(text, crash_line("downloader", R"(\S+panic_test\.cpp:\d+:\d+)", "gave up"))) << text;
  EXPECT_TRUE(std::regex_search(text, crash_line("unnamed", R"(\S+panic_test\.cpp:\d+:\d+)", "no name"))) << text;
}

TEST_F(PanicTest, UncaughtExceptionsGiveTheirTextOrTheNonStringMarker) {
  EXPECT_DEATH(
      {
        install_panic_logger();
        escape([] { throw 42; });
      },
      "");
  EXPECT_DEATH(
      {
        install_panic_logger();
        escape([] { throw std::runtime_error("disk on fire"); });
      },
      "");
  const std::string text = panic_log();
  // An int carries no text, hence the marker, and an exception does not tell where it was thrown,
  // hence the unknown location.
  EXPECT_TRUE(std::regex_search(text, crash_line("main", "<unknown>:0:0", "<non-string panic payload>"))) << text;
  EXPECT_TRUE(std::regex_search(text, crash_line("main", "<unknown>:0:0", "disk on fire"))) << text;
  // Each crash is recorded once, not again by the abort that follows it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(PanicTest, FatalSignalIsRecordedInBothLogs) {
  EXPECT_DEATH(
      {
        install_panic_logger();
        if (!log::attach({.folder = folder(), .to_stdout = false})) std::abort();
        ::raise(SIGSEGV);
      },
      "");
  EXPECT_TRUE(std::regex_search(panic_log(), crash_line("main", "<unknown>:0:0", R"(fatal signal 11 \(SIGSEGV\))")));
  const std::string log_text = read_file(folder() / "manager.log");
  // The pattern runs from ^ to $, so the crash must be the only record in manager.log.
  EXPECT_TRUE(std::regex_search(
      log_text,
      std::regex(
          R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[app_lib\]\[ERROR\] \[PANIC\] epoch=\d+ \| thread='main' \| at <unknown>:0:0 \| fatal signal 11 \(SIGSEGV\)\n$)")))
      << log_text;
}

TEST_F(PanicTest, RecreatesTheRemovedLogFolderAndWritesTheLogRecord) {
  EXPECT_DEATH(
      {
        install_panic_logger();
        if (!log::attach({.folder = folder(), .to_stdout = false})) std::abort();
        std::filesystem::remove_all(home() / "Library");
        panic("after removal");
      },
      "");
  EXPECT_TRUE(std::regex_search(panic_log(), crash_line("main", R"(\S+:\d+:\d+)", "after removal")));
}

TEST_F(PanicTest, WithoutHomeNoCrashLogIsWritten) {
  // HOME is unset in the child alone, and only after the logger is installed. The message must
  // still reach stderr, where "homeless" is matched.
  EXPECT_DEATH(
      {
        install_panic_logger();
        ::unsetenv("HOME");
        panic("homeless");
      },
      "homeless");
  EXPECT_FALSE(std::filesystem::exists(home() / "Library"));
}

}  // namespace
}  // namespace ta
