#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>

#include "base/panic.hpp"

namespace ta {
namespace {

TEST(WorkerPool, RunsTasksConcurrentlyOnNamedThreadsAndFinishesTheQueue) {
  std::atomic<int> done{0};
  std::mutex mutex;
  std::set<std::string> names;
  {
    WorkerPool pool(2);
    // Both tasks wait for each other: this only completes when they run at once.
    std::latch both_started(2);
    for (int i = 0; i < 2; ++i) {
      pool.submit([&] {
        both_started.arrive_and_wait();
        std::lock_guard lock(mutex);
        names.insert(current_thread_name());
        ++done;
      });
    }
    for (int i = 0; i < 10; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done, 12);
  EXPECT_EQ(names, std::set<std::string>{"worker"});
}

}  // namespace
}  // namespace ta
