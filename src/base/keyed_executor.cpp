/*
 * Submitting starts a task at once or queues it behind the running one of its key, and each task
 * that ends starts the next.
 */
#include "base/keyed_executor.hpp"

#include <utility>

namespace ta {

void KeyedExecutor::submit(const std::string& key, Runner runner, std::function<void()> task) {
  Pending pending{std::move(runner), std::move(task)};
  {
    std::lock_guard lock(mutex_);
    auto [entry, idle] = busy_.try_emplace(key);
    if (!idle) {
      entry->second.push_back(std::move(pending));
      return;
    }
  }
  // Called unlocked, since a runner that runs the task at once gets to finished, which takes the
  // same mutex.
  start(key, std::move(pending));
}

void KeyedExecutor::start(const std::string& key, Pending pending) {
  pending.runner([this, key, task = std::move(pending.task)] {
    // The next task of the key goes on even when this one throws.
    struct Release {
      KeyedExecutor& executor;
      const std::string& key;
      ~Release() { executor.finished(key); }
    } release{*this, key};
    task();
  });
}

void KeyedExecutor::finished(const std::string& key) {
  Pending next;
  {
    std::lock_guard lock(mutex_);
    auto entry = busy_.find(key);
    if (entry->second.empty()) {
      busy_.erase(entry);
      return;
    }
    // The entry stays in the map, even with an empty queue, so a submit arriving now waits behind
    // this task.
    next = std::move(entry->second.front());
    entry->second.pop_front();
  }
  start(key, std::move(next));
}

}  // namespace ta
