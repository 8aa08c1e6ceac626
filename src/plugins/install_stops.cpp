#include "plugins/install_stops.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace ta::plugins {
namespace {

struct PluginStops {
  std::deque<std::shared_ptr<net::StopSignal>> waiting;
  std::vector<std::weak_ptr<net::StopSignal>> running;
};

std::mutex stops_mutex;
std::map<std::string, PluginStops> stops_by_plugin;

}  // namespace

void install_queued(const std::string& plugin_slug) {
  std::lock_guard lock(stops_mutex);
  stops_by_plugin[plugin_slug].waiting.push_back(std::make_shared<net::StopSignal>());
}

std::shared_ptr<net::StopSignal> install_starting(const std::string& plugin_slug) {
  std::lock_guard lock(stops_mutex);
  PluginStops& stops = stops_by_plugin[plugin_slug];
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

void request_install_stop(const std::string& plugin_slug, net::StopReason reason) {
  std::lock_guard lock(stops_mutex);
  const auto found = stops_by_plugin.find(plugin_slug);
  if (found == stops_by_plugin.end()) return;
  for (const auto& signal : found->second.waiting) signal->request(reason);
  for (const auto& weak : found->second.running)
    if (auto signal = weak.lock()) signal->request(reason);
}

}  // namespace ta::plugins
