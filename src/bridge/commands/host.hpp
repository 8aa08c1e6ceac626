#pragma once
// Bindings of the commands about the host and the manager itself.

#include "base/json.hpp"
#include "base/log.hpp"
#include "bridge/registry.hpp"

namespace ta::bridge::commands {

struct PageLogRequest {
  std::string level;
  std::string message;
  static constexpr auto fields() {
    return std::tuple{field("level", &PageLogRequest::level), field("message", &PageLogRequest::message)};
  }
};

// The record level for a page's level text: exact, case-sensitive; anything
// unknown is Info.
log::Level page_log_level(std::string_view level);

// Writes the page's message as one "[ui] " record of app_lib::commands.
Result<void> write_page_log(const PageLogRequest& request, Context&);

Result<std::string> machine_id(const NoArgs&, Context&);
Result<std::string> machine_name(const NoArgs&, Context&);
Result<std::string> platform(const NoArgs&, Context&);
Result<std::string> manager_version(const NoArgs&, Context&);
// The end of the manager's log, masked, for a support message.
Result<std::string> support_log(const NoArgs&, Context&);

}  // namespace ta::bridge::commands
