#pragma once
// Installations in this process take turns to unpack their packages and place
// their bundles: while one does, the others may still download, and two never
// compete for the disk or place bundles at the same moment.

#include <functional>
#include <optional>
#include <utility>

#include "net/cancellation.hpp"

namespace ta::plugins {

class PlacementTurn {
 public:
  // Waits for the turn, calling `waiting` first when it is not free at once;
  // answers nullopt when `stop` is stopped before the turn comes.
  static std::optional<PlacementTurn> take(const net::StopSignal& stop, const std::function<void()>& waiting);

  PlacementTurn(PlacementTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  PlacementTurn& operator=(PlacementTurn&&) = delete;
  ~PlacementTurn();

 private:
  PlacementTurn() = default;

  bool held_ = true;
};

}  // namespace ta::plugins
