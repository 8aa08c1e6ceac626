/*
 * Finds out whether a newer manager release exists, asking the current endpoint first and the
 * older one only when the first settles nothing. Fetching is kept apart from reading: the two read
 * functions turn a body into a result without using the network. With release keys, a current
 * release that passes its statement check has its digest recorded in ManagerReleases, which a
 * later install or manual download depends on.
 */
#include "update/update_check.hpp"

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http.hpp"
#include "trust/release_statement.hpp"

#ifndef TA_VENDOR_DOWNLOAD_PAGE
#error "TA_VENDOR_DOWNLOAD_PAGE must be set by the build"
#endif

namespace ta::update {
namespace {

// Leads for errors of the older endpoint only; the current one reports none.
constexpr std::string_view request_failed = "version check request failed";
constexpr std::string_view parse_failed = "failed to parse version response";
// A version answer is a few hundred bytes; anything near this is not one.
constexpr std::size_t max_response_bytes = 1024 * 1024;

// Another program's answer: read as its JSON library wrote it.
Result<Json> parse_response(std::string_view body) { return parse_json_text(body, {}, DuplicateKeys::LastWins); }

// Strictly greater, so an answer naming the running version is no update.
bool is_newer(std::string_view version) { return parse_semver(version) > parse_semver(app_info::version); }

// The release's signed statement, when it vouches for `info`; else why not.
Result<std::optional<trust::ReleaseStatement>> vouching(const trust::ReleaseKeys& keys, const Json& release,
                                                        const ManagerUpdateInfo& info) {
  // A statement without a signature is still passed on, with an empty one, so that check_release
  // judges it instead of seeing no statement at all.
  std::optional<trust::SignedStatement> signed_statement;
  if (auto statement = string_member(release, "statement"))
    signed_statement = trust::SignedStatement{*statement, string_member(release, "signature").value_or("")};
  // The digest and version come from the same record the caller gets, so the check is about the
  // very image that would be offered.
  return trust::check_release(keys, signed_statement,
                              {.kind = "manager",
                               .slug = "",
                               .platform = app_info::platform,
                               .sha256 = info.sha256,
                               .version = info.version,
                               .installed_version = std::nullopt,
                               .allow_downgrade = false,
                               .now = trust::Clock::now()});
}

// The current release endpoint. Every failure here is silent: it settles
// nothing, and the older endpoint decides.
CurrentRelease check_current_endpoint(const std::string& base, std::string_view platform,
                                      const trust::ReleaseKeys& keys, std::chrono::seconds stall_timeout) {
  auto response =
      net::http_get(base + "/api/manager/latest?platform=" + std::string(platform), max_response_bytes, stall_timeout);
  if (!response || !net::is_success_status(response.value().status) || !response.value().body) return {};
  return read_current_release(response.value().body.value(), keys);
}

Result<std::optional<ManagerUpdateInfo>> check_older_endpoint(const std::string& base,
                                                              std::chrono::seconds stall_timeout) {
  auto response = net::http_get(base + "/api/plugins/manager-version", max_response_bytes, stall_timeout);
  if (!response) return response.error().within(request_failed);
  // An unsuccessful status means no update here, while a failed request or an unreadable body is
  // an error.
  if (!net::is_success_status(response.value().status)) return std::optional<ManagerUpdateInfo>();
  const auto& body = response.value().body;
  if (!body) return body.error().within(parse_failed);
  return read_older_release(body.value());
}

}  // namespace

std::string_view vendor_download_page() { return TA_VENDOR_DOWNLOAD_PAGE; }

// Unsettled when the body does not parse, the version is missing, or a newer version has no
// address.
CurrentRelease read_current_release(std::string_view body_text, const trust::ReleaseKeys& keys) {
  auto parsed = parse_response(body_text);
  if (!parsed) return {};
  const Json& body = parsed.value();

  const Json release = body.is_object() && body.contains("release") ? body["release"] : Json();
  ManagerUpdateInfo info;
  info.version = string_member(release, "version").value_or("");
  info.download_url = string_member(release, "downloadUrl").value_or("");
  info.sha256 = string_member(release, "sha256").value_or("");
  info.release_notes = string_member(release, "releaseNotes");
  if (info.version.empty()) return {};

  // Comes before the address check: a release that is not newer settles the question even without
  // an address, and the older endpoint is not asked.
  if (!is_newer(info.version)) return {.settled = true, .newer = std::nullopt, .refused = {}, .vouched_until = {}};
  if (info.download_url.empty()) return {};
  info.filename = filename_from_url(info.download_url);
  // Without a digest the release is still reported, but not for automatic installation.
  info.can_auto_install = !info.sha256.empty();
  CurrentRelease current{.settled = true, .newer = std::nullopt, .refused = {}, .vouched_until = {}};
  // An error fills `refused` and turns automatic installation off. Success with a statement takes
  // over its expiry; success without one leaves the expiry unset. With no keys or no digest the
  // check is skipped.
  if (info.can_auto_install && !keys.empty()) {
    auto vouched = vouching(keys, release, info);
    if (vouched && vouched.value()) current.vouched_until = vouched.value()->expires_at;
    if (!vouched) current.refused = vouched.error().message;
    info.can_auto_install = vouched.ok();
  }
  // A refused release is handed on too, so the caller still learns of the new version.
  current.newer = std::move(info);
  return current;
}

// A body that does not parse is an error here, unlike in read_current_release, because no further
// endpoint is left to ask.
Result<std::optional<ManagerUpdateInfo>> read_older_release(std::string_view body_text) {
  auto parsed = parse_response(body_text);
  if (!parsed) return parsed.error().within(parse_failed);
  const Json& body = parsed.value();
  const std::string latest = string_member(body, "latestVersion").value_or("");
  if (latest.empty() || !is_newer(latest)) return std::optional<ManagerUpdateInfo>();

  // No digest or file name is read from this answer, so those fields keep their defaults, and a
  // missing address becomes the vendor's download page.
  ManagerUpdateInfo info;
  info.version = latest;
  info.download_url = string_member(body, "downloadUrl").value_or(std::string(vendor_download_page()));
  info.release_notes = string_member(body, "releaseNotes");
  return std::optional<ManagerUpdateInfo>(std::move(info));
}

// The query is cut first, so a slash inside it cannot be taken for the last one: "a/App.dmg?f=x/y"
// gives "App.dmg". An address ending in a slash, such as "a/b/", gives the fixed name.
std::string filename_from_url(std::string_view url) {
  const std::string_view before_query = url.substr(0, url.find('?'));
  const auto slash = before_query.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? before_query : before_query.substr(slash + 1);
  return name.empty() ? "TarnvaleAudioManager-update" : std::string(name);
}

Result<std::optional<ManagerUpdateInfo>> check_for_update(std::string_view api_base, std::string_view platform,
                                                          ManagerReleases& releases,
                                                          std::chrono::seconds stall_timeout) {
  // The endpoint paths start with a slash, so trailing ones are dropped to avoid doubling them.
  std::string base(api_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto current = check_current_endpoint(base, platform, releases.keys(), stall_timeout);
  if (!current.settled) return check_older_endpoint(base, stall_timeout);
  // `refused` is set only where `newer` is set as well, which the dereference in the log text
  // relies on. A refused digest is never vouched for, and without keys nothing is recorded, since
  // admit then lets every digest through.
  if (!current.refused.empty())
    log::write(log::commands_target, log::Level::Warn,
               to_terminal_text(
                   "check_manager_update: " + current.refused + " (version " + current.newer->version + ")", false));
  else if (current.newer && current.newer->can_auto_install && releases.checked())
    releases.vouch_for(current.newer->sha256, current.vouched_until);
  return std::move(current.newer);
}

}  // namespace ta::update
