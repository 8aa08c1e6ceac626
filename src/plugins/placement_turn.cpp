#include "plugins/placement_turn.hpp"

namespace ta::plugins {

std::optional<PlacementTurn> PlacementTurn::take(const net::StopSignal& stop, const std::function<void()>& waiting) {
  static std::timed_mutex turn;
  std::unique_lock held(turn, std::try_to_lock);
  if (!held.owns_lock()) waiting();
  // The timed lock wakes as soon as the turn is let go; its timeout only looks at the stop.
  while (!held.owns_lock()) {
    if (stop.stopped()) return std::nullopt;
    static_cast<void>(held.try_lock_for(std::chrono::milliseconds(20)));
  }
  return PlacementTurn(std::move(held));
}

}  // namespace ta::plugins
