#include "base/keyed_executor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/worker_pool.hpp"

namespace ta {
namespace {

// Tasks on a pool of two threads, each writing "{name} start" and "{name} end"
// to one log.
class KeyedExecutorTest : public ::testing::Test {
 protected:
  void submit(
      const std::string& key, const std::string& name, std::function<void()> body = [] {}) {
    executor.submit(
        key, [this](std::function<void()> task) { pool.submit(std::move(task)); },
        [this, name, body = std::move(body)] {
          record(name + " start");
          body();
          record(name + " end");
        });
  }
  void record(const std::string& line) {
    std::lock_guard lock(mutex);
    log.push_back(line);
  }
  // The log lines of the tasks whose names start with `prefix`, in order.
  std::vector<std::string> lines_of(const std::string& prefix) {
    std::lock_guard lock(mutex);
    std::vector<std::string> lines;
    for (const auto& line : log)
      if (line.starts_with(prefix)) lines.push_back(line);
    return lines;
  }

  std::mutex mutex;
  std::vector<std::string> log;
  KeyedExecutor executor;
  WorkerPool pool{2};  // joined first: its tasks use everything above
};

TEST_F(KeyedExecutorTest, SameKeyRunsInSubmissionOrderWhileOtherKeysGoOn) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<void> other_done;
  submit("delay-lab", "a1", [opened] { opened.wait(); });
  submit("delay-lab", "a2");
  submit("delay-lab", "a3");
  // With a2 and a3 waiting and a1 holding one of the two threads, another key
  // still gets a thread: nobody blocks waiting for a key.
  submit("tape-echo", "b", [&] { other_done.set_value(); });
  ASSERT_EQ(other_done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Time for a2 or a3 to start early, were they not held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lines_of("a"), std::vector<std::string>{"a1 start"});

  gate.set_value();
  pool.join();  // also runs what finishing tasks hand on
  EXPECT_EQ(lines_of("a"),
            (std::vector<std::string>{"a1 start", "a1 end", "a2 start", "a2 end", "a3 start", "a3 end"}));
}

TEST_F(KeyedExecutorTest, AKeyIsFreeAgainOnceItsQueueRanDry) {
  for (int round = 0; round < 3; ++round) {
    std::promise<void> done;
    submit("delay-lab", "run " + std::to_string(round), [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready) << round;
  }
}

}  // namespace
}  // namespace ta
