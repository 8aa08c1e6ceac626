#pragma once

#include <string>

namespace ta::net {

// An HTTP status as the page shows it: "404 Not Found"; just the number for a
// code without a standard reason phrase.
std::string status_text(long status);

}  // namespace ta::net
