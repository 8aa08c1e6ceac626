#include "plugins/placement_turn.hpp"

namespace ta::plugins {

std::optional<PlacementTurn::Held> PlacementTurn::take(const net::StopSignal& stop,
                                                       const std::function<void()>& waiting) {
  std::unique_lock lock(mutex_);
  if (taken_) {
    lock.unlock();
    waiting();
    lock.lock();
  }
  // A freed turn wakes the wait at once; its timeout only looks at the stop.
  while (taken_) {
    if (stop.stopped()) return std::nullopt;
    freed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  taken_ = true;
  return Held(*this);
}

PlacementTurn::Held::~Held() {
  if (!turn_) return;
  {
    std::lock_guard lock(turn_->mutex_);
    turn_->taken_ = false;
  }
  turn_->freed_.notify_one();
}

}  // namespace ta::plugins
