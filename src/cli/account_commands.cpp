/*
 * Signs the user in and out, shows the manager's state, and gives other subcommands the account
 * they reach the service with. The sign-in is not held in memory here: login saves it, logout
 * forgets it, and status and signed_in_account load it afresh. login, logout and status each end
 * in one failure or one event.
 */
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "account/saved_sign_in.hpp"
#include "base/app_info.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "cli/account.hpp"
#include "cli/commands.hpp"
#include "plugins/settings.hpp"

namespace ta::cli {
namespace {

constexpr std::string_view not_signed_in = "not signed in: run `tarnvale login --email E` first";

// Reads one line from `input` without showing it when it is the terminal.
std::string read_password(std::istream& input) {
  termios shown{};
  // Only the process's own standard input at a terminal is hidden; another stream or a pipe is
  // read as it is, with no prompt. tcgetattr fills `shown`, the state to go back to, so without it
  // nothing is changed.
  const bool terminal = &input == &std::cin && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &shown) == 0;
  if (terminal) {
    termios hidden = shown;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    std::cerr << "Password: " << std::flush;
  }
  std::string password;
  std::getline(input, password);
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &shown);
    // The Enter that ended the line was not echoed either, so the line break is made here.
    std::cerr << '\n';
  }
  // getline drops only the '\n', so a line ending in "\r\n" would leave a '\r' as part of the
  // password.
  if (password.ends_with('\r')) password.pop_back();
  return password;
}

std::string email_of(const account::SignIn& sign_in) {
  return sign_in.user.is_object() ? string_member(sign_in.user, "email").value_or("") : "";
}

}  // namespace

std::optional<account::Account> signed_in_account(Report& report, const Places& places) {
  // Two answers in one: a failed load is an error, while a load that finds no sign-in succeeds
  // with an empty optional.
  auto saved = account::load_saved_sign_in(places);
  if (!saved) {
    report.failure("sign-in", saved.error());
    return std::nullopt;
  }
  if (!saved.value()) {
    report.failure("sign-in", error(ErrorKind::SignIn, std::string(not_signed_in)));
    return std::nullopt;
  }
  // Both callbacks hold `report` and `places` by reference, so the two must outlive the account.
  return account::Account(
      std::move(*saved.value()),
      [&report, &places](const account::SignIn& renewed) {
        if (auto kept = account::save_sign_in(places, renewed); !kept) report.failure("sign-in", kept.error());
      },
      // So that `status` says "no" and the next `login` is not skipped.
      [&report, &places](const account::SignIn& ended) {
        if (auto forgotten = account::forget_ended_sign_in(places, ended); !forgotten)
          report.failure("sign-in", forgotten.error());
      });
}

void login(Report& report, const Places& places, const std::string& email, std::istream& password_input) {
  const auto from_environment = env_text("TARNVALE_PASSWORD");
  const std::string password = from_environment ? *from_environment : read_password(password_input);
  auto signed_in = account::sign_in(email, password);
  if (!signed_in) return report.failure("login", signed_in.error());
  // A sign-in that cannot be kept makes login fail although the service accepted it, and the run
  // is not marked as changed.
  if (auto kept = account::save_sign_in(places, signed_in.value()); !kept) return report.failure("login", kept.error());
  report.mark_changed();
  const std::string shown = email_of(signed_in.value()).empty() ? email : email_of(signed_in.value());
  report.event("signedIn", {{"email", shown}}, "Signed in as " + shown);
}

void logout(Report& report, const Places& places) {
  auto forgotten = account::forget_sign_in(places);
  if (!forgotten) return report.failure("logout", forgotten.error());
  // A false answer leaves the run unmarked, but signedOut is reported all the same.
  if (forgotten.value()) report.mark_changed();
  report.event("signedOut", Json::object(), "Signed out");
}

void status(Report& report, const Places& places) {
  auto saved = account::load_saved_sign_in(places);
  if (!saved) return report.failure("status", saved.error());
  auto shown = plugins::plugin_folders(places);
  if (!shown) return report.failure("status", shown.error());
  // Being signed out is an answer, not a failure: `email` is then null in the JSON and the text
  // says "no".
  const bool signed_in = saved.value().has_value();
  const std::string email = signed_in ? email_of(*saved.value()) : "";
  const std::string vst3 = to_display_text(shown.value().vst3.string()),
                    au = to_display_text(shown.value().au.string());
  report.event("status",
               {{"signedIn", signed_in},
                {"email", signed_in ? Json(email) : Json()},
                {"platform", app_info::platform},
                {"vst3", vst3},
                {"au", au},
                {"managerVersion", app_info::version},
                {"service", account::api_base()}},
               std::string("Signed in:   ") + (signed_in ? (email.empty() ? "yes" : email) : "no") + "\nPlatform:    " +
                   std::string(app_info::platform) + "\nVST3 folder: " + vst3 + "\nAU folder:   " + au +
                   "\nManager:     " + std::string(app_info::version) + "\nService:     " + account::api_base());
}

}  // namespace ta::cli
