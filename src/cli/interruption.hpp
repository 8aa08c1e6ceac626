#pragma once
// Ctrl-C or SIGTERM while the program installs: the running installs are asked
// to pause through the engine's stops, as the window's Pause asks, so that
// their partial packages stay for the same command to continue, and no
// further install starts. The run then ends with 128 + the signal's number as
// its exit code.

#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "engine/engine.hpp"

namespace ta::cli {

class Interruption {
 public:
  // Installs `request` through `engine`, which an interruption pauses from
  // now on; once the run is interrupted it answers "installation paused"
  // (ErrorKind::Paused) without starting. Thread-safe.
  Result<engine::Installed> install(engine::Engine& engine, const engine::InstallRequest& request);

  // Asks every install to pause and notes `signal_number` (the first one holds).
  void interrupt(int signal_number);

  // For a run whose change cannot pause (an uninstall, the settings): a
  // signal, the second too, lets it finish, so that nothing is left half done.
  void finish_first() { finishes_first_ = true; }
  bool finishes_first() const { return finishes_first_; }

  // The signal that interrupted the run, if one did.
  std::optional<int> signal_number() const;
  bool interrupted() const { return signal_number().has_value(); }

 private:
  mutable std::mutex mutex_;
  int signal_number_ = 0;
  std::atomic<bool> finishes_first_ = false;
  // The installs that run: the stops they take theirs from, and their plug-in's cache slug.
  std::vector<std::pair<plugins::InstallStops*, std::string>> running_;
};

// While it lives, SIGINT and SIGTERM reach `interruption` instead of ending
// the process. The handler only writes the signal's number into a pipe; a
// thread of its own reads it and interrupts. A second signal ends the process
// at once with 128 + its number (the partial packages are written to be left
// at any moment), unless the run finishes first. The earlier handlers come
// back when it is dropped.
class SignalWatch {
 public:
  explicit SignalWatch(Interruption& interruption);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  UniqueFd read_end_, write_end_;
  struct sigaction previous_int_ {
  }, previous_term_{};
  std::jthread reader_;
};

}  // namespace ta::cli
