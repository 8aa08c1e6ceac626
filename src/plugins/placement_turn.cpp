#include "plugins/placement_turn.hpp"

#include <condition_variable>
#include <mutex>

namespace ta::plugins {
namespace {

std::mutex turn_mutex;
std::condition_variable turn_freed;
bool turn_taken = false;

}  // namespace

std::optional<PlacementTurn> PlacementTurn::take(const net::StopSignal& stop, const std::function<void()>& waiting) {
  std::unique_lock lock(turn_mutex);
  if (turn_taken) {
    lock.unlock();
    waiting();
    lock.lock();
  }
  // A freed turn wakes the wait at once; its timeout only looks at the stop.
  while (turn_taken) {
    if (stop.stopped()) return std::nullopt;
    turn_freed.wait_for(lock, std::chrono::milliseconds(20));
  }
  turn_taken = true;
  return PlacementTurn();
}

PlacementTurn::~PlacementTurn() {
  if (!held_) return;
  {
    std::lock_guard lock(turn_mutex);
    turn_taken = false;
  }
  turn_freed.notify_one();
}

}  // namespace ta::plugins
