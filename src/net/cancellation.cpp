#include "net/cancellation.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ta::net {
namespace {

// Read without the lock by libcurl's callbacks; set under it so that a pause
// cannot miss the wake-up.
std::atomic<bool> cancelled{false};
std::mutex pause_mutex;
std::condition_variable pause_ended;

}  // namespace

void cancel_transfers() {
  {
    std::lock_guard lock(pause_mutex);
    cancelled.store(true);
  }
  pause_ended.notify_all();
}

void allow_transfers() { cancelled.store(false); }

bool transfers_cancelled() { return cancelled.load(); }

void StopSignal::request(StopReason reason) {
  {
    std::lock_guard lock(pause_mutex);
    StopReason held = StopReason::none;
    if (!reason_.compare_exchange_strong(held, reason) && reason == StopReason::cancel) reason_.store(reason);
  }
  pause_ended.notify_all();
}

void StopSignal::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(pause_mutex);
  pause_ended.wait_for(lock, duration, [this] { return stopped(); });
}

}  // namespace ta::net
