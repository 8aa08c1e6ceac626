#pragma once
// The user's wish to cancel or pause a plug-in's installation, reaching the
// installations of that plug-in that run and those still waiting for their
// turn behind another one.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/cancellation.hpp"

namespace ta::plugins {

// The stop signals of one process's installations, by plug-in. Thread-safe.
class InstallStops {
 public:
  // Notes that an installation of `plugin_slug` has been asked for and waits
  // for its turn; a stop requested from now on reaches it.
  void queued(const std::string& plugin_slug);

  // The signal of the installation of `plugin_slug` that starts now: that of
  // the longest waiting one (installations of one plug-in start in the order
  // they were asked for), or a fresh one when none was noted. The installation
  // holds it while it runs.
  std::shared_ptr<net::StopSignal> starting(const std::string& plugin_slug);

  // Asks every waiting and running installation of `plugin_slug` to stop.
  void request_stop(const std::string& plugin_slug, net::StopReason reason);

 private:
  struct PluginStops {
    std::deque<std::shared_ptr<net::StopSignal>> waiting;
    std::vector<std::weak_ptr<net::StopSignal>> running;
  };

  std::mutex mutex_;
  std::map<std::string, PluginStops> by_plugin_;
};

}  // namespace ta::plugins
