/*
 * Runs small system tools and checks what the caller learns about them. process::run waits and
 * hands back both output streams and the exit code, while process::start launches a program and
 * lets go of it. Failing to start or to wait is an error; a program that ran and failed is still a
 * result.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>

#include "support/child_process.hpp"

namespace ta {
namespace {

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  auto result = process::run("sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().standard_output, "out");
  EXPECT_EQ(result.value().standard_error, "err");
  EXPECT_EQ(result.value().exit_code, 3);
  EXPECT_FALSE(result.value().success());
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
  // printf repeats its format for each argument, so the bars show where each one ended. A shell
  // would have expanded $HOME and * and ended the command at the semicolon.
  auto result = process::run("printf", {"%s|", "a b", "$HOME", ";", "*"});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().standard_output, "a b|$HOME|;|*|");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotBlock) {
  // 300000 bytes are more than a Linux pipe holds by default (64 KiB), so reading one stream to
  // its end before the other would leave both sides waiting.
  auto result = process::run("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().standard_output.size(), 300000u);
  EXPECT_EQ(result.value().standard_error.size(), 300000u);
}

TEST(Process, MissingProgramIsAStartFailureNotAnExitStatus) {
  auto waited = process::run("ta-no-such-tool", {});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "No such file or directory (os error 2)");
  auto started = process::start("ta-no-such-tool", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "No such file or directory (os error 2)");
}

// Threads of this process, from /proc.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(Process, AStartedProgramIsNeitherOurChildNorWatchedByAThread) {
  const std::size_t threads = thread_count();
  ASSERT_TRUE(process::start("sleep", {"2"}));
  // Nothing to reap and nothing left running here: the system adopted it.
  int status = 0;
  // The sleep is still running here, so a child of ours would give 0. The -1 with ECHILD means
  // this process has no children at all.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(thread_count(), threads);
}

TEST(Process, SignalledProgramHasNoExitCode) {
  auto result = process::run("sh", {"-c", "kill -9 $$"}, process::Capture::Discard);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result.value().exit_code.has_value());
}

// Each case changes a signal's action for the whole process, so it runs in a child.
TEST(Process, AProgramThatCannotBeWaitedForIsAnErrorNotSuccess) {
  const std::string text = testing::text_from_child([] {
    // With SIGCHLD ignored the system reaps children itself and waitpid finds none.
    ::signal(SIGCHLD, SIG_IGN);
    auto result = process::run("sh", {"-c", "exit 0"});
    return result ? std::string("succeeded") : result.error().message;
  });
  EXPECT_EQ(text, "could not wait for sh: No child processes (os error 10)");
}

TEST(Process, ProgramsGetTheDefaultSigpipeActionBackWhenWeIgnoreIt) {
  const std::string text = testing::text_from_child([] {
    ::signal(SIGPIPE, SIG_IGN);
    // An ignored signal stays ignored across exec. Unless the action is reset for the new program,
    // sh would survive its own kill and the text would be "exit 7".
    auto result = process::run("sh", {"-c", "kill -PIPE $$; exit 7"}, process::Capture::Discard);
    if (!result) return result.error().message;
    return result.value().exit_code ? "exit " + std::to_string(*result.value().exit_code) : std::string("signalled");
  });
  EXPECT_EQ(text, "signalled");
}

}  // namespace
}  // namespace ta
