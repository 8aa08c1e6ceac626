#pragma once
// Whether the vendor service knows a newer release of the manager itself.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "base/version.hpp"
#include "net/http.hpp"
#include "trust/release_keys.hpp"
#include "update/manager_releases.hpp"

namespace ta::update {

// Where users download the manager by hand: the vendor website followed by
// "/download". Set at build time (TA_VENDOR_DOWNLOAD_PAGE).
std::string_view vendor_download_page();

struct ManagerUpdateInfo {
  std::string version;
  std::string download_url;
  std::string sha256;    // empty when the service gave none
  std::string filename;  // empty for a release from the older endpoint
  std::optional<std::string> release_notes;
  bool can_auto_install = false;

  static constexpr auto fields() {
    return std::tuple{field("version", &ManagerUpdateInfo::version),
                      field("downloadUrl", &ManagerUpdateInfo::download_url),
                      field("sha256", &ManagerUpdateInfo::sha256),
                      field("filename", &ManagerUpdateInfo::filename),
                      field("releaseNotes", &ManagerUpdateInfo::release_notes),
                      field("canAutoInstall", &ManagerUpdateInfo::can_auto_install)};
  }
};

// The record as JSON, keys in field order.
using ta::to_json;

using ta::parse_semver;
using ta::VersionTriple;

// The last path segment of `url` before any query, or
// "TarnvaleAudioManager-update" when that is empty.
std::string filename_from_url(std::string_view url);

// What the current release endpoint's answer settles: a newer release or that
// there is none, or (`settled` false) nothing, and the older endpoint decides.
struct CurrentRelease {
  bool settled = false;
  std::optional<ManagerUpdateInfo> newer;  // once settled: the newer release, if any
  // With release keys: why the newer release may not be installed in place
  // ("release refused: …"); empty when it may.
  std::string refused;
  // With release keys: when the statement that vouched for it expires, if it does.
  std::optional<trust::Clock::time_point> vouched_until;
};

// The current release endpoint's answer. A malformed answer settles nothing.
// With `keys`, a newer release can be installed in place only when its
// `statement` and `signature` (base64) are the maker's signed word for this
// manager release: signed by one of them, of kind "manager", for this
// manager's platform, the release's version and digest, and not expired.
CurrentRelease read_current_release(std::string_view body, const trust::ReleaseKeys& keys = {});

// The older version endpoint's answer: a newer release or none. Error:
// "failed to parse version response: {error}".
Result<std::optional<ManagerUpdateInfo>> read_older_release(std::string_view body);

// Asks the current release endpoint, then (only when that did not settle it)
// the older version endpoint. Nothing when no newer release is known. A
// release the answer shows can be installed in place is noted in `releases`,
// checked against their keys (read_current_release); a refused one is a
// warning line in the log. Each
// request gives up once it has received nothing for `stall_timeout`, so a
// silent server holds a check for at most twice that. Only a 2xx answer's body
// is read, up to 1 MiB. Errors:
// "version check request failed: {error}" (no answer from the older endpoint),
// "failed to parse version response: {error}" (its 2xx body could not be read
// whole or is not JSON).
Result<std::optional<ManagerUpdateInfo>> check_for_update(
    std::string_view api_base, std::string_view platform, ManagerReleases& releases,
    std::chrono::seconds stall_timeout = net::default_stall_timeout);

}  // namespace ta::update
