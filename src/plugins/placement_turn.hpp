#pragma once
// Installations take turns to unpack their packages and place their bundles:
// while one does, the others may still download, and two never compete for
// the disk or place bundles at the same moment.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "net/cancellation.hpp"

namespace ta::plugins {

// One turn, shared by the installations that take turns (a process's, handed
// out by its engine). Thread-safe.
class PlacementTurn {
 public:
  // The turn while it is held; dropped, it frees the turn.
  class Held {
   public:
    Held(Held&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class PlacementTurn;
    explicit Held(PlacementTurn& turn) : turn_(&turn) {}

    PlacementTurn* turn_;
  };

  // Waits for the turn, calling `waiting` first when it is not free at once;
  // answers nullopt when `stop` is stopped before the turn comes.
  std::optional<Held> take(const net::StopSignal& stop, const std::function<void()>& waiting);

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool taken_ = false;
};

}  // namespace ta::plugins
