#pragma once

#include <string_view>

#include "lib/log.hpp"

namespace ta::commands {

// The record level for a page's level text: exact, case-sensitive; anything
// unknown is Info.
log::Level page_log_level(std::string_view level);

// Writes the page's message as one "[ui] " record of app_lib::commands.
void frontend_log(std::string_view level, std::string_view message);

}  // namespace ta::commands
