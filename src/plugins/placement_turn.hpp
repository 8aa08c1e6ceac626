#pragma once
// Installations in this process take turns to unpack their packages and place
// their bundles: while one does, the others may still download, and two never
// compete for the disk or place bundles at the same moment.

#include <functional>
#include <mutex>
#include <optional>

#include "net/cancellation.hpp"

namespace ta::plugins {

class PlacementTurn {
 public:
  // Waits for the turn, calling `waiting` first when it is not free at once;
  // answers nullopt when `stop` is stopped before the turn comes.
  static std::optional<PlacementTurn> take(const net::StopSignal& stop, const std::function<void()>& waiting);

 private:
  explicit PlacementTurn(std::unique_lock<std::timed_mutex> held) : held_(std::move(held)) {}

  std::unique_lock<std::timed_mutex> held_;
};

}  // namespace ta::plugins
