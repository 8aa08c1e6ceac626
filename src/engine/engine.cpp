#include "engine/engine.hpp"

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "plugins/leftovers.hpp"
#include "update/image_download.hpp"

namespace ta::engine {

Places Places::from_environment() {
  // The log's own folder rule: the account's home folder when HOME is not set.
  auto home = home_folder(HomeRule::EnvironmentOrAccount);
  Places places;
  if (home) places.home = home.value();
  places.log_folder = log::log_folder(places.home);
  return places;
}

Result<void> Engine::start(const StartOptions& options) {
  install_panic_logger();
  auto attached = log::attach({.folder = places_.log_folder, .to_stdout = options.log_to_stdout});
  plugins::remove_leftover_temporaries();
  update::remove_leftover_image_temporaries();
  return attached;
}

void Engine::log_start(std::string_view target, std::string_view who) {
  log::write(target, log::Level::Info,
             std::string(who) + " | version=" + std::string(app_info::version) +
                 " | platform=" + std::string(platform::os_name));
}

plugins::InstallOptions Engine::install_options(const std::string& plugin_slug) {
  plugins::InstallOptions options;
  options.stop = stops_.starting(plugin_slug);
  options.turn = turn_;
  return options;
}

}  // namespace ta::engine
