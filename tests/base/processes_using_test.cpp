#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "base/platform.hpp"
#include "support/temp_env.hpp"

extern char** environ;

namespace ta::platform {
namespace {

namespace fs = std::filesystem;

// A program started beside the test, ended and reaped when it goes.
class Holder {
 public:
  explicit Holder(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~Holder() { end(); }
  void end() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

bool lists(const std::vector<ProcessUsing>& found, pid_t pid, std::string_view name) {
  for (const ProcessUsing& process : found)
    if (process.pid == pid && process.name == name) return true;
  return false;
}

// Waits until `folder`'s users include `pid` (the child needs a moment to open or map the file).
std::vector<ProcessUsing> once_listed(const fs::path& folder, pid_t pid) {
  std::vector<ProcessUsing> found;
  for (int i = 0; i < 200; ++i) {
    found = processes_using(folder);
    for (const ProcessUsing& process : found)
      if (process.pid == pid) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return found;
}

class ProcessesUsingTest : public testing::IsolatedTest {
 protected:
  ProcessesUsingTest() {
    fs::create_directories(bundle() / "Contents/MacOS");
    testing::write_file(bundle() / "Contents/MacOS/Delay", std::string(8192, 'x'));
    fs::create_directories(tmp() / "Delay.vst3 copy");
    testing::write_file(tmp() / "Delay.vst3 copy/binary", "other");
  }
  fs::path bundle() const { return tmp() / "Plug-Ins/Delay.vst3"; }
  fs::path binary() const { return bundle() / "Contents/MacOS/Delay"; }
};

TEST_F(ProcessesUsingTest, FindsAProcessHoldingAFileOfTheBundleOpenUntilItEnds) {
  Holder holder({"sh", "-c", "exec 3<\"$0\"; exec sleep 30", binary().string()});
  ASSERT_NE(holder.pid(), 0);
  const auto found = once_listed(bundle(), holder.pid());
  EXPECT_TRUE(lists(found, holder.pid(), "sleep"));
  // A folder beside it whose name starts alike is not the bundle.
  EXPECT_FALSE(lists(processes_using(tmp() / "Delay.vst3 copy"), holder.pid(), "sleep"));
  EXPECT_FALSE(lists(processes_using(tmp() / "Plug-Ins/Delay.vst"), holder.pid(), "sleep"));
  holder.end();
  EXPECT_FALSE(lists(processes_using(bundle()), holder.pid(), "sleep"));
}

TEST_F(ProcessesUsingTest, FindsAProcessThatLoadedTheBundlesBinaryEvenOnceItIsDeleted) {
  // As a host loads a plug-in: the loader maps the binary and closes the file.
  Holder holder({"python3", "-c",
                 "import ctypes, shutil, sys, time, _ctypes\n"
                 "shutil.copy(_ctypes.__file__, sys.argv[1])\n"
                 "ctypes.CDLL(sys.argv[1])\n"
                 "open(sys.argv[1] + '.mapped', 'w').close()\n"
                 "time.sleep(30)\n",
                 binary().string()});
  ASSERT_NE(holder.pid(), 0);
  for (int i = 0; i < 200 && !fs::exists(binary().string() + ".mapped"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  fs::remove(binary().string() + ".mapped");
  EXPECT_TRUE(lists(once_listed(bundle(), holder.pid()), holder.pid(), "python3"));
  // A host keeps running the binary that a swap took away.
  fs::remove(binary());
  EXPECT_TRUE(lists(processes_using(bundle()), holder.pid(), "python3"));
  holder.end();
  EXPECT_FALSE(lists(processes_using(bundle()), holder.pid(), "python3"));
}

TEST_F(ProcessesUsingTest, AFolderNobodyUsesOrThatIsMissingHasNoUsers) {
  EXPECT_TRUE(processes_using(bundle()).empty());
  EXPECT_TRUE(processes_using(tmp() / "missing.vst3").empty());
}

}  // namespace
}  // namespace ta::platform
