/*
 * Runs the codesign tool and turns its exit status and printed report into results.
 * check_new_copy_signature first has the bundle verified, then reads its team through signing_team
 * and compares that with the team the caller passes in. A tool that could not be run gives that
 * error with added context, while a bad or missing signature gives an Untrusted one.
 */
#include "update/code_signature.hpp"

#include "base/process.hpp"
#include "base/text.hpp"

namespace ta::update {
namespace {

constexpr std::string_view codesign_failed = "failed to run codesign";
constexpr std::string_view invalid_signature = "the new copy's code signature is not valid";
constexpr std::string_view team_line = "TeamIdentifier=";

// Falls back to the exit status when the tool printed nothing, with -1 standing for a process that
// has no exit code.
std::string reason_of(const process::Output& output) {
  std::string reason(trim_whitespace(to_display_text(output.standard_error)));
  return reason.empty() ? "codesign ended with status " + std::to_string(output.exit_code.value_or(-1)) : reason;
}

// The value of the line "TeamIdentifier=…" in codesign's report, empty when
// there is none or it says the bundle has no team.
std::string team_in(std::string_view report) {
  // The label has to open a line, and the first such line decides. A last line without a newline
  // is still read, because end is then the report's size.
  for (std::size_t start = 0; start < report.size();) {
    const std::size_t end = std::min(report.find('\n', start), report.size());
    const std::string_view line = report.substr(start, end - start);
    if (line.starts_with(team_line)) {
      const std::string_view team = trim_whitespace(line.substr(team_line.size()));
      return team == "not set" ? std::string() : std::string(team);
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

Result<std::string> signing_team(const std::filesystem::path& bundle, std::string_view what) {
  auto shown = process::run("codesign", {"-dv", bundle.string()});
  if (!shown) return shown.error().within(codesign_failed);
  // codesign -dv writes its report to standard error, so the team is looked for there and not in
  // standard output.
  const std::string team =
      shown.value().success() ? team_in(to_display_text(shown.value().standard_error)) : std::string();
  if (team.empty())
    return error(ErrorKind::Untrusted, std::string(what) + " has no team identifier: " + reason_of(shown.value()));
  return team;
}

Result<void> check_new_copy_signature(const std::filesystem::path& copy, const std::string& team) {
  auto verified = process::run("codesign", {"--verify", "--deep", "--strict", copy.string()});
  if (!verified) return verified.error().within(codesign_failed);
  if (!verified.value().success())
    return error(ErrorKind::Untrusted, std::string(invalid_signature) + ": " + reason_of(verified.value()));
  // A valid signature only shows that the copy is intact as somebody signed it; the team
  // comparison ties it to the expected signer. signing_team never succeeds with an empty team, so
  // an empty `team` argument matches no copy.
  auto copy_team = signing_team(copy, "the new copy");
  if (!copy_team) return copy_team.error();
  if (copy_team.value() != team)
    return error(ErrorKind::Untrusted, "the new copy is signed by team " + copy_team.value() + ", not " + team);
  return {};
}

}  // namespace ta::update
