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

Result<Json> write_page_log(const PageLogRequest& request, Context&) {
  log::write(log::commands_target, page_log_level(request.level), "[ui] " + request.message);
  return Json(nullptr);
}

Result<Json> machine_id(const NoArgs&, Context&) {
  auto id = host::machine_id();
  if (!id) return id.error();
  return Json(id.value());
}

Result<Json> machine_name(const NoArgs&, Context&) { return Json(host::machine_name()); }

Result<Json> platform(const NoArgs&, Context&) { return Json(app_info::platform); }

Result<Json> manager_version(const NoArgs&, Context&) { return Json(app_info::version); }

}  // namespace ta::bridge::commands
