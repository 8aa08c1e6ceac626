/*
 * Runs submitted tasks on a fixed set of threads that share one queue, first in, first out,
 * guarded by mutex_.
 */
#include "base/worker_pool.hpp"

#include "base/thread.hpp"

namespace ta {

WorkerPool::WorkerPool(unsigned thread_count) {
  for (unsigned i = 0; i < thread_count; ++i) {
    threads_.push_back(start_thread("worker", [this] { work(); }));
  }
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Stopping ends a worker only once the queue is empty, so tasks queued before join() still
      // run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, so other workers can take tasks meanwhile and a task may itself call
    // submit().
    task();
  }
}

}  // namespace ta
