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

void pause_unless_cancelled(std::chrono::milliseconds duration) {
  std::unique_lock lock(pause_mutex);
  pause_ended.wait_for(lock, duration, [] { return cancelled.load(); });
}

}  // namespace ta::net
