#pragma once
// A fixed set of named threads that run the network commands.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ta {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned thread_count);
  ~WorkerPool();  // join()

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

  // Finishes every queued task, also those that running tasks submit, then
  // joins the threads. Tasks submitted afterwards never run.
  void join();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace ta
