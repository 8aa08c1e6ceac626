/*
 * Keeps a first-in, first-out queue of stop signals for each plug-in. Starting an installation
 * moves the oldest signal from waiting to running, and a stop request goes through both lists; one
 * mutex guards them.
 */
#include "plugins/install_stops.hpp"

namespace ta::plugins {

void InstallStops::queued(const std::string& plugin_slug) {
  std::lock_guard lock(mutex_);
  by_plugin_[plugin_slug].waiting.push_back(std::make_shared<net::StopSignal>());
}

std::shared_ptr<net::StopSignal> InstallStops::starting(const std::string& plugin_slug) {
  std::lock_guard lock(mutex_);
  PluginStops& stops = by_plugin_[plugin_slug];
  // Running signals are held weakly, so one expires when its installation lets go; without this
  // sweep the list would keep growing.
  std::erase_if(stops.running, [](const auto& signal) { return signal.expired(); });
  std::shared_ptr<net::StopSignal> signal;
  if (stops.waiting.empty()) {
    signal = std::make_shared<net::StopSignal>();
  } else {
    signal = std::move(stops.waiting.front());
    stops.waiting.pop_front();
  }
  stops.running.push_back(signal);
  return signal;
}

void InstallStops::request_stop(const std::string& plugin_slug, net::StopReason reason) {
  std::lock_guard lock(mutex_);
  const auto found = by_plugin_.find(plugin_slug);
  if (found == by_plugin_.end()) return;
  for (const auto& signal : found->second.waiting) signal->request(reason);
  for (const auto& weak : found->second.running)
    if (auto signal = weak.lock()) signal->request(reason);
}

}  // namespace ta::plugins
