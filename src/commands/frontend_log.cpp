/*
 * Turns a page's log call into one native record: the level text picks the record level, and the
 * prefixed message goes to the commands log target.
 */
#include "commands/frontend_log.hpp"

#include <string>

namespace ta::commands {

log::Level page_log_level(std::string_view level) {
  if (level == "error") return log::Level::Error;
  if (level == "warn") return log::Level::Warn;
  if (level == "debug") return log::Level::Debug;
  return log::Level::Info;
}

void frontend_log(std::string_view level, std::string_view message) {
  log::write(log::commands_target, page_log_level(level), "[ui] " + std::string(message));
}

}  // namespace ta::commands
