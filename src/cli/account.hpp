#pragma once
// The signed-in user's account, as the subcommands that need the service use it.

#include <optional>

#include "account/service.hpp"
#include "cli/report.hpp"

namespace ta::cli {

// The kept sign-in as an account whose refreshed tokens are kept too, and which
// is forgotten once the service refuses to renew it; when there is none it
// reports "not signed in" (exit code 3) and answers nothing.
std::optional<account::Account> signed_in_account(Report& report, const Places& places);

}  // namespace ta::cli
