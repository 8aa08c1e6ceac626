#pragma once
// Runs tasks one key at a time: tasks submitted under the same key run one
// after another in submission order, tasks under different keys run side by
// side. No thread waits for a key: a task whose key is busy is held here and
// handed on when the task before it finishes.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ta {

class KeyedExecutor {
 public:
  // Where a task runs: hands it to a thread, such as the worker pool or the main loop.
  using Runner = std::function<void(std::function<void()> task)>;

  void submit(const std::string& key, Runner runner, std::function<void()> task);

 private:
  struct Pending {
    Runner runner;
    std::function<void()> task;
  };

  void start(const std::string& key, Pending pending);
  void finished(const std::string& key);

  std::mutex mutex_;
  // A key is present while one of its tasks runs; its queue holds the ones waiting behind it.
  std::unordered_map<std::string, std::deque<Pending>> busy_;
};

}  // namespace ta
