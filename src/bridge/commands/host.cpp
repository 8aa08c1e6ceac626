#include "bridge/commands/host.hpp"

#include "base/app_info.hpp"
#include "host/host_facts.hpp"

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

}  // namespace ta::bridge::commands
