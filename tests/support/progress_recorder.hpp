#pragma once
// A channel for tests that keeps every message it is sent, as the page would
// receive it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/record.hpp"
#include "base/sink.hpp"
#include "net/download.hpp"

namespace ta::testing {

template <class Message>
class Recorder : public Sink<Message> {
 public:
  void send(const Message& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(to_json(message).dump());
    arrived_.notify_all();
  }

  // The messages so far, each as compact JSON text (which shows key order).
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // Waits until at least `count` messages arrived; false after a generous timeout.
  bool wait_for(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> messages_;
};

// A download's progress channel.
using ProgressRecorder = Recorder<net::DownloadProgress>;

}  // namespace ta::testing
