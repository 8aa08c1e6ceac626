#include "bridge/commands/host.hpp"

#include "base/app_info.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "host/host_facts.hpp"
#include "host/support_log.hpp"

namespace ta::bridge::commands {

log::Level page_log_level(std::string_view level) {
  if (level == "error") return log::Level::Error;
  if (level == "warn") return log::Level::Warn;
  if (level == "debug") return log::Level::Debug;
  return log::Level::Info;
}

Result<void> write_page_log(const PageLogRequest& request, Context&) {
  log::write(log::commands_target, page_log_level(request.level), "[ui] " + request.message);
  return {};
}

Result<std::string> machine_id(const NoArgs&, Context&) { return host::machine_id(); }

Result<std::string> machine_name(const NoArgs&, Context&) { return host::machine_name(); }

Result<std::string> platform(const NoArgs&, Context&) { return std::string(app_info::platform); }

Result<std::string> manager_version(const NoArgs&, Context&) { return std::string(app_info::version); }

Result<std::string> support_log(const NoArgs&, Context& context) {
  const engine::Places& places = context.engine.places();
  if (places.home.empty()) return std::string();
  const log::Settings defaults;
  return to_display_text(host::support_log(places.log_folder / defaults.file_name, places.home.string()));
}

}  // namespace ta::bridge::commands
