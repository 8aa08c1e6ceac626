#pragma once
// The engine: what both front ends, the window and the `tarnvale` program,
// open the same way. Each composition root builds one at start, from the
// places it reads from the environment, and hands it to what it runs; tests
// build their own, so no two share an installation's turns or stops.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/keyed_executor.hpp"
#include "base/result.hpp"
#include "plugins/install.hpp"
#include "plugins/install_stops.hpp"
#include "plugins/placement_turn.hpp"

namespace ta::engine {

// Where the manager keeps what it writes beside the plug-ins.
struct Places {
  std::filesystem::path home;        // the user's home folder; empty when there is none
  std::filesystem::path log_folder;  // manager.log and panic.log

  // HOME, else the account's home folder, and the log folder below it.
  static Places from_environment();
};

// How a front end starts its engine.
struct StartOptions {
  // Whether the log's lines are echoed on standard output too.
  bool log_to_stdout = true;
};

class Engine {
 public:
  explicit Engine(Places places) : places_(std::move(places)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Installs the crash hook (once a process) and attaches the log, then sweeps what earlier runs killed part-way left
  // (plugins/leftovers.hpp and the update's image temporaries). Errors: the log's, when it cannot be attached; the rest
  // is done all the same.
  Result<void> start(const StartOptions& options);

  // The log's start line for `who` (such as "manager starting"), with the
  // version and the platform, under `target`, which names the front end.
  static void log_start(std::string_view target, std::string_view who);

  const Places& places() const { return places_; }

  // The stops of this engine's installations, by plug-in.
  plugins::InstallStops& install_stops() { return stops_; }

  // Keeps the calls about one plug-in (or of one other key) from overlapping.
  KeyedExecutor& per_plugin() { return per_plugin_; }

  // The options of an installation of `plugin_slug` that starts now: the stop
  // signal of the longest waiting one (InstallStops::starting) and the
  // engine's placement turn.
  plugins::InstallOptions install_options(const std::string& plugin_slug);

 private:
  Places places_;
  plugins::InstallStops stops_;
  std::shared_ptr<plugins::PlacementTurn> turn_ = std::make_shared<plugins::PlacementTurn>();
  KeyedExecutor per_plugin_;
};

}  // namespace ta::engine
