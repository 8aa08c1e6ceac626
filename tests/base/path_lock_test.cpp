#include "base/path_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_env.hpp"

namespace ta {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::tree;
using testing::write_file;

class PathLockTest : public testing::IsolatedTest {
 protected:
  fs::path bundle() const { return tmp() / "VST3/Shared.vst3"; }
};

std::string try_from_here(const fs::path& path) {
  auto held = PathLock::try_acquire(path);
  if (!held) return held.error().message;
  return held.value() ? "free" : "busy";
}

// A hold keeps off other threads and processes until it ends, also when its
// holder is killed, and leaves no lock file behind.
TEST_F(PathLockTest, HoldsOffOthersUntilItsHolderLetsGoOrDies) {
  fs::create_directories(bundle().parent_path());
  {
    auto held = PathLock::acquire(bundle());
    ASSERT_TRUE(held) << held.error().message;
    std::string seen;
    std::thread([&] { seen = try_from_here(bundle()); }).join();
    EXPECT_EQ(seen, "busy");
  }
  EXPECT_EQ(try_from_here(bundle()), "free");
  EXPECT_EQ(tree(bundle().parent_path()), std::vector<std::string>{}) << "the lock file goes with the hold";

  // Held by another process, which is then killed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto held = PathLock::acquire(bundle());
    const bool told = ::write(ready[1], held ? "y" : "n", 1) == 1;
    if (told) ::pause();
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(answer, 'y');
  EXPECT_EQ(try_from_here(bundle()), "busy");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(try_from_here(bundle()), "free");
  EXPECT_EQ(tree(bundle().parent_path()), std::vector<std::string>{}) << "what the killed holder left goes too";
}

// The lock file's folder may be writable by others (the shared download
// cache): a link there leads nowhere and a pipe holds up nobody.
TEST_F(PathLockTest, ALinkOrAPipeAtTheLockFilesNameIsTakenAwayUnopened) {
  fs::create_directories(bundle().parent_path());
  const fs::path lock_file = bundle().parent_path() / ".Shared.vst3.ta-lock";
  const fs::path outside = tmp() / "Documents/made-through-the-link";
  fs::create_directories(outside.parent_path());
  fs::create_symlink(outside, lock_file);
  EXPECT_EQ(try_from_here(bundle()), "free");
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << "nothing is made where the link leads";

  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
  EXPECT_EQ(try_from_here(bundle()), "free");
  EXPECT_EQ(tree(tmp()), (std::vector<std::string>{"Documents/", "VST3/"}));
}

// Holders that come and go while others wait, in several processes and
// threads: every read-modify-write of a shared count happens alone.
TEST_F(PathLockTest, TakingTurnsLosesNoUpdate) {
  const fs::path count = tmp() / "count";
  write_file(count, "0");
  constexpr int rounds = 200;
  const auto add_one_each_round = [&] {
    for (int round = 0; round < rounds; ++round) {
      auto held = PathLock::acquire(count);
      if (!held) return held.error().message;
      const int value = std::stoi(read_file(count));
      write_file(count, std::to_string(value + 1));
    }
    return std::string("done");
  };
  const auto two_threads = [&] {
    std::string other;
    std::thread thread([&] { other = add_one_each_round(); });
    const std::string mine = add_one_each_round();
    thread.join();
    return mine + " " + other;
  };
  EXPECT_EQ(testing::texts_from_children_at_once({two_threads, two_threads, two_threads}),
            std::vector<std::string>(3, "done done"));
  EXPECT_EQ(read_file(count), std::to_string(6 * rounds));
  EXPECT_EQ(tree(tmp()), std::vector<std::string>{"count"});
}

}  // namespace
}  // namespace ta
